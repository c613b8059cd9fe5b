// Fuzzing whole runs: the input picks a small pair of FASTA texts and a set of options from
// their accepted ranges, and a forked child runs the program on them.
//
// The texts are made from a seeded generator so that a few input bytes describe a few kilobases:
// random letters (mostly A/C/G/T, with lowercase stretches, ambiguity codes and low-complexity
// repeats as the input asks), a second file made of mutated copies of the first (substitutions,
// indels, reverse complements) so that real alignments are found, and assorted headers, line
// widths and line ends. The child writes its results and messages to /dev/null and its exit
// status tells how it went: 0 or 1 is the program's own, a signal or the sanitizer exit code 86
// is a crash, which the parent turns into an abort so that libFuzzer keeps the input. A child
// still running after a few seconds is stopped and counted as a hang. The child's coverage is
// handed back to the parent (child_coverage.h).
#include "child_coverage.h"
#include "fuzz_support.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

// Sanitizer reports end the child with 86, which no path of the program uses.
extern "C" const char* __asan_default_options() {
    return "exitcode=86:detect_leaks=0";
}
extern "C" const char* __ubsan_default_options() {
    return "exitcode=86:halt_on_error=1:print_stacktrace=1";
}

namespace {

constexpr int SANITIZER_STATUS = 86;
constexpr int CHILD_SECONDS    = 45;
constexpr int MAX_CHUNK        = 1500;

struct generator {
    uint64_t state;
    uint64_t next() {  // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z          = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z          = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool percent(int p) { return below(100) < p; }
};

// How the letters of one text look.
struct letter_mix {
    int lowercase_pct;  // chance that a stretch is lowercase
    int ambiguity_pct;  // chance per letter of an ambiguity code (R, Y, N, ..., U)
    int repeat_pct;     // chance that a stretch is a short tandem repeat
};

std::string random_letters(generator& g, int length, const letter_mix& mix) {
    static const char bases[]     = "ACGT";
    static const char ambiguity[] = "RYNUKWSMVHDB";
    std::string s;
    while (static_cast<int>(s.size()) < length) {
        const int stretch = 1 + g.below(200);
        const bool lower  = g.percent(mix.lowercase_pct);
        std::string unit;
        if (g.percent(mix.repeat_pct))
            for (int u = 1 + g.below(4); u > 0; --u)
                unit += bases[g.below(4)];
        for (int k = 0; k < stretch && static_cast<int>(s.size()) < length; ++k) {
            char c = unit.empty() ? bases[g.below(4)] : unit[static_cast<size_t>(k) % unit.size()];
            if (g.percent(mix.ambiguity_pct)) c = ambiguity[g.below(12)];
            s += lower ? char(c + 32) : c;
        }
    }
    return s;
}

char complement(char c) {
    static const char from[] = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
    static const char to[]   = "TGCAYRNAMWSKBDHVtgcayrnamwskbdhv";
    for (int i = 0; i < 32; ++i)
        if (from[i] == c) return to[i];
    return c;
}

// A copy of src with substitutions and indels at the given rates (per thousand).
std::string mutated(generator& g, const std::string& src, int substitutions, int indels) {
    static const char bases[] = "ACGT";
    std::string s;
    for (size_t i = 0; i < src.size(); ++i) {
        if (g.below(1000) < indels) {
            if (g.below(2)) continue;  // deletion
            for (int k = 1 + g.below(5); k > 0; --k)
                s += bases[g.below(4)];
        }
        s += g.below(1000) < substitutions ? bases[g.below(4)] : src[i];
    }
    return s;
}

struct fasta_layout {
    int width;       // letters per line, 0 = one line per chunk
    bool crlf;       // "\r\n" line ends
    bool final_end;  // a line end after the last line
};

std::string header_line(generator& g, int index) {
    static const char starts[] = ">>>#:";
    std::string h(1, starts[g.below(5)]);
    switch (g.below(6)) {
    case 0:
        h += "chunk " + std::to_string(index) + "\tdescription with blanks";
        break;
    case 1:
        h += std::string(static_cast<size_t>(1000 + g.below(100)), 'n');  // about the name limit
        break;
    case 2:
        break;  // no name at all
    default:
        h += "seq" + std::to_string(index);
        break;
    }
    return h;
}

std::string fasta_text(generator& g, const std::vector<std::string>& chunks,
                       const fasta_layout& layout, bool leading_letters) {
    const std::string eol = layout.crlf ? "\r\n" : "\n";
    std::string text;
    auto add_letters = [&](const std::string& s) {
        if (layout.width <= 0) {
            text += s + eol;
            return;
        }
        for (size_t p = 0; p < s.size(); p += static_cast<size_t>(layout.width))
            text += s.substr(p, static_cast<size_t>(layout.width)) + eol;
    };
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0 || !leading_letters) text += header_line(g, static_cast<int>(i)) + eol;
        add_letters(chunks[i]);
    }
    if (!layout.final_end) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
    }
    return text;
}

std::string pick(FuzzedDataProvider& in, const std::vector<std::string>& values) {
    return values[in.ConsumeIntegralInRange<size_t>(0, values.size() - 1)];
}

std::string number(FuzzedDataProvider& in, int low, int high) {
    return std::to_string(in.ConsumeIntegralInRange<int>(low, high));
}

// One option with a value from its accepted range (or a flag), appended to args.
void add_option(FuzzedDataProvider& in, int nbchunks1, std::vector<std::string>& args) {
    static const std::vector<std::string> patterns = {
        "###-#@-##@##,###--#-#--#-###",
        "#",
        "##-#",
        "#@#-@#",
        "@@@@@@@@@@@@@@@@",
        "###-#@-##@##",
        "##,--,###",
        "#############",  // weight 26
        "##-#-#@#-##@-##,##@#--@--##-#--###",
        "#,##,###,####,#####,######,#######,########,#-#,#--#,#---#,#----#,##-#,#-##,#@#,@#@,"
        "##@,@##,#@@#,@##@,##-##,#-#-#,@-@-@,##--##,#@-@#,#--@--#,###-###,@@@-@@@,#_#,#__#,##_##,"
        "@_@",  // 32 patterns
    };
    switch (in.ConsumeIntegralInRange<int>(0, 22)) {
    case 0:
        args.insert(args.end(), {"-d", number(in, 0, 5)});
        break;
    case 1:
        args.insert(args.end(), {"-r", number(in, 0, 2)});
        break;
    case 2: {
        int s = in.ConsumeIntegralInRange<int>(0, 89);
        if (s % 10 == 9) --s;
        args.insert(args.end(), {"-s", std::to_string(s)});
        break;
    }
    case 3:
        args.insert(args.end(), {"-X", number(in, 0, 100)});
        break;
    case 4:
        args.insert(args.end(),
                    {"-E", pick(in, {"1e-100", "1e-20", "0.001", "1", "10", "1000", "1e10"})});
        break;
    case 5:
        args.insert(args.end(), {"-c", number(in, 1, 2)});
        break;
    case 6:
        args.insert(args.end(), {"-e", pick(in, {"0", "0.5", "1.9", "2.8", "4", "5.99", "6"})});
        break;
    case 7:
        args.insert(args.end(), {"-m", number(in, 0, 60)});
        break;
    case 8:
        args.insert(args.end(), {"-i", number(in, 0, 100)});
        break;
    case 9:
        args.insert(args.end(), {"-a", number(in, 1, 99)});
        break;
    case 10:
        args.insert(args.end(), {"-S", number(in, 0, nbchunks1 + 1)});
        break;
    case 11:
        args.insert(args.end(), {"-O", pick(in, {"1", "2", "3", "10", "1000", "2147483647"})});
        break;
    case 12:
        args.insert(args.end(), {"-T", pick(in, {"0", "1", "16", "300", "2147483647"})});
        break;
    case 13:
        args.push_back("-l");
        break;
    case 14:
        args.insert(args.end(), {"-w", pick(in, {"0", "0.5", "1", "2", "16", "1000", "1e16"})});
        break;
    case 15:
        args.insert(args.end(), {"-W", pick(in, {"0,0", "0,1", "64,65536", "1,100", "100,100",
                                                 "0,2147483647", "2147483647,2147483647"})});
        break;
    case 16:
        args.insert(args.end(), {"-M", number(in, 0, 4)});
        break;
    case 17:
        args.insert(args.end(), {"-p", pick(in, patterns)});
        break;
    case 18:
        args.insert(args.end(), {"-t", pick(in, {"0", "0.001", "0.1", "1", "10", "1e100"})});
        break;
    case 19:
        args.insert(args.end(), {"-G", number(in, -40, 5) + "," + number(in, -10, 5)});
        break;
    case 20: {
        std::string costs = number(in, -10, 10);
        const int more    = in.ConsumeBool() ? 15 : in.ConsumeIntegralInRange<int>(0, 3);
        for (int k = 0; k < more; ++k)
            costs += "," + number(in, -10, 10);
        args.insert(args.end(), {"-C", costs});
        break;
    }
    case 21:
        args.insert(args.end(), {"-L", pick(in, {"0.2,0.05", "1e-9,1e-9", "1e9,1e9", "0.5,0.1"})});
        break;
    default:
        args.insert(args.end(), {"-o", "results.txt"});
        break;
    }
}

std::string dir;
std::string report_base;

[[noreturn]] void child_exit(int status) {
    fuzz::child_coverage_save();
    _exit(status);
}

[[noreturn]] void child(std::vector<std::string>& args) {
    // libFuzzer's own handlers are inherited: give the child the plain ones back, so that an
    // abort or the alarm shows as a signal to the parent (the sanitizers keep theirs).
    for (int sig : {SIGABRT, SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ})
        signal(sig, SIG_DFL);
    const char* verbose = std::getenv("VEDO_FUZZ_VERBOSE");
    const int sink      = verbose && *verbose ? -1 : open("/dev/null", O_WRONLY);
    if (sink >= 0) {
        dup2(sink, 1);
        dup2(sink, 2);
        close(sink);
    }
    __sanitizer_set_report_path(report_base.c_str());
    if (chdir(dir.c_str()) != 0) _exit(2);
    alarm(CHILD_SECONDS);
    gv_exit_hook        = child_exit;
    std::string program = "vedo";
    std::vector<char*> argv{program.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = run_vedo(static_cast<int>(argv.size()) - 1, argv.data());
    std::fflush(nullptr);
    child_exit(status);
}

void show(const std::string& text) {
    if (write(2, text.data(), text.size()) < 0) {
        // nothing more can be said
    }
}

std::string command_line(const std::vector<std::string>& args) {
    std::string line = "vedo fuzz: vedo";
    for (const std::string& a : args)
        line += " " + (a.size() > 60 ? a.substr(0, 60) + "..." : a);
    return line + " (in " + dir + ")\n";
}

// Shows the sanitizer report of the child (written next to the inputs) and the command line.
void show_child_report(pid_t pid, const std::vector<std::string>& args) {
    const std::string path = report_base + "." + std::to_string(pid);
    std::ifstream in(path);
    std::stringstream report;
    report << in.rdbuf();
    show(report.str() + command_line(args));
    std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dir         = fuzz::private_dir();
    report_base = dir + "/report";
    fuzz::child_coverage_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
    FuzzedDataProvider in(bytes, n);
    generator g{in.ConsumeIntegral<uint64_t>()};

    letter_mix mix;
    mix.lowercase_pct = in.ConsumeIntegralInRange<int>(0, 100);
    mix.ambiguity_pct =
        in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<int>(0, 100) : 0;
    mix.repeat_pct = in.ConsumeIntegralInRange<int>(0, 100);

    std::vector<std::string> first;
    const int nbchunks1 = in.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < nbchunks1; ++i)
        first.push_back(random_letters(g, in.ConsumeIntegralInRange<int>(0, MAX_CHUNK), mix));

    fasta_layout layout;
    layout.width       = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int>(1, 120);
    layout.crlf        = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    layout.final_end   = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    const bool leading = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    fuzz::write_file(dir + "/a.fa", fasta_text(g, first, layout, leading));

    const bool two_files = in.ConsumeBool();
    if (two_files) {
        const int substitutions = in.ConsumeIntegralInRange<int>(0, 400);
        const int indels        = in.ConsumeIntegralInRange<int>(0, 100);
        std::vector<std::string> second;
        for (int i = in.ConsumeIntegralInRange<int>(1, 3); i > 0; --i) {
            std::string s;
            for (int part = in.ConsumeIntegralInRange<int>(0, 3); part > 0; --part) {
                const std::string& src = first[static_cast<size_t>(g.below(nbchunks1))];
                const int from         = g.below(static_cast<int>(src.size()));
                std::string piece =
                    src.substr(static_cast<size_t>(from), static_cast<size_t>(g.below(MAX_CHUNK)));
                if (g.below(2)) {
                    std::string rc(piece.rbegin(), piece.rend());
                    for (char& c : rc)
                        c = complement(c);
                    piece = rc;
                }
                s +=
                    random_letters(g, g.below(100), mix) + mutated(g, piece, substitutions, indels);
            }
            if (s.empty()) s = random_letters(g, in.ConsumeIntegralInRange<int>(0, 300), mix);
            second.push_back(s);
        }
        fuzz::write_file(dir + "/b.fa", fasta_text(g, second, layout, false));
    }

    std::vector<std::string> args;
    for (int k = in.ConsumeIntegralInRange<int>(0, 8); k > 0; --k)
        add_option(in, nbchunks1, args);
    args.push_back("a.fa");
    if (two_files) args.push_back("b.fa");

    const char* verbose = std::getenv("VEDO_FUZZ_VERBOSE");
    if (verbose && *verbose) show(command_line(args));
    std::fflush(nullptr);
    fuzz::child_coverage_reset();
    const pid_t pid = fork();
    if (pid < 0) fuzz::fail("fork failed");
    if (pid == 0) child(args);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) fuzz::fail("waitpid failed");
    }
    fuzz::child_coverage_fold();
    if (WIFSIGNALED(st)) {
        show_child_report(pid, args);
        if (WTERMSIG(st) == SIGALRM) fuzz::fail("the run did not end within %d s", CHILD_SECONDS);
        fuzz::fail("the run was killed by signal %d", WTERMSIG(st));
    }
    const int status = WEXITSTATUS(st);
    if (status == 0 || status == 1) return 0;
    show_child_report(pid, args);
    if (status == SANITIZER_STATUS) fuzz::fail("the run ended with a sanitizer report");
    fuzz::fail("the run ended with status %d", status);
}
