// Where the outputs of a run go, so that no earlier output is ever lost or half-written.
//
// A regular file, or a missing one, is written through a temporary file created beside it
// (".<name>.vedo-XXXXXX" in the same directory); a run's outputs are all put in place together,
// only once the whole run has succeeded and every byte of every one of them has reached its
// file. A failed or interrupted run removes the temporary files and leaves every target as it
// was. A symbolic link is followed: the file it points to is replaced and the link stays. The
// replacement keeps the mode (and, where allowed, the owner) of the file it replaces; a new file
// gets 0666 less the umask. Rename replaces a name: other hard links to the old file keep the
// old contents.
//
// An existing writable file in a directory where no file can be created is written through a
// temporary file in $TMPDIR (or /tmp) instead, and its bytes are copied into the target at the
// end; the target is never opened for writing before then. A missing file in such a directory
// is refused at the start. Where the rename is refused although the target may be written (a
// file mounted over its name, a file of another user in a sticky directory such as /tmp), the
// finished results are copied into the target likewise.
//
// Anything that is not a regular file (standard output, /dev/null, a FIFO, a character device)
// is written directly.
#pragma once

#include <cstdio>
#include <span>
#include <string>

struct result_file {
    std::FILE* stream = stdout;  // where the output is written
    bool owned        = false;   // stream was opened here: commit or discard closes it
    std::string name;            // the name as given (messages); empty: standard output
    std::string target;          // the regular file the temporary file replaces, links followed
    std::string temp;            // the temporary file; empty: stream writes directly
    bool copy_in = false;        // temp lies elsewhere: its bytes are copied into target
    int slot     = -1;           // the signal handler's entry for temp; -1: none
};

// Opens one output of a run: standard output when name is nullptr, else the file as above.
// Throws the command line's "Can't create file" refusal, with the system's reason, when it
// cannot be written (an existing file not writable is refused as opening it would have been).
//
// With catch_signals, meant for the command line of the programs only (a library never touches
// the signal dispositions of its caller), SIGINT, SIGTERM and SIGHUP remove every temporary file
// still open and then end the process with that signal; a signal ignored at start-up stays
// ignored. Up to eight outputs of a process may be open so at once.
result_file open_result_file(const char* name, bool catch_signals);

// Ends a run that succeeded: flushes, syncs and closes every output, then puts them all in
// place. On a failure of any one says so on log (as close_result_stream does), removes every
// temporary file, leaves every target as it was (an earlier target that had already been
// replaced is put back) and returns 1; returns 0 otherwise. A handled signal that arrives while
// the outputs are put in place undoes them the same way before it ends the process. An output
// written directly (standard output, a device) keeps what was written.
int commit_result_files(std::span<result_file* const> files, std::FILE* log);

inline int commit_result_file(result_file& rf, std::FILE* log) {
    result_file* const one[] = {&rf};
    return commit_result_files(one, log);
}

// Ends a run that failed: closes the output and removes the temporary file; the target stays as
// it was (a file written directly keeps what was written).
void discard_result_file(result_file& rf);
