// Where the results of a run go, so that a results file is never lost or half-written.
//
// A regular -o file, or a missing one, is written through a temporary file created beside it
// (".<name>.vedo-XXXXXX" in the same directory) and renamed over it only once the whole run has
// succeeded and every byte has reached the file; a failed run removes the temporary file and
// leaves the target as it was. A symbolic link is followed: the file it points to is replaced
// and the link stays. The replacement keeps the mode (and, where allowed, the owner) of the file
// it replaces; a new file gets 0666 less the umask. Rename replaces a name: other hard links to
// the old file keep the old contents.
//
// Anything that is not a regular file (standard output, /dev/null, a FIFO, a character device)
// is written directly, and so is a writable target in a directory where no file can be created.
// Where the rename is refused although the target may be written (a file mounted over its name,
// a file of another user in a sticky directory such as /tmp), the finished results are copied
// into the target instead.
#pragma once

#include <cstdio>
#include <string>

struct result_file {
    std::FILE* stream = stdout;  // where the results are written
    bool owned        = false;   // stream was opened here: commit or discard closes it
    std::string name;            // the -o name as given (messages); empty: standard output
    std::string target;          // the regular file the temporary file replaces, links followed
    std::string temp;            // the temporary file; empty: stream writes directly
    bool on_signal = false;      // a signal removes temp (see open_result_file)
};

// Opens where the results of a run go: standard output when name is nullptr, else the -o file
// as above. Throws the command line's "Can't create file" refusal when it cannot be written (an
// existing file not writable is refused as opening it would have been).
//
// With catch_signals, meant for the command line of the program only (a library never touches
// the signal dispositions of its caller), SIGINT, SIGTERM and SIGHUP remove the temporary file
// until it is committed or discarded, and then end the process with that signal; a signal
// ignored at start-up stays ignored. One result file at a time per process can do so.
result_file open_result_file(const char* name, bool catch_signals);

// Ends a run that succeeded: flushes, syncs and closes the results and renames the temporary
// file over the target. On a failure says so on log (as close_result_stream does), removes the
// temporary file, leaves the target as it was and returns 1; returns 0 otherwise.
int commit_result_file(result_file& rf, std::FILE* log);

// Ends a run that failed: closes the results and removes the temporary file; the target stays as
// it was (a file written directly keeps what was written).
void discard_result_file(result_file& rf);
