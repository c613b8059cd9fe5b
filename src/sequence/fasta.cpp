// Multi-FASTA and FASTQ reader.
//
// The text comes block after block (sequence/input.cpp: plain or gzip, from a file, a pipe or
// standard input) and is gone through once, character by character: it is checked (errors and
// warnings name the line and column: "\n", "\r" and the pair "\r\n" each end one line), each
// letter is stored as its code, the letters are cut into chunks at the header lines, and bases
// and trinucleotides are counted. Nothing of the text is kept but the letters and the chunks'
// names and words, so what a reading holds is bounded by the limits it is given:
//
//   - the letters: a file of more than 2147483647 is too large, refused as soon as the next one
//     is read;
//   - the first words of the headers: as many bytes in all, refused as soon as they are passed;
//   - per chunk, its slot in the tables and a name of at most 1024 characters;
//   - the text and the file themselves: more than 4 GiB of either is too large (the file's
//     bytes are not kept, except the compressed bytes of a gzip file, see below);
//
// so that neither newlines, blanks nor invalid characters, however many, nor a gzip bomb, nor an
// endless device cost memory. A gzip text expands without bound from what was read: while it is
// first decompressed, what it gives is kept only up to a budget (128 MiB); past it the reading
// only counts and checks, and once the whole text has passed the limits it is decompressed a
// second time, from the compressed bytes held, and kept whole.
//
// A chunk is opened by every header line and takes the rest of that line as its name (blanks
// and tabs as '_', 1024 characters kept), and its first word: the characters after any leading
// blanks and tabs up to the next one, in full (other characters, '\v' and '\f' too, are part
// of the word), for the standard formats, which name a sequence that way. The name and the word
// share one allocation, the word after the name's '\0'. The start of the file behaves as an
// opened chunk named after the file, with no word: without any header line it
// becomes the only chunk, and letters before the first header line become a chunk of their own
// (with a warning) instead of being lost. Standard input ("-") is named "stdin" there and in the
// messages. A chunk that receives no letter vanishes: the next header reuses its slot, so every
// chunk holds at least one letter and data holds only letters that belong to a chunk.
//
// A text whose first line starts with '@' and whose third line starts with '+' is FASTQ; the
// blocks read to see that (the first one, or a copy of those that hold the first two lines) are
// parsed first. A record's '@' line is a header as above, its sequence lines are read as FASTA
// lines (where '>', '#' and ':' are invalid characters, not headers) up to a line that starts
// with '+', and its quality lines are counted, not kept, until they hold as many characters as
// the sequence, letters and invalid ones (so a quality line may start with '@' or '+'). A record
// cut short or out of form is told as a misplaced header character is, with the record's line.
//
// Whatever the form, a text in which A, C, G, T, U and N make up less than half of the
// characters outside the header lines (the letters and the invalid characters, each occurrence)
// is not DNA (protein, a binary file), told after the warnings, once the whole text is read;
// the odd letters of DNA are only warned about.
//
// The messages are those of a reading that has the whole text before it checks it: the
// warnings, a misplaced header character and an empty file are told once the text has been read
// to its end without a reading error (after a misplaced header character the rest is only
// read), and the warnings come first. Too many letters or words stop the reading at once, after
// the warnings of the text read so far. Warnings go to the log the caller gives. A failure
// throws; the file is closed, everything freed and the record is left as it was given (counts
// included), so a later reading into it starts clean.
#include "core/errors.h"
#include "sequence/input.h"
#include "sequence/sequence.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t NAME_CAPACITY = 1024;             // characters of a header kept as the chunk name
constexpr size_t FIRST_LETTERS = size_t{1} << 16;  // first capacity of the letters
constexpr size_t FIRST_SLOTS   = 16;               // first capacity of the chunk tables
constexpr size_t SLOT_BYTES    = 2 * sizeof(char*) + 2 * sizeof(int);
constexpr size_t NO_BUDGET     = SIZE_MAX;

// What a character is outside a header line: a letter code (>= 0) or one of these.
constexpr int8_t IGNORED         = -1;  // a blank, a tab, an invalid character already reported
constexpr int8_t LINE_FEED       = -2;
constexpr int8_t CARRIAGE_RETURN = -3;
constexpr int8_t HEADER          = -4;
constexpr int8_t INVALID         = -5;  // reported where it first appears
constexpr int8_t REPORTED        = -6;  // an invalid character already reported: skipped, counted

// 1 for the letter codes that are not a base of DNA or RNA: the ambiguity codes other than N.
// clang-format off
//                                     A  C  G  T  R  Y  N  U  K  W  S  M  V  H  D  B
constexpr uint8_t k_not_dna[32] = {    0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                                       0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1 };
// clang-format on

inline bool is_line_end(unsigned char c) {
    return c == '\n' || c == '\r';
}

// Two-bit value of a base that enters the counts (A, C, G, T or U in either case), else -1.
inline int counted_base(int code) {
    const int base = code & 15;
    if (base < 4) return base;
    return base == 7 ? 3 : -1;
}

// Where an invalid character first appears.
struct invalid_character {
    unsigned char c;
    long line;
    long column;
};

// The tables being filled. Whatever is still held when the reading ends (a failure) is
// released; a successful reading hands the tables to the record.
struct reading {
    uint8_t* data        = nullptr;
    size_t data_capacity = 0;
    char** chunkname     = nullptr;  // slots names, nullptr where none is held
    char** chunkword     = nullptr;  // slots words, each inside its name's block, or nullptr
    int* chunksize       = nullptr;
    int* chunkstart      = nullptr;
    size_t slots         = 0;
    size_t name_bytes    = 0;  // bytes of the names' blocks held

    reading()                          = default;
    reading(const reading&)            = delete;
    reading& operator=(const reading&) = delete;
    ~reading() { release(); }
    void release() {
        std::free(data);
        if (chunkname != nullptr)
            for (size_t i = 0; i < slots; ++i)
                std::free(chunkname[i]);
        std::free(chunkname);
        std::free(chunkword);
        std::free(chunksize);
        std::free(chunkstart);
        forget();
    }
    // Holds nothing any more (what it held has been freed or handed over).
    void forget() {
        data          = nullptr;
        data_capacity = 0;
        chunkname     = nullptr;
        chunkword     = nullptr;
        chunksize     = nullptr;
        chunkstart    = nullptr;
        slots         = 0;
        name_bytes    = 0;
    }
};

// Where a FASTQ reading is in its record.
enum class fastq_part : uint8_t {
    record,     // at the start of a line, where the next record may start
    sequence,   // in the sequence lines
    plus_line,  // in the line that starts with '+'
    quality,    // in the quality lines
};

// One reading of a text: where it is, what it has counted and what it keeps.
struct parser {
    const char* file_name       = nullptr;
    const reader_limits* limits = nullptr;
    std::FILE* log              = nullptr;
    int8_t kind[256];

    // The position: the line and column of the next character.
    long line     = 1;
    long column   = 1;
    bool after_cr = false;  // the previous character was "\r": a "\n" now ends no new line

    // The header line being read.
    bool in_header     = false;
    size_t name_length = 0;
    char name[NAME_CAPACITY];
    bool in_word        = false;
    bool word_done      = false;
    int64_t word_length = 0;
    char word_start[NAME_CAPACITY];  // a word's first characters, while it is that short
    char* word_block     = nullptr;  // a longer word at word_block + NAME_CAPACITY + 1
    size_t word_capacity = 0;        // bytes of word_block

    // Counts.
    int64_t letters         = 0;
    int64_t leading_letters = 0;  // letters before the first header line
    int64_t headers         = 0;
    int64_t room            = 0;  // letters that can be taken before make_room
    int64_t chunk_letters   = 0;  // letters before the open chunk
    int64_t words           = 0;  // bytes of the words of the chunks closed with letters
    int64_t open_word       = 0;  // bytes of the open chunk's word
    int64_t not_dna         = 0;  // letters other than A, C, G, T, U and N (either case)
    int64_t invalid_seen    = 0;  // invalid characters outside the header lines

    // What is told once the text has been read.
    invalid_character invalid[256];
    int invalid_count  = 0;
    bool warnings_told = false;
    bool header_error  = false;  // reading stops at a misplaced header character
    invalid_character misplaced{};

    // A FASTQ text: the part of the record being read, and a malformed or truncated record's
    // message (header_error is set with it).
    bool fastq            = false;
    fastq_part part       = fastq_part::record;
    long record_line      = 0;  // the line of the record's '@'
    int64_t record_length = 0;  // the characters of its sequence, letters and invalid ones
    int64_t quality       = 0;  // its quality letters so far
    char fastq_error[512] = {};

    // What is kept: the tables, the open chunk's slot and the counts of the letters stored.
    bool keeping  = true;
    size_t budget = NO_BUDGET;  // bytes kept before the reading stops keeping
    reading r;
    size_t chunk           = 0;
    int window             = 0;  // last three counted bases, first one most significant
    int in_window          = 0;  // counted bases since the start of the open chunk
    int nucleotides[4]     = {};
    int trinucleotides[64] = {};

    parser()                         = default;
    parser(const parser&)            = delete;
    parser& operator=(const parser&) = delete;
    ~parser() { std::free(word_block); }
};

// A character as the messages show it: itself when printable ASCII, else an escape.
void show_character(unsigned char c, char (&shown)[8]) {
    if (c >= 0x20 && c < 0x7f)
        std::snprintf(shown, sizeof shown, "%c", c);
    else
        std::snprintf(shown, sizeof shown, "\\x%02X", static_cast<unsigned>(c));
}

void tell_warnings(parser& ps) {
    if (ps.warnings_told) return;
    ps.warnings_told = true;
    if (ps.log == nullptr) return;
    for (int i = 0; i < ps.invalid_count; ++i) {
        const invalid_character& w = ps.invalid[i];
        char shown[8];
        show_character(w.c, shown);
        std::fprintf(ps.log,
                     "* Warning : file \"%s\" : invalid character '%s' (\"0x%02X\") on line %ld, "
                     "column %ld (ignored and not reported anymore on this file)\n",
                     ps.file_name, shown, static_cast<unsigned>(w.c), w.line, w.column);
    }
}

[[noreturn]] void too_large(parser& ps) {
    tell_warnings(ps);
    fail(1, "* Error : file \"%s\" is too large\n", ps.file_name);
}

[[noreturn]] void out_of_memory(parser& ps, const char* what, size_t bytes, const char* doing) {
    tell_warnings(ps);
    alloc_failed(what, "CreateData", bytes, doing);
}

size_t kept_bytes(const parser& ps) {
    return ps.r.data_capacity + ps.r.slots * SLOT_BYTES + ps.r.name_bytes + ps.word_capacity;
}

bool over_budget(const parser& ps, size_t more) {
    return ps.budget != NO_BUDGET && kept_bytes(ps) + more > ps.budget;
}

// From here on the reading only counts and checks: everything kept is released.
void stop_keeping(parser& ps) {
    ps.r.release();
    std::free(ps.word_block);
    ps.word_block    = nullptr;
    ps.word_capacity = 0;
    ps.keeping       = false;
    ps.room          = ps.limits->letters;
}

// Room for one more letter, or too many letters. False when the reading stops keeping instead.
bool make_room(parser& ps) {
    if (ps.letters >= ps.limits->letters) too_large(ps);
    if (!ps.keeping) {
        ps.room = ps.limits->letters;
        return true;
    }
    // The first capacity is a part of the budget, if any, so that a budget is passed by the
    // letters of a text of about its size.
    const size_t most = static_cast<size_t>(ps.limits->letters);
    size_t first      = FIRST_LETTERS;
    if (ps.budget != NO_BUDGET) first = std::max<size_t>(std::min(first, ps.budget / 4), 16);
    const size_t capacity = std::min(std::max(ps.r.data_capacity * 2, std::min(first, most)), most);
    if (over_budget(ps, capacity - ps.r.data_capacity)) {
        stop_keeping(ps);
        return false;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(ps.r.data, capacity));
    if (grown == nullptr) out_of_memory(ps, "data", capacity, "the letters of a file");
    ps.r.data          = grown;
    ps.r.data_capacity = capacity;
    ps.room            = static_cast<int64_t>(capacity);
    return true;
}

template <typename T> void grow_table(parser& ps, T*& table, size_t slots, const char* what) {
    auto* grown = static_cast<T*>(std::realloc(table, slots * sizeof(T)));
    if (grown == nullptr)
        out_of_memory(ps, what, slots * sizeof(T), "the table of the sequences of a file");
    table = grown;
    std::memset(table + ps.r.slots, 0, (slots - ps.r.slots) * sizeof(T));
}

// A slot for chunk index i, or false when the reading stops keeping instead.
bool make_slot(parser& ps, size_t i) {
    if (i < ps.r.slots) return true;
    const size_t slots = std::max({ps.r.slots * 2, FIRST_SLOTS, i + 1});
    if (over_budget(ps, (slots - ps.r.slots) * SLOT_BYTES)) {
        stop_keeping(ps);
        return false;
    }
    grow_table(ps, ps.r.chunkname, slots, "chunkname");
    grow_table(ps, ps.r.chunkword, slots, "chunkword");
    grow_table(ps, ps.r.chunksize, slots, "chunksize");
    grow_table(ps, ps.r.chunkstart, slots, "chunkstart");
    ps.r.slots = slots;
    return true;
}

void release_name(parser& ps, size_t i) {
    if (ps.r.chunkname[i] == nullptr) return;
    const char* word = ps.r.chunkword[i];
    ps.r.name_bytes -= std::strlen(ps.r.chunkname[i]) + 1 + (word ? std::strlen(word) + 1 : 0);
    std::free(ps.r.chunkname[i]);
    ps.r.chunkname[i] = nullptr;
    ps.r.chunkword[i] = nullptr;
}

// Starts keeping: room for the given letters and chunks (0: grown as they come), and the chunk
// that the start of the file opens, named after the file.
void start_keeping(parser& ps, int64_t letters, size_t slots) {
    if (!make_slot(ps, std::max<size_t>(slots, 1) - 1)) return;
    const size_t length = std::strlen(ps.file_name);
    char* name          = static_cast<char*>(std::malloc(length + 1));
    if (name == nullptr) out_of_memory(ps, "chunkname[j]", length + 1, "the name of a sequence");
    std::memcpy(name, ps.file_name, length + 1);
    ps.r.chunkname[0] = name;
    ps.r.name_bytes += length + 1;
    if (letters > 0) {
        ps.r.data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(letters)));
        if (ps.r.data == nullptr)
            out_of_memory(ps, "data", static_cast<size_t>(letters), "the letters of a file");
        ps.r.data_capacity = static_cast<size_t>(letters);
        ps.room            = letters;
    }
}

void start_parser(parser& ps, const char* file_name, const reader_limits& limits, std::FILE* log,
                  bool fastq) {
    ps.file_name = file_name;
    ps.fastq     = fastq;
    ps.limits    = &limits;
    ps.log       = log;
    for (int c = 0; c < 256; ++c) {
        const int code = gv_letter_code[c];
        if (code >= 0)
            ps.kind[c] = static_cast<int8_t>(code);
        else if (c == ' ' || c == '\t')
            ps.kind[c] = IGNORED;
        else if (c == '\n')
            ps.kind[c] = LINE_FEED;
        else if (c == '\r')
            ps.kind[c] = CARRIAGE_RETURN;
        else if (!fastq && (c == '>' || c == '#' || c == ':'))
            ps.kind[c] = HEADER;
        else
            ps.kind[c] = INVALID;
    }
}

// One more character of the open header's word.
template <bool Keep> void add_to_word(parser& ps, char c) {
    if (ps.words + ps.word_length >= ps.limits->words) too_large(ps);
    if constexpr (Keep) {
        const size_t at = static_cast<size_t>(ps.word_length);
        if (ps.word_block == nullptr && at < NAME_CAPACITY) {
            ps.word_start[at] = c;
        } else {
            // Room for the name before the word and the '\0' after it.
            const size_t wanted = NAME_CAPACITY + 1 + at + 2;
            if (wanted > ps.word_capacity) {
                const size_t capacity = std::max(wanted, 2 * ps.word_capacity);
                if (over_budget(ps, capacity - ps.word_capacity)) {
                    stop_keeping(ps);
                    ++ps.word_length;
                    return;
                }
                auto* grown = static_cast<char*>(std::realloc(ps.word_block, capacity));
                if (grown == nullptr)
                    out_of_memory(ps, "chunkword[j]", capacity, "the name of a sequence");
                if (ps.word_block == nullptr)
                    std::memcpy(grown + NAME_CAPACITY + 1, ps.word_start, NAME_CAPACITY);
                ps.word_block    = grown;
                ps.word_capacity = capacity;
            }
            ps.word_block[NAME_CAPACITY + 1 + at] = c;
        }
    }
    ++ps.word_length;
}

// The name and, after its '\0', the word, in one block, for the open chunk's slot.
void keep_header(parser& ps) {
    const size_t word   = static_cast<size_t>(ps.word_length);
    const size_t length = ps.name_length;
    const size_t bytes  = length + 1 + word + 1;
    char* block         = nullptr;
    if (ps.word_block == nullptr) {
        block = static_cast<char*>(std::malloc(bytes));
        if (block == nullptr) out_of_memory(ps, "chunkname[j]", bytes, "the name of a sequence");
        if (word > 0) std::memcpy(block + length + 1, ps.word_start, word);
    } else {
        // The word moves to just after the name, in its own block.
        block         = ps.word_block;
        ps.word_block = nullptr;
        std::memmove(block + length + 1, block + NAME_CAPACITY + 1, word);
        ps.word_capacity = 0;
        if (char* fitted = static_cast<char*>(std::realloc(block, bytes))) block = fitted;
    }
    std::memcpy(block, ps.name, length);
    block[length]            = '\0';
    block[length + 1 + word] = '\0';
    ps.r.chunkname[ps.chunk] = block;
    ps.r.chunkword[ps.chunk] = block + length + 1;
    ps.r.name_bytes += bytes;
}

// The header line ends: its chunk is open.
template <bool Keep> void end_header(parser& ps) {
    if constexpr (Keep) {
        const size_t bytes = ps.name_length + 1 + static_cast<size_t>(ps.word_length) + 1;
        if (!make_slot(ps, ps.chunk) || over_budget(ps, bytes)) {
            stop_keeping(ps);
        } else {
            keep_header(ps);
            ps.r.chunkstart[ps.chunk] = static_cast<int>(ps.letters);
            ps.in_window              = 0;
        }
    }
    std::free(ps.word_block);
    ps.word_block    = nullptr;
    ps.word_capacity = 0;
    ps.chunk_letters = ps.letters;
    ps.open_word     = ps.word_length;
    ps.in_header     = false;
}

// A header character in column 1: the open chunk ends, and a new one begins with this line.
template <bool Keep> void begin_header(parser& ps) {
    if (ps.headers == 0) ps.leading_letters = ps.letters;
    ++ps.headers;
    const bool has_letters = ps.letters > ps.chunk_letters;
    if (has_letters) ps.words += ps.open_word;
    if constexpr (Keep) {
        // Close the open chunk if it has letters, else let this header take its slot.
        if (has_letters) {
            ps.r.chunksize[ps.chunk] = static_cast<int>(ps.letters - ps.chunk_letters);
            ++ps.chunk;
        } else {
            release_name(ps, ps.chunk);
        }
    }
    ps.open_word   = 0;
    ps.in_header   = true;
    ps.name_length = 0;
    ps.word_length = 0;
    ps.in_word     = false;
    ps.word_done   = false;
}

// The rest of a header line, up to its line end (left unread) or the end of the block.
template <bool Keep>
const unsigned char* header_text(parser& ps, const unsigned char* at,
                                 const unsigned char* const end) {
    for (; at < end; ++at) {
        const unsigned char c = *at;
        if (is_line_end(c)) {
            end_header<Keep>(ps);
            return at;
        }
        const bool blank = c == ' ' || c == '\t';
        if (ps.name_length < NAME_CAPACITY) ps.name[ps.name_length++] = blank ? '_' : char(c);
        if (ps.word_done) {
            if (ps.name_length < NAME_CAPACITY) continue;
            // Nothing more of this line is kept.
            while (at + 1 < end && !is_line_end(at[1]))
                ++at;
            continue;
        }
        if (!blank) {
            ps.in_word = true;
            add_to_word<Keep>(ps, char(c));
            if (Keep && !ps.keeping) return at + 1;
        } else if (ps.in_word) {
            ps.word_done = true;
        }
    }
    return at;
}

// A run of letters from at, the first of code kind, as far as the room goes; false when the
// reading stops keeping instead (at is left on the letter).
template <bool Keep>
bool take_letters(parser& ps, const unsigned char*& at, const unsigned char* const end, int kind) {
    if (ps.letters == ps.room && !make_room(ps)) return false;
    const unsigned char* const from = at;
    const unsigned char* const stop = at + std::min<int64_t>(end - at, ps.room - ps.letters);
    int64_t not_dna                 = 0;
    if constexpr (Keep) {
        uint8_t* out  = ps.r.data + ps.letters;
        int window    = ps.window;
        int in_window = ps.in_window;
        for (int code = kind;;) {
            *out++ = static_cast<uint8_t>(code);
            not_dna += k_not_dna[code];
            const int base = counted_base(code);
            if (base >= 0) {
                ++ps.nucleotides[base];
                window = ((window << 2) | base) & 63;
                if (in_window < 3) ++in_window;
                if (in_window == 3) ++ps.trinucleotides[window];
            }
            if (++at == stop || (code = ps.kind[*at]) < 0) break;
        }
        ps.window    = window;
        ps.in_window = in_window;
    } else {
        for (int code = kind; at < stop && (code = ps.kind[*at]) >= 0; ++at)
            not_dna += k_not_dna[code];
    }
    ps.not_dna += not_dna;
    ps.letters += at - from;
    ps.column += at - from;
    ps.after_cr = false;
    return true;
}

// A line end character. True when it ends a line ("\n" after "\r" ends none).
bool take_line_end(parser& ps, unsigned char c) {
    const bool new_line = c == '\r' || !ps.after_cr;
    if (new_line) ++ps.line;
    ps.column   = 1;
    ps.after_cr = c == '\r';
    return new_line;
}

// From an ignored or invalid character at at - 1: the run of characters to skip, the invalid
// ones counted (the first of each reported where it appears).
void skip_characters(parser& ps, const unsigned char*& at, const unsigned char* const end,
                     int kind) {
    const unsigned char* const from = at - 1;
    if (kind == INVALID) {
        ps.invalid[ps.invalid_count++] = {from[0], ps.line, ps.column};
        ps.kind[from[0]]               = REPORTED;
    }
    int64_t invalid = kind != IGNORED;
    for (; at < end; ++at) {
        const int k = ps.kind[*at];
        if (k == REPORTED)
            ++invalid;
        else if (k != IGNORED)
            break;
    }
    ps.invalid_seen += invalid;
    ps.column += at - from;
    ps.after_cr = false;
}

// Reads from at to end; returns where it stopped: end, or before that when the reading stops
// keeping (the rest is read by parse<false>) or at a misplaced header character.
template <bool Keep>
const unsigned char* parse(parser& ps, const unsigned char* at, const unsigned char* const end) {
    while (at < end) {
        if (ps.in_header) {
            at = header_text<Keep>(ps, at, end);
            if (Keep && !ps.keeping) return at;
            continue;
        }
        const unsigned char c = *at;
        const int kind        = ps.kind[c];
        if (kind >= 0) {
            if (!take_letters<Keep>(ps, at, end, kind)) return at;
            continue;
        }
        ++at;
        switch (kind) {
        case LINE_FEED:
        case CARRIAGE_RETURN:
            take_line_end(ps, c);
            break;
        case HEADER:
            ps.after_cr = false;
            if (ps.column != 1) {
                ps.header_error = true;
                ps.misplaced    = {c, ps.line, ps.column};
                return end;
            }
            begin_header<Keep>(ps);
            break;
        default:
            skip_characters(ps, at, end, kind);
            break;
        }
    }
    return at;
}

// A malformed or truncated FASTQ record: the message, told once the text has been read.
void fastq_failed(parser& ps, const char* what, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void fastq_failed(parser& ps, const char* what, const char* fmt, ...) {
    char detail[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(detail, sizeof detail, fmt, args);
    va_end(args);
    std::snprintf(ps.fastq_error, sizeof ps.fastq_error,
                  "* Error : file \"%s\" : %s FASTQ record on line %ld: %s\n", ps.file_name, what,
                  ps.record_line, detail);
    ps.header_error = true;
}

// A line of a FASTQ record has ended.
void end_fastq_line(parser& ps) {
    if (ps.part == fastq_part::plus_line) ps.part = fastq_part::quality;
    if (ps.part == fastq_part::quality && ps.quality == ps.record_length)
        ps.part = fastq_part::record;
}

// The FASTQ form of parse: records of a header line ('@' in column 1), sequence lines up to a
// line that starts with '+', and quality lines up to as many quality letters ('!' to '~') as the
// sequence has characters. Returns where it stopped, as parse does, or at a malformed record.
template <bool Keep>
const unsigned char* parse_fastq(parser& ps, const unsigned char* at,
                                 const unsigned char* const end) {
    while (at < end) {
        if (ps.in_header) {
            at = header_text<Keep>(ps, at, end);
            if (Keep && !ps.keeping) return at;
            continue;
        }
        const unsigned char c = *at;
        if (is_line_end(c)) {
            ++at;
            if (take_line_end(ps, c)) end_fastq_line(ps);
            continue;
        }
        switch (ps.part) {
        case fastq_part::record:
            if (c != '@') {
                char shown[8];
                show_character(c, shown);
                ps.record_line = ps.line;
                fastq_failed(ps, "malformed", "it starts with '%s', not '@'", shown);
                return end;
            }
            ++at;
            ++ps.column;
            ps.after_cr      = false;
            ps.record_line   = ps.line;
            ps.record_length = 0;
            ps.quality       = 0;
            ps.part          = fastq_part::sequence;
            begin_header<Keep>(ps);
            break;
        case fastq_part::sequence: {
            if (ps.column == 1 && (c == '+' || c == '@')) {
                if (c == '@') {
                    fastq_failed(ps, "malformed", "line %ld starts with '@' before its '+' line",
                                 ps.line);
                    return end;
                }
                ++at;
                ++ps.column;
                ps.after_cr = false;
                ps.part     = fastq_part::plus_line;
                break;
            }
            const int kind = ps.kind[c];
            if (kind >= 0) {
                const int64_t before = ps.letters;
                if (!take_letters<Keep>(ps, at, end, kind)) return at;
                ps.record_length += ps.letters - before;
                break;
            }
            ++at;
            const int64_t before = ps.invalid_seen;
            skip_characters(ps, at, end, kind);
            ps.record_length += ps.invalid_seen - before;
            break;
        }
        case fastq_part::plus_line: {
            // The rest of the line (a repeated name, if any) is not looked at.
            const unsigned char* const from = at;
            while (at < end && !is_line_end(*at))
                ++at;
            ps.column += at - from;
            ps.after_cr = false;
            break;
        }
        case fastq_part::quality: {
            const unsigned char* const from = at;
            for (; at < end && !is_line_end(*at); ++at) {
                if (*at < '!' || *at > '~') {
                    char shown[8];
                    show_character(*at, shown);
                    fastq_failed(ps, "malformed",
                                 "invalid quality char '%s' on line %ld, column %ld", shown,
                                 ps.line, ps.column + (at - from));
                    return end;
                }
                if (++ps.quality > ps.record_length) {
                    fastq_failed(ps, "malformed",
                                 "more quality letters than its %lld sequence letters on line %ld",
                                 static_cast<long long>(ps.record_length), ps.line);
                    return end;
                }
            }
            ps.column += at - from;
            ps.after_cr = false;
            break;
        }
        }
    }
    return at;
}

// The end of a FASTQ text: a record cut short is truncated.
void end_fastq_text(parser& ps) {
    if (ps.header_error) return;
    if (ps.in_header || ps.part == fastq_part::sequence) {
        fastq_failed(ps, "truncated", "the file ends before its '+' line");
    } else if (ps.part != fastq_part::record && ps.quality < ps.record_length) {
        fastq_failed(ps, "truncated", "the file ends after %lld of its %lld quality letters",
                     static_cast<long long>(ps.quality), static_cast<long long>(ps.record_length));
    }
}

// The text of a file as the parsers take it, and the form it is read in. The first lines are
// looked at before anything is parsed: a text whose first line starts with '@' and whose third
// line starts with '+' is FASTQ. What was read to see that is given first: the first block of
// the text, or a copy of the blocks read when its first two lines are longer than one.
struct text_source {
    input_stream* in           = nullptr;
    bool fastq                 = false;
    const unsigned char* early = nullptr;  // the text read before the parsing, to give first
    size_t early_size          = 0;
    unsigned char* copy        = nullptr;  // owned, when early spans several blocks
    size_t copy_capacity       = 0;

    text_source()                              = default;
    text_source(const text_source&)            = delete;
    text_source& operator=(const text_source&) = delete;
    ~text_source() { std::free(copy); }
};

// Where the form of a text is decided: its first lines, as far as they have been seen.
struct form_seen {
    size_t left   = 0;  // bytes that may still be looked at
    int line_ends = 0;
    bool after_cr = false;
    bool decided  = false;
    bool fastq    = false;
};

// Looks at text[0 .. size - 1], as far as the look-ahead goes, for the start of the third line.
void look_for_third_line(form_seen& f, const unsigned char* text, size_t size) {
    const size_t n = std::min(size, f.left);
    f.left -= n;
    for (size_t i = 0; i < n && !f.decided; ++i) {
        const unsigned char c = text[i];
        if (f.line_ends == 2 && !(f.after_cr && c == '\n')) {
            f.decided = true;
            f.fastq   = c == '+';
            break;
        }
        if (c == '\r' || (c == '\n' && !f.after_cr)) ++f.line_ends;
        f.after_cr = c == '\r';
    }
}

void append_early(text_source& s, const unsigned char* text, size_t size) {
    if (s.early_size + size > s.copy_capacity) {
        const size_t capacity = std::max(2 * s.copy_capacity, s.early_size + size);
        auto* grown           = static_cast<unsigned char*>(std::realloc(s.copy, capacity));
        if (grown == nullptr) alloc_failed("text", "CreateData", capacity, "the text of a file");
        s.copy          = grown;
        s.copy_capacity = capacity;
    }
    std::memcpy(s.copy + s.early_size, text, size);
    s.early_size += size;
    s.early = s.copy;
}

// Reads the start of the text and decides its form. A first line that starts with '@' is
// followed up to the third line's first character, through at most look_ahead bytes of text
// (past them, and when the text ends first, it is not FASTQ).
void start_source(text_source& s, input_stream& in, size_t look_ahead) {
    s.in                      = &in;
    s.fastq                   = false;
    s.early_size              = 0;
    s.early                   = nullptr;
    const unsigned char* text = nullptr;
    size_t size               = 0;
    if (!next_text(in, &text, &size)) return;
    s.early      = text;
    s.early_size = size;
    if (text[0] != '@') return;
    form_seen f;
    f.left = look_ahead;
    look_for_third_line(f, text, size);
    while (!f.decided && f.left > 0) {
        if (s.early != s.copy) {
            s.early_size = 0;
            append_early(s, text, size);
        }
        if (!next_text(in, &text, &size)) break;
        look_for_third_line(f, text, size);
        append_early(s, text, size);
    }
    s.fastq = f.fastq;
}

// The next piece of the text, after what start_source read (a copy of it is released once it
// has been parsed).
bool next_piece(text_source& s, const unsigned char** text, size_t* size) {
    if (s.early != nullptr) {
        *text   = s.early;
        *size   = s.early_size;
        s.early = nullptr;
        return true;
    }
    std::free(s.copy);
    s.copy          = nullptr;
    s.copy_capacity = 0;
    return next_text(*s.in, text, size);
}

// The whole text through the parser. After a misplaced header character or a malformed record
// the rest is read but not looked at, so that an error of reading still comes first.
void read_text(text_source& src, parser& ps) {
    const unsigned char* text = nullptr;
    size_t size               = 0;
    while (next_piece(src, &text, &size)) {
        const unsigned char* at        = text;
        const unsigned char* const end = text + size;
        while (at < end && !ps.header_error) {
            if (ps.fastq)
                at = ps.keeping ? parse_fastq<true>(ps, at, end) : parse_fastq<false>(ps, at, end);
            else
                at = ps.keeping ? parse<true>(ps, at, end) : parse<false>(ps, at, end);
        }
    }
    if (ps.fastq) {
        end_fastq_text(ps);
        if (ps.header_error) return;
    }
    if (ps.in_header && !ps.header_error) {
        if (ps.keeping)
            end_header<true>(ps);
        else
            end_header<false>(ps);
    }
}

// Protein, or bytes that are not text: most of what stands for letters is no base. Judged on
// the characters outside the header lines, letters and invalid ones, of the whole text read, or
// of the text before a misplaced header character that stopped the reading.
void refuse_unless_dna(const parser& ps) {
    const long long dna  = ps.letters - ps.not_dna;
    const long long seen = ps.letters + ps.invalid_seen;
    if (2 * dna >= seen) return;
    if (ps.header_error)
        fail(1,
             "* Error : file \"%s\" : not DNA: only %lld of the %lld sequence letters before line "
             "%ld, column %ld are A, C, G, T, U or N (less than half)\n",
             ps.file_name, dna, seen, ps.misplaced.line, ps.misplaced.column);
    fail(1,
         "* Error : file \"%s\" : not DNA: only %lld of its %lld sequence letters are A, C, G, T, "
         "U or N (less than half)\n",
         ps.file_name, dna, seen);
}

// The messages of a text read to its end. A misplaced header character in what is not DNA (a
// binary file) is told as not DNA, what the text read before it was.
void tell_end_of_text(parser& ps) {
    tell_warnings(ps);
    if (ps.header_error && ps.fastq) fail(1, "%s", ps.fastq_error);
    if (ps.header_error) {
        refuse_unless_dna(ps);
        fail(1, "* Error : file \"%s\" : invalid header char '%c' on line %ld, column %ld\n",
             ps.file_name, ps.misplaced.c, ps.misplaced.line, ps.misplaced.column);
    }
    if (ps.letters == 0) fail(1, "* Error : empty file \"%s\"\n", ps.file_name);
    refuse_unless_dna(ps);
    if (ps.headers > 0 && ps.leading_letters > 0 && ps.log != nullptr)
        std::fprintf(ps.log,
                     "* Warning : file \"%s\" : %ld letters before the first header line are kept "
                     "as a chunk named after the file\n",
                     ps.file_name, static_cast<long>(ps.leading_letters));
}

// Hands what the parser kept to rec, adding its counts.
void hand_over(parser& ps, seq_data* rec) {
    reading& r   = ps.r;
    int nbchunks = static_cast<int>(ps.chunk);
    if (ps.letters > ps.chunk_letters) {
        r.chunksize[ps.chunk] = static_cast<int>(ps.letters - ps.chunk_letters);
        ++nbchunks;
    } else {
        release_name(ps, ps.chunk);
    }
    if (nbchunks == 0) fail(1, "* Error : empty file \"%s\"\n", ps.file_name);
    const size_t size = static_cast<size_t>(ps.letters);
    if (size < r.data_capacity)
        if (auto* fitted = static_cast<uint8_t*>(std::realloc(r.data, size))) r.data = fitted;

    for (int b = 0; b < 4; ++b)
        rec->nucleotide_count[b] += ps.nucleotides[b];
    for (int t = 0; t < 64; ++t)
        rec->trinucleotide_count[t] += ps.trinucleotides[t];
    rec->data       = r.data;
    rec->size       = static_cast<int>(ps.letters);
    rec->nbchunks   = nbchunks;
    rec->chunkname  = r.chunkname;
    rec->chunkword  = r.chunkword;
    rec->chunksize  = r.chunksize;
    rec->chunkstart = r.chunkstart;
    r.forget();
}

}  // namespace

void CreateData(const char* given_name, seq_data* rec, FILE* log) {
    CreateData(given_name, rec, log, reader_limits{});
}

void CreateData(const char* given_name, seq_data* rec, FILE* log, const reader_limits& limits) {
    const char* const file_name = is_standard_input(given_name) ? STDIN_SHOWN_NAME : given_name;
    input_stream in;
    open_input(in, given_name, file_name, limits.text);

    text_source src;
    start_source(src, in, limits.look_ahead);
    parser ps;
    start_parser(ps, file_name, limits, log, src.fastq);
    if (in.gzip) ps.budget = limits.kept_at_once;
    start_keeping(ps, 0, 0);
    read_text(src, ps);
    tell_end_of_text(ps);
    if (ps.keeping) {
        hand_over(ps, rec);
        return;
    }

    // A gzip text that held more than its budget: decompressed again and kept whole, at the
    // sizes now known. It is the text just read and told about: it has no message of its own.
    restart_text(in);
    start_source(src, in, limits.look_ahead);
    parser again;
    start_parser(again, file_name, limits, nullptr, src.fastq);
    start_keeping(again, ps.letters, static_cast<size_t>(ps.headers) + 1);
    read_text(src, again);
    hand_over(again, rec);
}

void CreateDataFromText(const char* shown, const char* text, size_t size, seq_data* rec,
                        FILE* log) {
    const reader_limits limits;
    input_stream in;
    open_text_input(in, text, size, shown, limits.text);
    text_source src;
    start_source(src, in, limits.look_ahead);
    parser ps;
    start_parser(ps, shown, limits, log, src.fastq);
    start_keeping(ps, 0, 0);
    read_text(src, ps);
    tell_end_of_text(ps);
    hand_over(ps, rec);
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
