// Running the vedo binary and reading what it wrote, for the end-to-end tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct RunResult {
    std::string out;
    std::string err;
    int status;  // exit status, or 128 + signal
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string temp_dir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/vedo-e2e-XXXXXX";
        const char* d  = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// Runs program with argv (argv[0] included), standard output and error into files, read back
// as strings; standard input from /dev/null when quiet_input.
inline RunResult run_program_argv(const std::string& program, std::vector<std::string> argv_text,
                                  bool quiet_input = false) {
    static std::atomic<int> serial{0};
    const std::string base =
        temp_dir() + "/run" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    const std::string out_path = base + ".out", err_path = base + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet_input) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    RunResult r{"", "", -1};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

// Runs binary with args.
inline RunResult run_program(const std::string& binary, const std::vector<std::string>& args) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program_argv(binary, argv);
}

// Runs the vedo binary with args.
inline RunResult run_vedo(const std::vector<std::string>& args) {
    return run_program(VEDO_BINARY, args);
}

// s as one word of a shell command line.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs script with bash -c, standard input from /dev/null (the script redirects it itself).
inline RunResult run_bash(const std::string& script) {
    return run_program_argv("/bin/bash", {"/bin/bash", "-c", script}, true);
}

// Whether the shell finds the command.
inline bool have_tool(const char* name) {
    return run_bash(std::string("command -v ") + name).status == 0;
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

// A FASTA file as the program sees it: names with blanks turned into '_', letters only.
struct Fasta {
    std::vector<std::string> names;
    std::vector<std::string> seqs;
    size_t total() const {
        size_t t = 0;
        for (const auto& s : seqs)
            t += s.size();
        return t;
    }
    int index_of(const std::string& name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        return -1;
    }
};

inline Fasta read_fasta(const std::string& path) {
    Fasta f;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && (line[0] == '>' || line[0] == '#' || line[0] == ':')) {
            std::string name = line.substr(1, 1024);
            for (char& c : name)
                if (c == ' ' || c == '\t') c = '_';
            f.names.push_back(name);
            f.seqs.emplace_back();
            continue;
        }
        for (char c : line)
            if (std::strchr("ACGTRYNUKWSMVHDBacgtrynukwsmvhdb", c) && c) f.seqs.back() += c;
    }
    return f;
}

inline char complement(char c) {
    static const char* from = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
    static const char* to   = "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv";
    const char* at          = std::strchr(from, c);
    return at ? to[at - from] : c;
}

inline std::string reverse_complement(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (char& c : r)
        c = complement(c);
    return r;
}

// Letter comparison used by the marks and the match counts: case folded, U read as T.
inline char fold(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c == 'U' ? 'T' : c;
}
inline bool is_transition(char a, char b) {
    a = fold(a);
    b = fold(b);
    return (a == 'A' && b == 'G') || (a == 'G' && b == 'A') || (a == 'C' && b == 'T') ||
           (a == 'T' && b == 'C');
}

// One line of the positions format: "*(a-b)(c-d) Ev: e s: lq/ls f".
struct PositionLine {
    long q1, q2, s1, s2;
    double evalue;
    long lq, ls;
    char strand;
};

inline bool parse_position_line(const std::string& line, PositionLine* p) {
    static const std::regex re(
        R"(^\*\((\d+)-(\d+)\)\((\d+)-(\d+)\) Ev: (\S+) s: (\d+)/(\d+) ([fr])$)");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return false;
    p->q1     = std::stol(m[1]);
    p->q2     = std::stol(m[2]);
    p->s1     = std::stol(m[3]);
    p->s2     = std::stol(m[4]);
    p->evalue = std::strtod(m[5].str().c_str(), nullptr);
    p->lq     = std::stol(m[6]);
    p->ls     = std::stol(m[7]);
    p->strand = m[8].str()[0];
    return true;
}

// Alignment records of the default format.
struct TextRecord {
    PositionLine pos;
    std::string qname, sname;
    long qlen = 0, slen = 0;
    long ts = 0, tv = 0;
    long score     = 0;
    double entropy = 0;
    std::vector<std::string> top, query, marks, subject, bottom;
};

inline std::vector<TextRecord> parse_text(const std::string& out) {
    std::vector<TextRecord> recs;
    const auto lines = split_lines(out);
    size_t i         = 0;
    while (i < lines.size()) {
        TextRecord r;
        if (!parse_position_line(lines[i], &r.pos)) {
            ADD_FAILURE_AT(__FILE__, __LINE__)
                << "line " << i + 1 << " is not a record start: " << lines[i];
            return recs;
        }
        char q[2048], s[2048];
        if (i + 4 >= lines.size() ||
            std::sscanf(lines[i + 1].c_str(), "* \"%2047[^\"]\" (%ld bp) / \"%2047[^\"]\" (%ld bp)",
                        q, &r.qlen, s, &r.slen) != 4 ||
            std::sscanf(lines[i + 2].c_str(), "* score = %ld", &r.score) != 1 ||
            std::sscanf(lines[i + 3].c_str(),
                        "* mutations per triplet %*d, %*d, %*d (%*[^)]) | ts : %ld tv : %ld | "
                        "entropy : %lf",
                        &r.ts, &r.tv, &r.entropy) != 3 ||
            !lines[i + 4].empty()) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "bad record header at line " << i + 1;
            return recs;
        }
        r.qname = q;
        r.sname = s;
        i += 5;
        while (i < lines.size() && lines[i].rfind("*(", 0) != 0) {
            if (i + 5 >= lines.size()) {
                ADD_FAILURE_AT(__FILE__, __LINE__) << "truncated block at line " << i + 1;
                return recs;
            }
            r.top.push_back(lines[i]);
            r.query.push_back(lines[i + 1]);
            r.marks.push_back(lines[i + 2]);
            r.subject.push_back(lines[i + 3]);
            r.bottom.push_back(lines[i + 4]);
            if (!lines[i + 5].empty()) ADD_FAILURE_AT(__FILE__, __LINE__) << "line " << i + 6;
            i += 6;
        }
        recs.push_back(r);
    }
    return recs;
}

// Writes seq as a FASTA file of one sequence named name, 60 letters a line.
inline void write_fasta(const std::string& path, const std::string& name, const std::string& seq) {
    std::string text = ">" + name + "\n";
    for (size_t i = 0; i < seq.size(); i += 60)
        text += seq.substr(i, 60) + "\n";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// A file of the source tree (fixtures, examples).
inline std::string source_file(const char* relative) {
    return std::string(VEDO_SOURCE_DIR) + "/" + relative;
}

// A file of the real sequences: in VEDO_DATA when it is set, else beside the source tree.
inline std::string data_path(const char* file) {
    const char* d   = std::getenv("VEDO_DATA");
    std::string dir = d != nullptr && *d != '\0' ? d : VEDO_DATA_DEFAULT;
    return dir + "/" + file;
}

// Whether the real sequences are there. With VEDO_REQUIRE_DATA=1 in the environment their
// absence is also a failure of the running test, so that a test skipping for want of them (or
// leaving them out) fails instead.
inline bool have_data() {
    std::ifstream probe(data_path("README.md"));
    if (probe.good()) return true;
    const char* required = std::getenv("VEDO_REQUIRE_DATA");
    if (required != nullptr && std::strcmp(required, "1") == 0)
        ADD_FAILURE() << "VEDO_REQUIRE_DATA=1 but the real sequences are not found: no "
                      << data_path("README.md");
    return false;
}

#define REQUIRE_DATA()                                                                             \
    do {                                                                                           \
        if (!have_data())                                                                          \
            GTEST_SKIP() << "real sequences not found: no " << data_path("README.md");             \
    } while (0)

// Letters from a fixed generator (xorshift), so that the pair is the same on every machine.
struct fixed_letters {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::string random(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += "ACGT"[next() % 4];
        return s;
    }
    // One substitution in about every 1 / rate letters.
    std::string mutated(std::string s, double rate) {
        for (char& c : s)
            if (static_cast<double>(next() % 1000000) < rate * 1e6)
                c = "ACGT"[(std::string("ACGT").find(c) + 1 + next() % 3) % 4];
        return s;
    }
};
