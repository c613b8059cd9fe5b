// The results file of -o: a failed, interrupted or concurrent run never loses or splices it, a
// successful one replaces it whole (through links, keeping its mode), and devices and FIFOs are
// written directly. Every run is the real binary; the target is checked byte for byte.
#include "e2e_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool k_sanitized = true;  // these reserve far more address space than any limit
#else
constexpr bool k_sanitized = false;
#endif

const std::string k_earlier = "earlier results\nof another run\n";

std::string genome_a() {
    return source_file("examples/genome_a.fa");
}
std::string genome_b() {
    return source_file("examples/genome_b.fa");
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// How a child run is set up besides its arguments.
struct Launch {
    std::string cwd;               // empty: the test's
    mode_t umask_value     = 022;  // the umask of the run
    rlim_t file_size_limit = 0;    // RLIMIT_FSIZE in bytes (0: none), SIGXFSZ ignored
    rlim_t address_limit   = 0;    // RLIMIT_AS in bytes (0: none)
    uid_t uid              = 0;    // run as this user and group when switch_user is set
    gid_t gid              = 0;
    bool switch_user       = false;
    std::vector<int> ignored;  // signals the run starts with ignored
    std::string tmpdir;        // TMPDIR of the run (empty: the test's)
    // In a mount namespace of its own, bind_source is mounted over bind_target (status 125 when
    // that cannot be done here).
    std::string bind_source, bind_target;
};

Launch with_address_limit(rlim_t bytes) {
    Launch how;
    how.address_limit = bytes;
    return how;
}
Launch with_file_size_limit(rlim_t bytes) {
    Launch how;
    how.file_size_limit = bytes;
    return how;
}

struct Child {
    pid_t pid = -1;
    std::string out_path, err_path;
};

// Starts the binary with standard output and error in files of dir. SIGINT, SIGTERM and SIGHUP
// start with their default action whatever the test runner had (a background job ignores
// SIGINT, which the run would then keep ignoring).
Child start(const std::vector<std::string>& args, const std::string& dir, const Launch& how = {}) {
    static int serial = 0;
    Child c;
    const std::string base = dir + "/.run" + std::to_string(serial++);
    c.out_path             = base + ".out";
    c.err_path             = base + ".err";
    std::string binary     = VEDO_BINARY;
    std::vector<std::string> copy(args);
    std::vector<char*> argv{binary.data()};
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    c.pid = fork();
    if (c.pid != 0) return c;
    // The child: only async-signal-safe calls until exec.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : how.ignored)
        signal(s, SIG_IGN);
    const int out = open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    umask(how.umask_value);
    if (how.file_size_limit != 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit lim = {how.file_size_limit, how.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (how.address_limit != 0) {
        const struct rlimit lim = {how.address_limit, how.address_limit};
        setrlimit(RLIMIT_AS, &lim);
    }
    if (!how.bind_source.empty() &&
        (unshare(CLONE_NEWNS) != 0 ||
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         mount(how.bind_source.c_str(), how.bind_target.c_str(), nullptr, MS_BIND, nullptr) != 0))
        _exit(125);
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
    if (!how.tmpdir.empty() && setenv("TMPDIR", how.tmpdir.c_str(), 1) != 0) _exit(126);
    if (how.switch_user &&
        (setgroups(0, nullptr) != 0 || setgid(how.gid) != 0 || setuid(how.uid) != 0))
        _exit(126);
    execv(binary.c_str(), argv.data());
    _exit(127);
}

// Waits for the child: its streams and its status (128 + signal when a signal ended it).
RunResult finish(const Child& c) {
    RunResult r{"", "", -1};
    int st = 0;
    if (waitpid(c.pid, &st, 0) == c.pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(c.out_path);
    r.err = slurp(c.err_path);
    std::remove(c.out_path.c_str());
    std::remove(c.err_path.c_str());
    return r;
}

RunResult run(const std::vector<std::string>& args, const std::string& dir,
              const Launch& how = {}) {
    return finish(start(args, dir, how));
}

// The names of dir that look like a temporary results file.
std::vector<std::string> temp_files(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.find(".vedo-") != std::string::npos) found.push_back(name);
        }
        closedir(d);
    }
    return found;
}

// Whether the child still runs (it is not reaped).
bool running(const Child& c) {
    siginfo_t info;
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Waits until dir holds a temporary file while the child runs: false when the run ended first or
// nothing appeared within a minute.
bool wait_for_temp_file(const Child& c, const std::string& dir) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && running(c)) {
        if (!temp_files(dir).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool is_temp_name_of(const std::string& name, const std::string& target_base) {
    const std::string prefix = "." + target_base + ".vedo-";
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0;
}

// A fresh directory per test, readable by everyone (some runs are made as another user).
class OutputFile : public ::testing::Test {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/vedo-output-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);
    }
    void TearDown() override {
        // Some cases take the write permission away: give it back before removing.
        const std::string cmd = "chmod -R u+rwx '" + dir_ + "' && rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << bytes;
        chmod(p.c_str(), mode);
        return p;
    }
    std::string subdir(const std::string& name, mode_t mode = 0755) {
        const std::string p = path(name);
        mkdir(p.c_str(), mode);
        chmod(p.c_str(), mode);
        return p;
    }
    // What the run prints on standard output without -o.
    std::string expected_output(const std::vector<std::string>& args) {
        const RunResult r = run(args, dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
        return r.out;
    }

  protected:
    std::string dir_;
};

std::vector<std::string> with_output(std::vector<std::string> args, const std::string& out) {
    args.push_back("-o");
    args.push_back(out);
    return args;
}

// ---------------------------------------------------------------------------------------------
// A run that fails after its command line was accepted leaves the earlier file as it was.

struct FailureCase {
    const char* label;
    std::function<std::vector<std::string>(OutputFile&)> args;
    const char* err_part;
    Launch how;
    bool needs_unsanitized;  // an address-space limit
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class Failure : public OutputFile, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, LeavesTheEarlierFileAsItWas) {
    const FailureCase& c = GetParam();
    if (c.needs_unsanitized && k_sanitized) GTEST_SKIP() << "address-space limit under sanitizer";
    const std::string out = write("results.txt", k_earlier, 0640);
    ASSERT_EQ(symlink("results.txt", path("link").c_str()), 0);
    // Named directly, then through a link to it.
    for (const std::string& o : {out, path("link")}) {
        const RunResult r = run(with_output(c.args(*this), o), dir_, c.how);
        EXPECT_EQ(r.status, 1) << o << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(slurp(out), k_earlier) << o;
        EXPECT_EQ(mode_of(out), 0640u) << o;
        EXPECT_EQ(temp_files(dir_), std::vector<std::string>{}) << o;
    }
}

const FailureCase k_failures[] = {
    {"bad_header",
     [](OutputFile& t) { return std::vector<std::string>{t.write("bad.fa", "  >a\nACGT\n")}; },
     "invalid header char '>' on line 1, column 3",
     {},
     false},
    {"empty_fasta",
     [](OutputFile& t) { return std::vector<std::string>{t.write("empty.fa", "")}; },
     "* Error : empty file",
     {},
     false},
    {"empty_second_fasta",
     [](OutputFile& t) {
         return std::vector<std::string>{genome_a(), t.write("empty.fa", "")};
     },
     "* Error : empty file",
     {},
     false},
    // The composition of the run leaves the scoring without a positive lambda.
    {"lambda_cannot_be_computed",
     [](OutputFile&) {
         return std::vector<std::string>{genome_a(), "-C", "5,-1,-1"};
     },
     "Lambda value cannot be computed",
     {},
     false},
    {"selected_chunk_out_of_range",
     [](OutputFile&) {
         return std::vector<std::string>{genome_a(), genome_b(), "-S", "5"};
     },
     "selected fastachunk does not exist",
     {},
     false},
    {"selected_chunk_too_short",
     [](OutputFile&) {
         return std::vector<std::string>{source_file("tests/fixtures/short_chunk.fa"), "-S", "2"};
     },
     "too small to be indexed",
     {},
     false},
    {"directory_as_input",
     [](OutputFile& t) {
         return std::vector<std::string>{t.subdir("input"), genome_b()};
     },
     "unable to open",
     {},
     false},
    // The index and scan tables of a 17 Mb first sequence do not fit in the address space
    // allowed (those of a small chunk follow the chunk, whatever the seed weight).
    {"allocation_failure",
     [](OutputFile& t) {
         std::string fasta = ">long\n";
         for (int line = 0; line < (17 << 20) / 64; ++line)
             fasta += "ACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCA\n";
         return std::vector<std::string>{t.write("long.fa", fasta), genome_b()};
     },
     "Allocation Error", with_address_limit(rlim_t{512} << 20), true},
    // The results do not fit: the error comes when they are written, at the very end.
    {"results_larger_than_the_file_size_limit",
     [](OutputFile&) {
         return std::vector<std::string>{genome_a(), genome_b()};
     },
     "cannot write results to", with_file_size_limit(4096), false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Failure, ::testing::ValuesIn(k_failures),
                         [](const auto& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------------------------------------
// A signal in the middle of a run: the earlier file is untouched and the temporary file gone;
// after SIGKILL, which nothing can catch, only the temporary file may remain.

struct SignalCase {
    const char* label;
    int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.label;
}

class Interrupted : public OutputFile, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Interrupted, LeavesTheEarlierFileAsItWas) {
    REQUIRE_DATA();
    const int sig         = GetParam().sig;
    const std::string out = write("results.txt", k_earlier, 0640);
    // A self comparison of a megabase: several seconds of searching.
    const Child c = start({data_path("Celegans_ce_1Mb.fa"), "-d", "0", "-o", out}, dir_);
    // Wait for the temporary file, then a little more, into the search itself.
    EXPECT_TRUE(wait_for_temp_file(c, dir_)) << "no temporary file beside the target";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int st = 0;
    ASSERT_EQ(waitpid(c.pid, &st, WNOHANG), 0) << "the run ended before the signal";
    const std::vector<std::string> during = temp_files(dir_);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(is_temp_name_of(during[0], "results.txt")) << during[0];
    kill(c.pid, sig);
    const RunResult r = finish(c);
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_EQ(slurp(out), k_earlier);
    EXPECT_EQ(mode_of(out), 0640u);
    if (sig == SIGKILL) {
        EXPECT_EQ(temp_files(dir_), during);
        return;
    }
    EXPECT_EQ(temp_files(dir_), std::vector<std::string>{});
}

const SignalCase k_signals[] = {
    {"sigterm", SIGTERM},
    {"sigint", SIGINT},
    {"sighup", SIGHUP},
    {"sigkill", SIGKILL},
};

INSTANTIATE_TEST_SUITE_P(Cases, Interrupted, ::testing::ValuesIn(k_signals),
                         [](const auto& i) { return std::string(i.param.label); });

// A signal ignored when the run starts (nohup, a background job of a shell) stays ignored: the
// run goes on and completes.
TEST_F(OutputFile, IgnoredSignalStaysIgnored) {
    REQUIRE_DATA();
    const std::vector<std::string> args = {data_path("Hpylori_26695_Eslice.fa"),
                                           data_path("Hpylori_J99_Eslice.fa"), "-d", "2"};
    const std::string want              = expected_output(args);
    const std::string out               = write("results.txt", k_earlier);
    Launch how;
    how.ignored   = {SIGTERM, SIGHUP};
    const Child c = start(with_output(args, out), dir_, how);
    // Signals all along the run, once its temporary file exists.
    int signalled = 0;
    while (running(c)) {
        if (!temp_files(dir_).empty()) {
            kill(c.pid, SIGTERM);
            kill(c.pid, SIGHUP);
            ++signalled;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(signalled, 0) << "the run ended before it could be signalled";
    const RunResult r = finish(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out), want);
    EXPECT_EQ(temp_files(dir_), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// A successful run replaces the file, wherever -o points, with the bytes standard output gets.

struct TargetCase {
    const char* label;
    // Prepares the directory; returns the -o argument and sets the file that must hold the
    // results (the target of links).
    std::function<std::string(OutputFile&, std::string& holder)> prepare;
    mode_t mode;           // of the holder afterwards
    bool relative_to_dir;  // the run starts in the test directory
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.label;
}

class Target : public OutputFile, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(Target, SuccessfulRunReplacesTheFile) {
    const TargetCase& c                 = GetParam();
    const std::vector<std::string> args = {genome_a(), genome_b(), "-d", "2"};
    const std::string want              = expected_output(args);
    std::string holder;
    const std::string o = c.prepare(*this, holder);
    struct stat before;
    const bool existed = stat(holder.c_str(), &before) == 0;
    // Links are followed, not replaced: remember what each link of the directory says.
    std::vector<std::pair<std::string, std::string>> links;
    for (const char* name : {"link", "link2"}) {
        char buf[4096];
        const ssize_t n = readlink(path(name).c_str(), buf, sizeof buf);
        if (n > 0) links.emplace_back(name, std::string(buf, static_cast<size_t>(n)));
    }
    Launch how;
    how.umask_value = 027;
    if (c.relative_to_dir) how.cwd = dir_;
    const RunResult r = run(with_output(args, o), dir_, how);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(slurp(holder), want);
    struct stat st;
    ASSERT_EQ(lstat(holder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Replaced whole by the file the run wrote, not rewritten in place.
    if (existed) {
        EXPECT_NE(st.st_ino, before.st_ino);
    }
    for (const auto& [name, text] : links) {
        char buf[4096];
        const ssize_t n = readlink(path(name).c_str(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), text) << name;
    }
    for (const std::string& d : {dir_, path("sub")})
        EXPECT_EQ(temp_files(d), std::vector<std::string>{}) << d;
}

const TargetCase k_targets[] = {
    {"existing_file_keeps_its_mode",
     [](OutputFile& t, std::string& holder) {
         return holder = t.write("results.txt", k_earlier, 0640);
     },
     0640, false},
    {"unusual_mode_kept",
     [](OutputFile& t, std::string& holder) {
         return holder = t.write("results.txt", k_earlier, 0604);
     },
     0604, false},
    {"new_file_gets_0666_less_the_umask",
     [](OutputFile& t, std::string& holder) { return holder = t.path("new.txt"); }, 0640, false},
    {"name_without_a_directory",
     [](OutputFile& t, std::string& holder) {
         holder = t.write("results.txt", k_earlier, 0600);
         return std::string("results.txt");
     },
     0600, true},
    {"symbolic_link_to_a_file_elsewhere",
     [](OutputFile& t, std::string& holder) {
         t.subdir("sub");
         holder = t.write("sub/real.txt", k_earlier, 0640);
         symlink(holder.c_str(), t.path("link").c_str());
         return t.path("link");
     },
     0640, false},
    {"chain_of_relative_links",
     [](OutputFile& t, std::string& holder) {
         t.subdir("sub");
         holder = t.write("sub/real.txt", k_earlier, 0660);
         symlink("sub/real.txt", t.path("link2").c_str());
         symlink("link2", t.path("link").c_str());
         return t.path("link");
     },
     0660, false},
    {"dangling_link_creates_the_file_it_names",
     [](OutputFile& t, std::string& holder) {
         t.subdir("sub");
         holder = t.path("sub/later.txt");
         symlink("sub/later.txt", t.path("link").c_str());
         return t.path("link");
     },
     0640, false},
    {"longest_file_name",
     [](OutputFile& t, std::string& holder) {
         return holder = t.write(std::string(251, 'n') + ".txt", k_earlier, 0644);
     },
     0644, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Target, ::testing::ValuesIn(k_targets),
                         [](const auto& i) { return std::string(i.param.label); });

// Rename replaces a name: another hard link to the earlier file keeps the earlier contents.
TEST_F(OutputFile, HardLinkKeepsTheEarlierContents) {
    const std::vector<std::string> args = {genome_a(), genome_b(), "-d", "0"};
    const std::string want              = expected_output(args);
    const std::string out               = write("results.txt", k_earlier);
    ASSERT_EQ(link(out.c_str(), path("other_name.txt").c_str()), 0);
    const RunResult r = run(with_output(args, out), dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out), want);
    EXPECT_EQ(slurp(path("other_name.txt")), k_earlier);
}

// A file mounted over a name cannot be renamed over: the results are copied into it.
TEST_F(OutputFile, FileMountedOverItsNameGetsTheResults) {
    const std::vector<std::string> args = {genome_a(), genome_b(), "-d", "0"};
    const std::string want              = expected_output(args);
    const std::string mounted           = write("mounted.txt", k_earlier);
    const std::string out               = write("results.txt", "the name mounted over\n");
    Launch how;
    how.bind_source   = mounted;
    how.bind_target   = out;
    const RunResult r = run(with_output(args, out), dir_, how);
    if (r.status == 125) GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(mounted), want);
    EXPECT_EQ(slurp(out), "the name mounted over\n");
    EXPECT_EQ(temp_files(dir_), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// What is not a regular file is written directly and stays what it was.

TEST_F(OutputFile, DevNullIsWrittenDirectly) {
    symlink("/dev/null", path("link").c_str());
    for (const std::string& o : {std::string("/dev/null"), path("link")}) {
        const RunResult r = run({genome_a(), genome_b(), "-o", o}, dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
        EXPECT_EQ(temp_files("/dev"), std::vector<std::string>{});
        EXPECT_EQ(temp_files(dir_), std::vector<std::string>{});
    }
}

TEST_F(OutputFile, FifoIsWrittenDirectly) {
    const std::vector<std::string> args = {genome_a(), genome_b(), "-d", "2"};
    const std::string want              = expected_output(args);
    const std::string fifo              = path("results.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The test holds a writer of its own until the run has ended, so that the reader sees the
    // end of the data only then, whatever the run did with the FIFO.
    const int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rfd, 0);
    const int wfd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(wfd, 0);
    fcntl(rfd, F_SETFL, fcntl(rfd, F_GETFL) & ~O_NONBLOCK);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(rfd, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    const RunResult r = run(with_output(args, fifo), dir_);
    close(wfd);
    reader.join();
    close(rfd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, want);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(temp_files(dir_), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Two runs writing the same file at once: each completes, the file is one whole result.

TEST_F(OutputFile, ConcurrentRunsLeaveOneCompleteResult) {
    REQUIRE_DATA();
    const std::vector<std::string> one = {data_path("Hpylori_26695_Eslice.fa"),
                                          data_path("Hpylori_J99_Eslice.fa"), "-d", "2"};
    std::vector<std::string> two       = one;
    two[3]                             = "1";
    const std::string want_one         = expected_output(one);
    const std::string want_two         = expected_output(two);
    ASSERT_NE(want_one.size(), want_two.size());
    const std::string out = write("results.txt", k_earlier);
    for (int round = 0; round < 3; ++round) {
        const Child a      = start(with_output(one, out), dir_);
        const Child b      = start(with_output(two, out), dir_);
        const RunResult ra = finish(a);
        const RunResult rb = finish(b);
        EXPECT_EQ(ra.status, 0) << ra.err;
        EXPECT_EQ(rb.status, 0) << rb.err;
        const std::string got = slurp(out);
        EXPECT_TRUE(got == want_one || got == want_two)
            << "round " << round << ": " << got.size() << " bytes, neither " << want_one.size()
            << " nor " << want_two.size();
        EXPECT_EQ(temp_files(dir_), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------------------------
// Permissions: a rename must not let a run write what opening the file would have refused, nor
// refuse what opening it would have allowed. Runs as root are made as "nobody" here.

struct PermissionCase {
    const char* label;
    // Prepares the directory for a run as uid; returns the -o argument.
    std::function<std::string(OutputFile&, uid_t uid)> prepare;
    bool succeeds;
    bool needs_other_owner;  // the file belongs to another user than the run's
};

void PrintTo(const PermissionCase& c, std::ostream* os) {
    *os << c.label;
}

class Permission : public OutputFile, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(Permission, AsOpeningTheFileWould) {
    const PermissionCase& c = GetParam();
    Launch how;
    if (geteuid() == 0) {
        how.switch_user = true;
        how.uid         = 65534;
        how.gid         = 65534;
    } else if (c.needs_other_owner) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    const uid_t runner                  = how.switch_user ? how.uid : geteuid();
    const std::vector<std::string> args = {genome_a(), genome_b(), "-d", "0"};
    const std::string want              = expected_output(args);
    const std::string o                 = c.prepare(*this, runner);
    struct stat before;
    const bool existed = stat(o.c_str(), &before) == 0;
    const RunResult r  = run(with_output(args, o), dir_, how);
    ASSERT_NE(r.status, 126) << "could not start the run as user " << runner;
    const std::string dir = o.substr(0, o.rfind('/'));
    EXPECT_EQ(temp_files(dir), std::vector<std::string>{});
    if (!c.succeeds) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(
            r.err.rfind("** ERROR:\n  Can't create file \"" + o + "\": Permission denied\n", 0), 0u)
            << r.err;
        if (existed) {
            EXPECT_EQ(slurp(o), k_earlier);
        }
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(o), want);
    struct stat after;
    ASSERT_EQ(stat(o.c_str(), &after), 0);
    if (existed) {
        EXPECT_EQ(after.st_ino, before.st_ino) << "written in place, as opening it would";
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
}

const PermissionCase k_permissions[] = {
    {"file_not_writable_in_a_writable_directory",
     [](OutputFile& t, uid_t uid) {
         const std::string d = t.subdir("d", 0755);
         chown(d.c_str(), uid, static_cast<gid_t>(-1));
         const std::string f = t.write("d/results.txt", k_earlier, 0444);
         chown(f.c_str(), uid, static_cast<gid_t>(-1));
         return f;
     },
     false, false},
    {"missing_file_in_a_directory_not_writable",
     [](OutputFile& t, uid_t) {
         t.subdir("d", 0555);
         return t.path("d/results.txt");
     },
     false, false},
    {"writable_file_in_a_directory_not_writable",
     [](OutputFile& t, uid_t uid) {
         const std::string d = t.subdir("d", 0755);
         const std::string f = t.write("d/results.txt", k_earlier, 0666);
         chown(f.c_str(), uid, static_cast<gid_t>(-1));
         chmod(d.c_str(), 0555);
         return f;
     },
     true, false},
    // As /tmp: anyone may create files, but only the owner may replace one.
    {"writable_file_of_another_user_in_a_sticky_directory",
     [](OutputFile& t, uid_t) {
         t.subdir("d", 01777);
         return t.write("d/results.txt", k_earlier, 0666);
     },
     true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Permission, ::testing::ValuesIn(k_permissions),
                         [](const auto& i) { return std::string(i.param.label); });

// A writable file in a directory where no file can be created is written through a temporary
// file in $TMPDIR and copied into at the end: a run that fails or is interrupted never opens it.
TEST_F(OutputFile, FileInADirectoryNotWritableIsNeverOpenedBeforeTheEnd) {
    REQUIRE_DATA();
    Launch how;
    if (geteuid() == 0) {
        how.switch_user = true;
        how.uid         = 65534;
        how.gid         = 65534;
    }
    how.tmpdir = subdir("tmp", 01777);
    // A gzip stream cut in its middle: the run fails once the file has been read.
    const std::string fasta = write("cut.fa.gz", "");
    ASSERT_EQ(run_bash("gzip -c " + quoted(data_path("Hpylori_J99_Eslice.fa")) +
                       " | head -c 20000 > " + quoted(fasta))
                  .status,
              0);
    const std::string d   = subdir("d", 0755);
    const std::string out = write("d/results.txt", k_earlier, 0666);
    chmod(d.c_str(), 0555);

    RunResult r = run({data_path("MT-human.fa"), fasta, "-o", out}, dir_, how);
    ASSERT_NE(r.status, 126) << "could not start the run as another user";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("truncated gzip stream"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(out), k_earlier);

    const Child c = start({data_path("Celegans_ce_1Mb.fa"), "-d", "0", "-o", out}, dir_, how);
    EXPECT_TRUE(wait_for_temp_file(c, how.tmpdir)) << "no temporary file in TMPDIR";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(c.pid, SIGINT);
    r = finish(c);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(slurp(out), k_earlier);

    for (const std::string& t : {d, how.tmpdir})
        EXPECT_EQ(temp_files(t), std::vector<std::string>{}) << t;
}

// ---------------------------------------------------------------------------------------------
// The outputs of a run (-o, --dotplot, --merge-keys) are put in place together or not at all.

class Outputs : public OutputFile {
  public:
    void SetUp() override {
        OutputFile::SetUp();
        for (const char* name : {"results.txt", "plot.svg", "keys.tsv"})
            files_.push_back(write(name, std::string(k_earlier) + name + "\n"));
    }
    std::vector<std::string> args(const std::string& results) const {
        return {genome_a(),  genome_b(), "-d",           "2",      "-o", results,
                "--dotplot", files_[1],  "--merge-keys", files_[2]};
    }
    void expect_all_earlier() const {
        for (const std::string& f : files_)
            EXPECT_EQ(slurp(f), k_earlier + f.substr(f.rfind('/') + 1) + "\n") << f;
        EXPECT_EQ(temp_files(dir_), std::vector<std::string>{});
    }

  protected:
    std::vector<std::string> files_;
};

TEST_F(Outputs, ResultsThatCannotBeWrittenKeepEveryEarlierOutput) {
    // /dev/full is written directly: its failure comes when the results are flushed.
    const RunResult r = run(args("/dev/full"), dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write results to \"/dev/full\""), std::string::npos) << r.err;
    expect_all_earlier();
}

TEST_F(Outputs, RunThatFailsKeepsEveryEarlierOutput) {
    const std::string bad      = write("bad.fa", "  >a\nACGT\n");
    std::vector<std::string> a = args(files_[0]);
    a[1]                       = bad;
    const RunResult r          = run(a, dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_all_earlier();
}

TEST_F(Outputs, SignalDuringTheRunKeepsEveryEarlierOutput) {
    REQUIRE_DATA();
    std::vector<std::string> a = args(files_[0]);
    a[0]                       = data_path("Celegans_ce_1Mb.fa");
    a.erase(a.begin() + 1);
    const Child c = start(a, dir_);
    EXPECT_TRUE(wait_for_temp_file(c, dir_));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::string> during = temp_files(dir_);
    EXPECT_EQ(during.size(), 3u);
    kill(c.pid, SIGTERM);
    const RunResult r = finish(c);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    expect_all_earlier();
}

TEST_F(Outputs, SuccessfulRunReplacesThemAll) {
    const RunResult r = run(args(files_[0]), dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(files_[0]), expected_output({genome_a(), genome_b(), "-d", "2"}));
    EXPECT_EQ(slurp(files_[1]).rfind("<?xml", 0), 0u);
    EXPECT_NE(slurp(files_[2]), k_earlier + std::string("keys.tsv\n"));
    EXPECT_EQ(temp_files(dir_), std::vector<std::string>{});
}

}  // namespace
