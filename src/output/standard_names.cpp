// Sequence names of the standard formats.
//
// The reader keeps each header as the chunk name with its blanks and tabs turned into '_', which
// the six formats print. The standard formats name a sequence by the first word of its header,
// as the tools that read them (bedtools, .fai indexes, MAF and PAF readers) do, so the headers
// are read again from the file: its header lines (a '>', '#' or ':' at the start of a line, the
// rest of the line being the header, as the reader has it) are matched, in file order, with the
// chunk names: a chunk takes the first header at or after the last one matched whose text, with
// blanks as '_', is its name (a header whose chunk had no letter is skipped that way). A chunk
// that matches no header (the letters before the first header line, named after the file) keeps
// its name. A file that is not a regular file (standard input, a pipe) cannot be read again:
// its chunk names are kept, which is exact unless they hold a '_'.
#include "core/errors.h"
#include "output/standard_formats.h"
#include "sequence/input.h"

#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Characters of a header the reader keeps as the chunk name.
constexpr size_t KEPT_HEADER = 1024;

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The header lines of the text, in order, without their first character.
struct header_line {
    const char* text;
    size_t length;
};

std::vector<header_line> header_lines(const unsigned char* bytes, size_t size) {
    std::vector<header_line> lines;
    const char* p   = reinterpret_cast<const char*>(bytes);
    const char* end = p + size;
    while (p < end) {
        const char* line_end = p;
        while (line_end < end && *line_end != '\n' && *line_end != '\r')
            ++line_end;
        if (line_end > p && (*p == '>' || *p == '#' || *p == ':'))
            lines.push_back(header_line{p + 1, static_cast<size_t>(line_end - p - 1)});
        p = line_end + 1;
    }
    return lines;
}

// Whether the chunk name is the header as the reader keeps it.
bool names_header(const char* name, const header_line& h) {
    const size_t n = std::strlen(name);
    if (n > h.length || (n < h.length && n < KEPT_HEADER)) return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] != (is_blank(h.text[i]) ? '_' : h.text[i])) return false;
    return true;
}

bool regular_file(const char* file_name) {
    struct stat st;
    return !is_standard_input(file_name) && stat(file_name, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string header_first_word(const char* header, size_t length) {
    size_t i = 0;
    while (i < length && is_blank(header[i]))
        ++i;
    size_t j = i;
    while (j < length && !is_blank(header[j]))
        ++j;
    return std::string(header + i, j - i);
}

std::vector<std::string> standard_sequence_names(const seq_data& seq, const char* file_name,
                                                 std::FILE* log) {
    const int n = seq.nbchunks;
    std::vector<std::string> names(static_cast<size_t>(n));
    std::vector<bool> from_header(static_cast<size_t>(n), false);
    bool replaced = false;  // a name of the six formats stands for an unknown first word

    bool read_again = false;
    if (regular_file(file_name)) {
        try {
            const input_text text                = read_input_text(file_name, file_name);
            const std::vector<header_line> lines = header_lines(text.bytes, text.size);
            size_t next                          = 0;
            for (int i = 0; i < n; ++i) {
                for (size_t j = next; j < lines.size(); ++j)
                    if (names_header(seq.chunkname[i], lines[j])) {
                        names[i]       = header_first_word(lines[j].text, lines[j].length);
                        from_header[i] = true;
                        next           = j + 1;
                        break;
                    }
            }
            read_again = true;
        } catch (const run_error&) {
            // The file went away or changed since it was read: the names below stand.
        }
    }
    for (int i = 0; i < n; ++i) {
        if (from_header[i]) continue;
        names[i] = seq.chunkname[i];
        if (!read_again && std::strchr(seq.chunkname[i], '_') != nullptr) replaced = true;
    }

    // Empty and repeated first words give way to the names of the six formats.
    std::map<std::string, int> uses;
    for (int i = 0; i < n; ++i)
        if (from_header[i]) ++uses[names[i]];
    for (int i = 0; i < n; ++i)
        if (from_header[i] && (names[i].empty() || uses[names[i]] > 1)) {
            names[i] = seq.chunkname[i];
            replaced = true;
        }

    if (replaced) {
        std::string text = "file \"";
        text += file_name;
        text += read_again ? "\": some first words of its headers are empty or not unique"
                           : "\": its headers cannot be read again for their first words";
        text += ", the names of -d stand for them in the --format output";
        print_warning(log, text.c_str());
    }
    return names;
}
