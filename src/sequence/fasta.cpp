// Multi-FASTA reader.
//
// The file is read once, whole, into memory (sequence/input.cpp: plain or gzip text, from a file,
// a pipe or standard input), and that text is gone through twice, character by character, so
// that the letter buffer is allocated once at its exact size:
//
//   pass 1  checks the text and counts letters and header lines (errors and warnings name the
//           line and column: "\n", "\r" and the pair "\r\n" each end one line);
//   pass 2  stores each letter as its code, cuts the letters into chunks at the header lines and
//           counts bases and trinucleotides.
//
// A chunk is opened by every header line and takes the rest of that line as its name (blanks
// and tabs as '_', 1024 characters kept), and its first word: the characters after any leading
// blanks and tabs up to the next one, in full (other characters, '\v' and '\f' too, are part
// of the word), for the standard formats, which name a sequence that way. The name and the word
// share one allocation, the word after the name's '\0'. The start of the file behaves as an
// opened chunk named after the file, with no word: without any header line it
// becomes the only chunk, and letters before the first header line become a chunk of their own
// (with a warning) instead of being lost. Standard input ("-") is named "stdin" there and in the
// messages. A chunk that receives no letter vanishes: the next
// header reuses its slot, so every chunk holds at least one letter and data holds only letters
// that belong to a chunk.
//
// Warnings go to the log the caller gives. A failure throws; the file is closed, the text freed
// and the record is left as it was given (counts included), so a later reading into it starts
// clean.
#include "core/errors.h"
#include "sequence/input.h"
#include "sequence/sequence.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int NAME_CAPACITY   = 1024;  // characters of a header kept as the chunk name
constexpr int64_t MAX_LETTERS = 2147483647;

inline bool is_header_char(int c) {
    return c == '>' || c == '#' || c == ':';
}
inline bool is_line_end(int c) {
    return c == '\n' || c == '\r';
}
inline int letter_code(int c) {
    return gv_letter_code[static_cast<unsigned char>(c)];
}

// Two-bit value of a base that enters the counts (A, C, G, T or U in either case), else -1.
inline int counted_base(int code) {
    const int base = code & 15;
    if (base < 4) return base;
    return base == 7 ? 3 : -1;
}

// The text, character by character: next() gives EOF at its end.
struct cursor {
    const unsigned char* at;
    const unsigned char* end;
    int next() { return at < end ? *at++ : EOF; }
};

struct first_pass_counts {
    int64_t letters;          // every letter of the file
    int64_t leading_letters;  // letters before the first header line
    int64_t headers;          // header lines
};

// Pass 1. Throws on a misplaced header character.
first_pass_counts check_and_count(cursor in, const char* file_name, FILE* log) {
    first_pass_counts n = {0, 0, 0};
    bool warned[256]    = {};
    long line = 1, column = 1;
    bool after_cr = false;  // the previous character was "\r": a "\n" now ends no new line
    int c         = in.next();
    while (c != EOF) {
        if (is_line_end(c)) {
            if (!(c == '\n' && after_cr)) ++line;
            column   = 1;
            after_cr = (c == '\r');
            c        = in.next();
            continue;
        }
        after_cr = false;
        if (is_header_char(c)) {
            if (column != 1)
                fail(1,
                     "* Error : file \"%s\" : invalid header char '%c' on line %ld, column %ld\n",
                     file_name, c, line, column);
            ++n.headers;
            do
                c = in.next();
            while (c != EOF && !is_line_end(c));
            continue;  // the line end is counted above
        }
        if (letter_code(c) >= 0) {
            ++n.letters;
            if (n.headers == 0) ++n.leading_letters;
        } else if (c != ' ' && c != '\t' && !warned[static_cast<unsigned char>(c)]) {
            warned[static_cast<unsigned char>(c)] = true;
            if (log != nullptr)
                std::fprintf(
                    log,
                    "* Warning : file \"%s\" : invalid character '%c' (\"0x%2X\") on line %ld, "
                    "column %ld (ignored and not reported anymore on this file)\n",
                    file_name, c, static_cast<unsigned>(static_cast<unsigned char>(c)), line,
                    column);
        }
        ++column;
        c = in.next();
    }
    return n;
}

char* copy_name(const char* text, size_t length) {
    char* name = static_cast<char*>(std::malloc(length + 1));
    if (name == nullptr)
        alloc_failed("chunkname[j]", "CreateData", length + 1, "the name of a sequence");
    std::memcpy(name, text, length);
    name[length] = '\0';
    return name;
}

// The name and, after its '\0', the word, in one block that the name owns.
char* copy_name_and_word(const char* text, size_t length, const char* word, size_t word_length) {
    char* name = static_cast<char*>(std::malloc(length + word_length + 2));
    if (name == nullptr)
        alloc_failed("chunkname[j]", "CreateData", length + word_length + 2,
                     "the name of a sequence");
    std::memcpy(name, text, length);
    name[length] = '\0';
    if (word_length > 0) std::memcpy(name + length + 1, word, word_length);
    name[length + 1 + word_length] = '\0';
    return name;
}

// Growing storage for the first word of a header, which is kept whole.
struct word_buffer {
    char* text      = nullptr;
    size_t length   = 0;
    size_t capacity = 0;

    word_buffer()                              = default;
    word_buffer(const word_buffer&)            = delete;
    word_buffer& operator=(const word_buffer&) = delete;
    ~word_buffer() { std::free(text); }

    void add(char c) {
        if (length == capacity) {
            const size_t grown = capacity == 0 ? 64 : 2 * capacity;
            char* more         = static_cast<char*>(std::realloc(text, grown));
            if (more == nullptr)
                alloc_failed("chunkword[j]", "CreateData", grown, "the name of a sequence");
            text     = more;
            capacity = grown;
        }
        text[length++] = c;
    }
};

// What a reading holds: the tables being filled. Whatever is still held when the reading ends (a
// failure) is released; a successful reading hands the tables to the record.
struct reading {
    uint8_t* data    = nullptr;
    char** chunkname = nullptr;  // slots names, nullptr where none is held
    char** chunkword = nullptr;  // slots words, each inside its name's block, or nullptr
    size_t slots     = 0;
    int* chunksize   = nullptr;
    int* chunkstart  = nullptr;

    reading()                          = default;
    reading(const reading&)            = delete;
    reading& operator=(const reading&) = delete;
    ~reading() {
        std::free(data);
        if (chunkname != nullptr)
            for (size_t i = 0; i < slots; ++i)
                std::free(chunkname[i]);
        std::free(chunkname);
        std::free(chunkword);
        std::free(chunksize);
        std::free(chunkstart);
    }
};

}  // namespace

void CreateData(const char* given_name, seq_data* rec, FILE* log) {
    const char* const file_name = is_standard_input(given_name) ? STDIN_SHOWN_NAME : given_name;
    input_text text             = read_input_text(given_name, file_name);
    const cursor whole          = {text.bytes, text.bytes + text.size};
    reading r;

    const first_pass_counts n = check_and_count(whole, file_name, log);
    if (n.letters > MAX_LETTERS) fail(1, "* Error : file \"%s\" is too large\n", file_name);
    if (n.letters == 0) fail(1, "* Error : empty file \"%s\"\n", file_name);
    if (n.headers > 0 && n.leading_letters > 0 && log != nullptr)
        std::fprintf(log,
                     "* Warning : file \"%s\" : %ld letters before the first header line are kept "
                     "as a chunk named after the file\n",
                     file_name, static_cast<long>(n.leading_letters));

    const int total = static_cast<int>(n.letters);
    r.data          = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total)));
    if (r.data == nullptr)
        alloc_failed("data", "CreateData", static_cast<size_t>(total),
                     "the letters of an input file");
    // One slot per header line plus the chunk that the start of the file opens.
    r.slots     = static_cast<size_t>(n.headers) + 1;
    r.chunkname = static_cast<char**>(std::calloc(r.slots, sizeof(char*)));
    if (r.chunkname == nullptr)
        alloc_failed("chunkname", "CreateData", r.slots, sizeof(char*),
                     "the sequence names of an input file");
    r.chunkword = static_cast<char**>(std::calloc(r.slots, sizeof(char*)));
    if (r.chunkword == nullptr)
        alloc_failed("chunkword", "CreateData", r.slots, sizeof(char*),
                     "the sequence names of an input file");
    r.chunksize = static_cast<int*>(std::calloc(r.slots, sizeof(int)));
    if (r.chunksize == nullptr)
        alloc_failed("chunksize", "CreateData", r.slots, sizeof(int),
                     "the sequence lengths of an input file");
    r.chunkstart = static_cast<int*>(std::calloc(r.slots, sizeof(int)));
    if (r.chunkstart == nullptr)
        alloc_failed("chunkstart", "CreateData", r.slots, sizeof(int),
                     "the sequence starts of an input file");
    uint8_t* const data    = r.data;
    char** const chunkname = r.chunkname;
    char** const chunkword = r.chunkword;
    int* const chunksize   = r.chunksize;
    int* const chunkstart  = r.chunkstart;

    // The counts of this file, added to the record's once the reading has succeeded.
    int nucleotides[4]     = {};
    int trinucleotides[64] = {};

    cursor in = whole;
    char name[NAME_CAPACITY];
    word_buffer word;
    size_t chunk  = 0;  // slot of the open chunk; the slots before it are finished
    int p         = 0;  // write position in data
    int window    = 0;  // last three counted bases, first one most significant
    int in_window = 0;  // counted bases since the start of the open chunk
    chunkname[0]  = copy_name(file_name, std::strlen(file_name));
    int c         = in.next();
    while (c != EOF) {
        if (is_header_char(c)) {
            // Close the open chunk if it has letters, else let this header take its slot.
            if (p > chunkstart[chunk]) {
                chunksize[chunk] = p - chunkstart[chunk];
                ++chunk;
            } else {
                std::free(chunkname[chunk]);
                chunkname[chunk] = nullptr;
                chunkword[chunk] = nullptr;
            }
            size_t length = 0;
            word.length   = 0;
            bool in_word = false, word_done = false;
            for (c = in.next(); c != EOF && !is_line_end(c); c = in.next()) {
                const bool blank = c == ' ' || c == '\t';
                if (length < NAME_CAPACITY) name[length++] = blank ? '_' : char(c);
                if (word_done) continue;
                if (!blank) {
                    in_word = true;
                    word.add(char(c));
                } else if (in_word) {
                    word_done = true;
                }
            }
            chunkname[chunk]  = copy_name_and_word(name, length, word.text, word.length);
            chunkword[chunk]  = chunkname[chunk] + length + 1;
            chunkstart[chunk] = p;
            in_window         = 0;
            continue;
        }
        const int code = letter_code(c);
        if (code >= 0 && p < total) {
            data[p++]      = static_cast<uint8_t>(code);
            const int base = counted_base(code);
            if (base >= 0) {
                ++nucleotides[base];
                window = ((window << 2) | base) & 63;
                if (in_window < 3) ++in_window;
                if (in_window == 3) ++trinucleotides[window];
            }
        }
        c = in.next();
    }

    int nbchunks = static_cast<int>(chunk);
    if (p > chunkstart[chunk]) {
        chunksize[chunk] = p - chunkstart[chunk];
        ++nbchunks;
    } else {
        std::free(chunkname[chunk]);
        chunkname[chunk] = nullptr;
        chunkword[chunk] = nullptr;
    }
    if (nbchunks == 0) fail(1, "* Error : empty file \"%s\"\n", file_name);

    for (int b = 0; b < 4; ++b)
        rec->nucleotide_count[b] += nucleotides[b];
    for (int t = 0; t < 64; ++t)
        rec->trinucleotide_count[t] += trinucleotides[t];
    rec->data       = data;
    rec->size       = p;
    rec->nbchunks   = nbchunks;
    rec->chunkname  = chunkname;
    rec->chunkword  = chunkword;
    rec->chunksize  = chunksize;
    rec->chunkstart = chunkstart;
    r.data          = nullptr;
    r.chunkname     = nullptr;
    r.chunkword     = nullptr;
    r.chunksize     = nullptr;
    r.chunkstart    = nullptr;
}

void free_seq_data(seq_data* rec) {
    std::free(rec->data);
    if (rec->chunkname != nullptr)
        for (int i = 0; i < rec->nbchunks; ++i)
            std::free(rec->chunkname[i]);
    std::free(rec->chunkname);
    std::free(rec->chunkword);  // the words live in the names' blocks
    std::free(rec->chunksize);
    std::free(rec->chunkstart);
    *rec = seq_data{};
}
