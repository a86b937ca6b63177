// Whole runs of kiv against its report folder: a set is published whole or
// not at all, whatever kills, signals, concurrent runs or planted links do;
// the folder is checked before anything is computed; a reader that goes
// away loses the listing but not the report; --quiet never hides an error.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/run_helpers.h"

namespace {

namespace fs = std::filesystem;
using Set = std::map<std::string, std::string>;  // file name in the folder -> its bytes

const char* const kStudyA =
    "region,agegrp,deaths,pyears\n"
    "North,1,4,2000\nNorth,2,12,3000\nNorth,3,30,1500\n"
    "South,1,9,3000\nSouth,2,10,2000\nSouth,3,20,1000\n";
const char* const kStudyB =
    "region,agegrp,deaths,pyears\n"
    "North,1,5,2100\nNorth,2,14,2900\nNorth,3,31,1600\n"
    "South,1,8,3100\nSouth,2,11,2050\nSouth,3,22,1100\n";
const char* const kReference = "agegrp,stdpop\n1,10000\n2,30000\n3,5000\n";

std::string program(const std::string& title, const std::string& data, const std::string& before = "") {
    return before + "title '" + title + "';\nproc velmora data=" + data +
           " refdata=ref method=direct plots=all;\n   population group=region event=deaths total=pyears;\n"
           "   reference total=stdpop;\n   strata agegrp;\nrun;\n";
}

// Every file under `dir`, by its name relative to `dir`; anything that is not
// a regular file or folder is recorded as such.
Set read_set(const fs::path& dir) {
    Set set;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir))) return set;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
        const auto st = it->symlink_status();
        const std::string name = fs::relative(it->path(), dir).string();
        if (fs::is_regular_file(st)) set[name] = clitest::read_file(it->path());
        else if (!fs::is_directory(st)) set[name] = "<not a file>";
    }
    return set;
}

// The names whose files differ between two sets ("" when they are equal);
// a set can be big, so a failure shows names, not contents.
std::string differences(const Set& got, const Set& want) {
    std::string d;
    for (const auto& [name, content] : got)
        if (!want.count(name)) d += " +" + name;
        else if (want.at(name) != content) d += " ~" + name;
    for (const auto& [name, content] : want)
        if (!got.count(name)) d += " -" + name;
    return d;
}

// The log without the note a run writes while it waits for the lock.
Set without_wait_note(Set set) {
    std::string& log = set["log.txt"];
    std::string kept;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(at, end - at);
        if (line.find("is in use by another run") == std::string::npos) kept += line;
        at = end;
    }
    log = kept;
    return set;
}

// Names of temporaries beside the report folder `out` or inside it.
std::vector<std::string> temporaries(const fs::path& out) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(out.parent_path())) {
        const std::string n = e.path().filename().string();
        if (n.find(".kiv-tmp-") != std::string::npos) found.push_back(n);
    }
    if (fs::is_directory(fs::symlink_status(out)))
        for (const auto& e : fs::directory_iterator(out)) {
            const std::string n = e.path().filename().string();
            if (n.find(".tmp") != std::string::npos) found.push_back("out/" + n);
        }
    return found;
}

// Starts kiv with `args`; standard output and error go to the files given
// (standard output closed when `out_file` is empty); `before_exec` runs in
// the child.
pid_t spawn_kiv(const std::vector<std::string>& args, const fs::path& out_file, const fs::path& err_file,
                const std::function<void()>& before_exec = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (out_file.empty()) {
        close(1);
    } else {
        const int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        close(o);
    }
    const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    close(e);
    if (before_exec) before_exec();
    std::vector<char*> argv{const_cast<char*>(KIV_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KIV_EXE, argv.data());
    _exit(127);
}

// The exit status of a finished child, or 128 + the signal that ended it.
int wait_status(pid_t pid) {
    int rc = 0;
    waitpid(pid, &rc, 0);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

// A folder with two programs whose reports differ in every file.
class ReportFolderRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = clitest::temp_dir();
        clitest::write_file(dir_ / "studya.csv", kStudyA);
        clitest::write_file(dir_ / "studyb.csv", kStudyB);
        clitest::write_file(dir_ / "ref.csv", kReference);
        clitest::write_file(dir_ / "a.kiv", program("Run A", "studya"));
        clitest::write_file(dir_ / "b.kiv", program("Run B", "studyb", "\n\n"));
        out_ = dir_ / "out";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> args(const char* prog, const fs::path& out, const std::string& extra = "") const {
        std::vector<std::string> a{(dir_ / prog).string(), "--out", out.string()};
        if (!extra.empty()) a.push_back(extra);
        return a;
    }
    int run(const char* prog, const fs::path& out, const std::string& extra = "") const {
        return wait_status(spawn_kiv(args(prog, out, extra), dir_ / "stdout.txt", dir_ / "stderr.txt"));
    }
    // The sets a whole run of A and of B publish.
    void reference_sets() {
        ASSERT_EQ(run("a.kiv", dir_ / "refa"), 0) << log();
        ASSERT_EQ(run("b.kiv", dir_ / "refb"), 0) << log();
        set_a_ = read_set(dir_ / "refa");
        set_b_ = read_set(dir_ / "refb");
        ASSERT_TRUE(set_a_.count("plots/step1-rate.svg"));
        for (const auto& [name, content] : set_a_) ASSERT_NE(set_b_[name], content) << name << " tells A from B";
    }
    std::string log() const { return clitest::read_file(dir_ / "stderr.txt"); }
    bool is_a_or_b(const Set& s) const { return s == set_a_ || s == set_b_; }

    fs::path dir_, out_;
    Set set_a_, set_b_;
};

// Runs that write over an earlier report are killed (SIGKILL) or interrupted
// (SIGTERM, SIGINT) at random moments: after each, the folder holds the whole
// set of one run; an interrupted run leaves no temporary; the next run removes
// what a killed one left.
TEST_F(ReportFolderRun, KilledOrInterruptedAtRandomMomentsLeavesOneWholeSet) {
    reference_sets();
    ASSERT_EQ(run("a.kiv", out_), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run("b.kiv", out_), 0);
    const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(20261213);
    std::uniform_int_distribution<long> moment(0, long(run_time.count() * 13 / 10));
    const int signals[] = {SIGKILL, SIGKILL, SIGTERM, SIGINT};
    int published = 0;
    Set last = set_b_;
    for (int i = 0; i < 40 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5); ++i) {
        const int sig = signals[i % 4];
        const pid_t pid = spawn_kiv(args(i % 2 ? "b.kiv" : "a.kiv", out_), "/dev/null", "/dev/null");
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(pid, sig);
        const int status = wait_status(pid);
        const Set now = read_set(out_);
        ASSERT_TRUE(is_a_or_b(now)) << "run " << i << ", signal " << sig << ", status " << status << "; against A:"
                                    << differences(now, set_a_) << "; against B:" << differences(now, set_b_);
        // An interrupted run leaves nothing of its own (a killed one before it may have).
        if (sig != SIGKILL) {
            for (const std::string& t : temporaries(out_)) {
                EXPECT_EQ(t.find(".kiv-tmp-" + std::to_string(pid) + "-"), std::string::npos) << "run " << i << ": " << t;
            }
        }
        published += now != last;
        last = now;
    }
    ASSERT_EQ(run("a.kiv", out_), 0) << log();
    EXPECT_EQ(differences(read_set(out_), set_a_), "");
    EXPECT_EQ(temporaries(out_), std::vector<std::string>{}) << "nothing survives the next run";
    std::printf("%d of the runs published before the signal\n", published);
}

// Runs started together on one folder wait for each other: each publishes a
// whole set, the last one's stays.
TEST_F(ReportFolderRun, ConcurrentRunsEachPublishAWholeSet) {
    reference_sets();
    for (int round = 0; round < 3; ++round) {
        const pid_t a = spawn_kiv(args("a.kiv", out_), "/dev/null", dir_ / "a.err");
        const pid_t b = spawn_kiv(args("b.kiv", out_), "/dev/null", dir_ / "b.err");
        ASSERT_EQ(wait_status(a), 0) << clitest::read_file(dir_ / "a.err");
        ASSERT_EQ(wait_status(b), 0) << clitest::read_file(dir_ / "b.err");
        const Set now = without_wait_note(read_set(out_));
        EXPECT_TRUE(is_a_or_b(now)) << "round " << round << "; against A:" << differences(now, set_a_)
                                    << "; against B:" << differences(now, set_b_);
        EXPECT_EQ(temporaries(out_), std::vector<std::string>{});
    }
}

// While another holds the lock, a run waits, says so, and touches nothing.
TEST_F(ReportFolderRun, ARunWaitsForTheLockAndSaysSo) {
    reference_sets();
    const int lock = open((dir_ / ".out.kiv-lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const pid_t pid = spawn_kiv(args("a.kiv", out_), "/dev/null", dir_ / "stderr.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int rc = 0;
    EXPECT_EQ(waitpid(pid, &rc, WNOHANG), 0) << "still waiting";
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_NE(log().find("NOTE: The report folder " + out_.string() + " is in use by another run; waiting"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("step at line"), std::string::npos) << "nothing computed while waiting";
    close(lock);
    EXPECT_EQ(wait_status(pid), 0) << log();
    EXPECT_EQ(differences(without_wait_note(read_set(out_)), set_a_), "");
}

// A run that could publish only half of its set before (a file of the earlier
// set that cannot be replaced) now replaces the folder whole.
TEST_F(ReportFolderRun, AnUnreplaceableFileInTheEarlierSetLeavesNoMix) {
    reference_sets();
    ASSERT_EQ(run("a.kiv", out_), 0);
    fs::remove(out_ / "listing.txt");
    clitest::write_file(out_ / "listing.txt" / "occupied", "x");
    EXPECT_EQ(run("b.kiv", out_), 0) << log();
    EXPECT_EQ(differences(read_set(out_), set_b_), "");
    EXPECT_EQ(temporaries(out_), std::vector<std::string>{});
}

// Symbolic links planted at the names earlier versions used for temporaries,
// and beside the folder, are never followed: their targets stay as they were,
// and the links are removed with the earlier set.
TEST_F(ReportFolderRun, PlantedLinksAreNeverFollowed) {
    reference_sets();
    ASSERT_EQ(run("a.kiv", out_), 0);
    clitest::write_file(dir_ / "victim" / "precious.txt", "precious\n");
    const fs::path victim = dir_ / "victim" / "precious.txt";
    const auto plant = [&] {
        const std::string pid = std::to_string(getpid());
        for (const char* name : {"results.json", "listing.txt", "report.html", "log.txt"})
            symlink(victim.c_str(), (out_ / (std::string(name) + ".tmp-" + pid)).c_str());
        symlink((dir_ / "victim").c_str(), (out_ / ("plots.tmp-" + pid)).c_str());
        symlink((dir_ / "victim").c_str(), (out_ / ("plots.old.tmp-" + pid)).c_str());
        symlink((dir_ / "victim").c_str(), (dir_ / ".out.kiv-tmp-1-AAAAAA").c_str());
    };
    const pid_t pid = spawn_kiv(args("b.kiv", out_), dir_ / "stdout.txt", dir_ / "stderr.txt", plant);
    EXPECT_EQ(wait_status(pid), 0) << log();
    EXPECT_EQ(read_set(dir_ / "victim"), (Set{{"precious.txt", "precious\n"}}));
    EXPECT_EQ(differences(read_set(out_), set_b_), "");
    EXPECT_EQ(temporaries(out_), std::vector<std::string>{});
}

// What killed runs left, inside the folder (earlier versions) or beside it,
// is removed by the next run.
TEST_F(ReportFolderRun, TemporariesOfKilledRunsAreRemovedByTheNextRun) {
    reference_sets();
    ASSERT_EQ(run("a.kiv", out_), 0);
    for (const char* name : {"out/results.json.tmp-4242", "out/plots.tmp-4242/001-StrataRatePlot.svg",
                             "out/plots.old.tmp-4242/001-StrataRatePlot.svg", "out/.log.txt.tmp",
                             ".out.kiv-tmp-4242-Xy12Zq/results.json", ".out.kiv-tmp-4243-old/plots/001-a.svg"})
        clitest::write_file(dir_ / name, "left by a killed run");
    EXPECT_EQ(run("b.kiv", out_), 0) << log();
    EXPECT_EQ(differences(read_set(out_), set_b_), "");
    EXPECT_EQ(temporaries(out_), std::vector<std::string>{});
}

// A report that cannot be written after computing: the earlier set stays,
// no temporary is left, and the error shows even with --quiet.
TEST_F(ReportFolderRun, AFailedPublishKeepsTheEarlierSetAndSaysSoEvenWhenQuiet) {
    reference_sets();
    ASSERT_EQ(run("a.kiv", out_), 0);
    // Files may not grow past one kilobyte; results.json is larger.
    const std::string cmd = "trap '' XFSZ; ulimit -f 2; exec " + std::string(KIV_EXE) + " " + (dir_ / "b.kiv").string() +
                            " --out " + out_.string() + " --quiet 2>" + (dir_ / "stderr.txt").string();
    const int rc = std::system(("sh -c \"" + cmd + "\"").c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 2) << log();
    EXPECT_NE(log().find("ERROR: The report folder could not be written: cannot write "), std::string::npos) << log();
    EXPECT_EQ(differences(read_set(out_), set_a_), "");
    EXPECT_EQ(temporaries(out_), std::vector<std::string>{});
}

// A reader that goes away, or a closed standard output: the run goes on, says
// the listing was lost, ends with status 1, and the report is whole.
TEST_F(ReportFolderRun, ALostListingIsReportedAndTheReportStillWritten) {
    reference_sets();
    struct Case {
        const char* name;
        bool closed;  // standard output closed, else a pipe nobody reads
        const char* reason;
    };
    for (const Case& c : {Case{"reader gone", false, "Broken pipe"}, Case{"closed", true, "Bad file descriptor"}}) {
        fs::remove_all(out_);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        close(pipe_fds[0]);
        const auto to_pipe = [&] {
            dup2(pipe_fds[1], 1);
            close(pipe_fds[1]);
        };
        const pid_t pid =
            spawn_kiv(args("a.kiv", out_), c.closed ? fs::path() : "/dev/null", dir_ / "stderr.txt",
                      c.closed ? std::function<void()>() : to_pipe);
        close(pipe_fds[1]);
        EXPECT_EQ(wait_status(pid), 1) << c.name << "\n" << log();
        const std::string warning = std::string("WARNING: The listing could not be written to standard output (") +
                                    c.reason + "); it is in the report folder as listing.txt.";
        EXPECT_NE(log().find(warning), std::string::npos) << c.name << "\n" << log();
        Set got = read_set(out_);
        EXPECT_NE(got["log.txt"].find(warning), std::string::npos) << c.name;
        got["log.txt"] = set_a_["log.txt"];
        EXPECT_EQ(differences(got, set_a_), "") << c.name;
    }
}

// --out is checked before anything is computed: a folder kiv cannot use is
// one ERROR line (also with --quiet), status 3, and the folder untouched.
// The program would fail if it ran (no data set), so a second ERROR would show.
TEST(ReportFolderCheck, AnUnusableFolderStopsTheRunBeforeItComputes) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // makes the folder in a run's folder; returns --out
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a file",
         [](const fs::path& d) {
             clitest::write_file(d / "out", "a file\n");
             return d / "out";
         },
         " is not a folder."},
        {"a symbolic link",
         [](const fs::path& d) {
             clitest::write_file(d / "real" / "results.json", "{}");
             fs::create_directory_symlink(d / "real", d / "out");
             return d / "out";
         },
         " is a symbolic link: kiv replaces the report folder as a whole and does not write through a link"},
        {"a folder of other files",
         [](const fs::path& d) {
             clitest::write_file(d / "out" / "results.json", "{}");
             clitest::write_file(d / "out" / "notes.txt", "mine\n");
             return d / "out";
         },
         " holds notes.txt, which is not part of a report"},
        {"below a file",
         [](const fs::path& d) {
             clitest::write_file(d / "file", "x");
             return d / "file" / "out";
         },
         " cannot be created: "},
        {"not writable", [](const fs::path&) { return fs::path("/sys/kiv-out"); }, " cannot be "},
    };
    for (const Case& c : cases) {
        const fs::path dir = clitest::temp_dir();
        const fs::path out = c.make(dir);
        clitest::write_file(dir / "prog.kiv", "proc velmora data=nosuch method=direct;\n  population event=d total=t;\nrun;\n");
        const Set before = read_set(dir);
        const int status = wait_status(spawn_kiv({(dir / "prog.kiv").string(), "--quiet", "--out", out.string()},
                                                 dir / "stdout.txt", dir / "stderr.txt"));
        const std::string log = clitest::read_file(dir / "stderr.txt");
        EXPECT_EQ(status, 3) << c.name << "\n" << log;
        const std::string expected = "ERROR: The report folder " + out.string() + c.message;
        EXPECT_EQ(log.compare(0, expected.size(), expected), 0) << c.name << "\n" << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << ": one line\n" << log;
        Set after = read_set(dir);
        for (const char* run_file : {"stdout.txt", "stderr.txt"}) after.erase(run_file);
        EXPECT_EQ(after, before) << c.name;
        fs::remove_all(dir);
    }
}

// --quiet hides the log but not the errors of a run that cannot start.
TEST(ReportFolderCheck, QuietStillShowsErrors) {
    const auto parse = clitest::run_kiv("proc velmora;\nrun;\n  frobnicate x;\n", "--quiet");
    EXPECT_EQ(parse.status, 3);
    EXPECT_NE(parse.log.find("ERROR: "), std::string::npos) << parse.log;
    const auto module = clitest::run_kiv("proc velmora;\nrun;\n", "--quiet --module /nonexistent/libvelmora.so");
    EXPECT_EQ(module.status, 3);
    EXPECT_NE(module.log.find("ERROR: The procedure module"), std::string::npos) << module.log;
    const auto step = clitest::run_kiv("proc velmora data=nosuch method=direct;\n  population event=d total=t;\nrun;\n",
                                       "--quiet");
    EXPECT_EQ(step.status, 2);
    EXPECT_NE(step.log.find("ERROR: "), std::string::npos) << step.log;
    EXPECT_EQ(step.log.find("NOTE: "), std::string::npos) << step.log;
    EXPECT_TRUE(fs::is_regular_file(step.dir / "out" / "results.json")) << "a failed run publishes its own report";
}

}  // namespace
