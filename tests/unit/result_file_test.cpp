// The outputs of a run are put in place together or not at all: when one of them cannot be, the
// targets already replaced get their earlier contents back and nothing of the run is left.
#include "run/result_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every name of dir but . and .., sorted.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct CommitCase {
    const char* label;
    std::vector<bool> existed;  // per output: whether its target holds an earlier file
    int lost_temp;              // the output whose temporary file disappears; -1: none
    bool catch_signals;
};

void PrintTo(const CommitCase& c, std::ostream* os) {
    *os << c.label;
}

class Commit : public ::testing::TestWithParam<CommitCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vedo-commit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& name : listing(dir_))
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_P(Commit, AllOrNone) {
    const CommitCase& c = GetParam();
    const size_t n      = c.existed.size();
    std::vector<std::string> targets;
    for (size_t i = 0; i < n; ++i) {
        targets.push_back(dir_ + "/out" + std::to_string(i));
        if (c.existed[i]) std::ofstream(targets[i]) << "earlier " << i << "\n";
    }
    const std::vector<std::string> before = listing(dir_);

    std::vector<result_file> files;
    for (size_t i = 0; i < n; ++i)
        files.push_back(open_result_file(targets[i].c_str(), c.catch_signals));
    std::vector<result_file*> all;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_FALSE(files[i].temp.empty()) << targets[i];
        std::fprintf(files[i].stream, "new %zu\n", i);
        all.push_back(&files[i]);
    }
    if (c.lost_temp >= 0) {
        ASSERT_EQ(unlink(files[static_cast<size_t>(c.lost_temp)].temp.c_str()), 0);
    }

    char* log_text   = nullptr;
    size_t log_size  = 0;
    std::FILE* log   = open_memstream(&log_text, &log_size);
    const int status = commit_result_files(all, log);
    std::fclose(log);
    const std::string said(log_text, log_size);
    std::free(log_text);

    if (c.lost_temp < 0) {
        EXPECT_EQ(status, 0) << said;
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(slurp(targets[i]), "new " + std::to_string(i) + "\n");
        std::vector<std::string> names;
        for (size_t i = 0; i < n; ++i)
            names.push_back("out" + std::to_string(i));
        EXPECT_EQ(listing(dir_), names);
        return;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("* Error : cannot write results to \"" + targets[c.lost_temp] + "\""),
              std::string::npos)
        << said;
    for (size_t i = 0; i < n; ++i) {
        if (c.existed[i]) {
            EXPECT_EQ(slurp(targets[i]), "earlier " + std::to_string(i) + "\n") << i;
        } else {
            EXPECT_FALSE(exists(targets[i])) << i;
        }
    }
    EXPECT_EQ(listing(dir_), before);  // no temporary file, no kept copy
}

const CommitCase k_commits[] = {
    {"three_replaced", {true, true, true}, -1, true},
    {"three_new", {false, false, false}, -1, false},
    {"first_fails", {true, true, true}, 0, true},
    {"middle_fails_after_one_replaced", {true, true, true}, 1, true},
    {"last_fails_after_two_replaced", {true, true, true}, 2, false},
    {"new_files_are_removed_again", {false, true, false}, 2, true},
    {"single_output_that_fails", {true}, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Commit, ::testing::ValuesIn(k_commits),
                         [](const auto& i) { return std::string(i.param.label); });

// A hard link to an earlier file, the way the earlier one is kept while the others are put in
// place, never outlives the commit, and the other name of that file keeps its contents.
TEST_F(Commit, OtherNamesOfTheEarlierFileKeepItsContents) {
    const std::string a = dir_ + "/a", b = dir_ + "/b", other = dir_ + "/other";
    std::ofstream(a) << "earlier a\n";
    std::ofstream(b) << "earlier b\n";
    ASSERT_EQ(link(a.c_str(), other.c_str()), 0);
    result_file fa = open_result_file(a.c_str(), false);
    result_file fb = open_result_file(b.c_str(), false);
    std::fputs("new a\n", fa.stream);
    std::fputs("new b\n", fb.stream);
    result_file* const both[] = {&fa, &fb};
    ASSERT_EQ(commit_result_files(both, nullptr), 0);
    EXPECT_EQ(slurp(a), "new a\n");
    EXPECT_EQ(slurp(other), "earlier a\n");
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"a", "b", "other"}));
}

}  // namespace
