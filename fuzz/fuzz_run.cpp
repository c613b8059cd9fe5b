// Fuzzing whole runs: the input picks a small pair of FASTA texts and a set of options from
// their accepted ranges, and the search runs on them in this process, as the program would run
// it: the command line is read, then a search context is made, searched, and its results,
// parameters and statistics are written (to /dev/null), and the context is destroyed.
//
// The texts are made from a seeded generator so that a few input bytes describe a few kilobases:
// random letters (mostly A/C/G/T, with lowercase stretches, ambiguity codes and low-complexity
// repeats as the input asks), a second file made of mutated copies of the first (substitutions,
// indels, reverse complements) so that real alignments are found, and assorted headers, line
// widths and line ends. A failure must be a run_error of status 1 with its text; anything else
// (a crash, a sanitizer report, another exception, a leak, a descriptor left open, a message
// written to stderr instead of the log) is a fault. The sizes are bounded (three chunks of at
// most 1500 letters in the first file, the second made of at most nine pieces of them), so a run
// lasting beyond libFuzzer's -timeout is a hang. Warnings and progress go to no stream at all or
// to /dev/null, as the input asks.
#include "cli/cli.h"
#include "core/errors.h"
#include "fuzz_support.h"
#include "output/output.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int MAX_CHUNK = 1500;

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

std::string dir;  // the private directory, where the two files are written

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
        args.insert(args.end(), {"-o", dir + "/results.txt"});  // not opened: results go to out
        break;
    }
}

void show(const std::string& text) {
    if (write(2, text.data(), text.size()) < 0) {
        // nothing more can be said
    }
}

std::string command_text(const std::vector<std::string>& args) {
    std::string line = "vedo fuzz: vedo";
    for (const std::string& a : args)
        line += " " + (a.size() > 60 ? a.substr(0, 60) + "..." : a);
    return line + "\n";
}

// The run of the program on args, with log for its warnings and progress; results, reports and
// the help screen of a refusal go to out. A failure must be a run_error of status 1 whose text
// ends a line. Returns the results as written (or the refusal's text), for comparison.
std::string run_program(const std::vector<std::string>& args, std::FILE* log, std::FILE* out) {
    std::vector<const char*> argv{"vedo"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    command_line cl;
    cl.log = log;
    std::string results;
    try {
        if (parse_command_line(static_cast<int>(argv.size()) - 1, argv.data(), cl) !=
            cli_action::run)
            fuzz::fail("a generated command line asked for help or the version");
        check_output_file(cl);
        std::unique_ptr<search_context> ctx = make_search(search_input_of(cl), log);
        run_search(*ctx);
        char* buffer          = nullptr;
        size_t size           = 0;
        std::FILE* const text = open_memstream(&buffer, &size);
        if (text == nullptr) fuzz::fail("no memory stream for the results");
        display_MA_list(*ctx, ctx->result_head, text);
        std::fclose(text);
        results.assign(buffer, size);
        std::free(buffer);
        std::fwrite(results.data(), 1, results.size(), out);
        if (close_result_stream(out, false, nullptr, log) != 0)
            fuzz::fail("writing the results to /dev/null failed");
        ctx->time = static_cast<long>(std::time(nullptr)) - ctx->time;
        print_parameters(*ctx, out);
        print_statistics(*ctx, out);
    } catch (const run_error& e) {
        if (e.status != 1 || e.text.empty() || e.text.back() != '\n') {
            show(command_text(args));
            fuzz::fail("the run failed with status %d and the text \"%.300s\"", e.status,
                       e.text.c_str());
        }
        if (e.with_usage) print_usage(cl.opt, out);
        results = e.text;
    }
    return results;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::watch_stderr();
    dir = fuzz::private_dir();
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
    args.push_back(dir + "/a.fa");
    if (two_files) args.push_back(dir + "/b.fa");

    std::FILE* const out = fuzz::program_messages();
    std::FILE* const log = in.ConsumeBool() ? out : nullptr;
    if (fuzz::verbose()) show(command_text(args));
    const fuzz::process_watch watch;
    const std::string results = run_program(args, log, out);
    // A pool of workers gives the same results as the default layout.
    if (in.ConsumeBool()) {
        std::vector<std::string> pooled = args;
        pooled.insert(pooled.end(), {"--threads", number(in, 1, 4)});
        // And so does a second sequence walked in pieces at once.
        if (in.ConsumeBool()) pooled.insert(pooled.end(), {"--piece-length", number(in, 50, 3000)});
        if (run_program(pooled, nullptr, out) != results) {
            show(command_text(pooled));
            fuzz::fail("--threads changed the results");
        }
    }
    watch.check("the run");
    return 0;
}
