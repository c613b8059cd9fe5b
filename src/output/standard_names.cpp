// Sequence names of the standard formats.
//
// The six formats print the chunk name, the header with its blanks and tabs turned into '_'.
// The standard formats name a sequence by the first word of its header, as the tools that read
// them (bedtools, .fai indexes, MAF and PAF readers) do: the reader keeps that word beside the
// name (seq_data::chunkword), whatever the input was (a file, a pipe, standard input).
#include "core/errors.h"
#include "output/standard_formats.h"
#include "sequence/input.h"

#include <map>
#include <string>
#include <vector>

std::vector<std::string> standard_sequence_names(const seq_data& seq, const char* file_name,
                                                 std::FILE* log) {
    const int n = seq.nbchunks;
    std::vector<std::string> names(static_cast<size_t>(n));
    std::vector<bool> from_header(static_cast<size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        const char* word = seq.chunkword != nullptr ? seq.chunkword[i] : nullptr;
        from_header[i]   = word != nullptr;
        names[i]         = word != nullptr ? word : seq.chunkname[i];
    }

    // Empty and repeated first words give way to the names of the six formats.
    std::map<std::string, int> uses;
    for (int i = 0; i < n; ++i)
        if (from_header[i]) ++uses[names[i]];
    bool replaced = false;
    for (int i = 0; i < n; ++i)
        if (from_header[i] && (names[i].empty() || uses[names[i]] > 1)) {
            names[i] = seq.chunkname[i];
            replaced = true;
        }

    if (replaced) {
        std::string text = "file \"";
        text += is_standard_input(file_name) ? STDIN_SHOWN_NAME : file_name;
        text += "\": some first words of its headers are empty or not unique, the names of -d "
                "stand for them in the --format output";
        print_warning(log, text.c_str());
    }
    return names;
}
