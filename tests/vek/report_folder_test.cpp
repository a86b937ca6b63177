// Publishing a report set, stopped at each of its steps: killed, interrupted,
// or failing. The folder always holds one whole set, and nothing of the
// stopped run survives the next one (an interrupted or failing run leaves
// nothing at all).
#include "kiv/render/report_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using kiv::render::ReportFile;
using kiv::render::ReportFolder;
using Files = std::vector<ReportFile>;
using Set = std::map<std::string, std::string>;

// The earlier set already in the folder before each run: four files, one of them under plots/. No
// name and content pair is shared with kNew, so any file left from either run shows up in
// read_set.
const Files kEarlier = {{"results.json", "{\"run\": 1}"},
                        {"listing.txt", "listing 1\n"},
                        {"log.txt", "log 1\n"},
                        {"plots/001-a.svg", "<svg>1a</svg>"}};
// Six files, so a complete publish reports 6 + 4 = 10 steps. It adds report.html and uses
// different plot names than kEarlier, so a mix of the two sets can never equal either one.
const Files kNew = {{"results.json", "{\"run\": 2}"},
                    {"listing.txt", "listing 2\n"},
                    {"report.html", "<html>2</html>"},
                    {"log.txt", "log 2\n"},
                    {"plots/001-b.svg", "<svg>2b</svg>"},
                    {"plots/002-b.svg", "<svg>2c</svg>"}};

// Names are keys, so the comparison ignores order. If a name appears twice, the later content
// wins.
Set as_set(const Files& files) {
    Set s;
    for (const ReportFile& f : files) s[f.name] = f.content;
    return s;
}

// Keys are paths relative to dir, such as "plots/001-a.svg", so they match the names in a Files
// list. Only regular files count, so an empty plots folder does not show up.
Set read_set(const fs::path& dir) {
    Set set;
    // symlink_status looks at the entry itself without following a link. A missing folder reads as
    // the empty set.
    if (!fs::exists(fs::symlink_status(dir))) return set;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        set[fs::relative(e.path(), dir).string()] = kivtest::read_file(e.path());
    }
    return set;
}

// Entries beside `out` other than the folder and its lock file.
std::vector<std::string> beside(const fs::path& out) {
    // The lock is named after the folder, for example ".out.kiv-lock" for "out". Any temporary or
    // displaced folder that a publish leaves next to out lands in the list, so an empty result
    // means nothing is left over.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.parent_path())) {
        const std::string n = e.path().filename().string();
        if (n != out.filename().string() && n != "." + out.filename().string() + ".kiv-lock") names.push_back(n);
    }
    return names;
}

// Each case gets its own temporary parent, so checks on leftovers never see another case's
// entries.
fs::path fresh_dir() { return kivtest::make_temp_dir("kivfolder"); }

// Publishes without a step callback, as a normal run does.
void publish(const fs::path& out, const Files& files) { ReportFolder(out).publish(files); }

// The steps of one publishing, in order.
std::vector<std::string> publishing_steps() {
    // Runs one uninterrupted publish of kNew over kEarlier in a throwaway folder. The recorded
    // step names serve as failure labels and locate "exchanged".
    const fs::path dir = fresh_dir();
    publish(dir / "out", kEarlier);
    std::vector<std::string> steps;
    ReportFolder(dir / "out").publish(kNew, [&](const char* s) { steps.push_back(s); });
    fs::remove_all(dir);
    return steps;
}

// Publishes kNew over kEarlier (or into no folder) in a child process that
// runs `stop` at step `n`; returns the child's wait status.
int publish_stopped_at(const fs::path& out, size_t n, void (*stop)()) {
    // The child counts callback calls from zero and runs stop on call n. If stop returns,
    // publishing carries on. _exit skips atexit handlers and static destructors, so the forked
    // copy of the test process does not report or tear down test state.
    const pid_t pid = fork();
    if (pid == 0) {
        size_t at = 0;
        ReportFolder(out).publish(kNew, [&](const char*) {
            if (at++ == n) stop();
        });
        _exit(0);
    }
    int rc = 0;
    // rc is the raw wait status, decoded by WIFSIGNALED and WTERMSIG.
    waitpid(pid, &rc, 0);
    return rc;
}

TEST(ReportFolderPublish, KilledAtEachStepLeavesOneWholeSetAndTheNextRunCleansUp) {
    const std::vector<std::string> steps = publishing_steps();
    // find yields steps.size() when the name is absent, which the next assertion rejects.
    const size_t exchanged = size_t(std::find(steps.begin(), steps.end(), "exchanged") - steps.begin());
    ASSERT_LT(exchanged, steps.size());
    // In the order the message names, "exchanged" is index 8. Kills at 0 to 7 then expect the
    // earlier state, and kills at 8 and 9 expect kNew.
    ASSERT_EQ(steps.size(), kNew.size() + 4) << "created, a file each, complete, exchanged, removed";
    for (const bool first_run : {false, true}) {
        for (size_t n = 0; n < steps.size(); ++n) {
            const fs::path dir = fresh_dir();
            const fs::path out = dir / "out";
            if (!first_run) publish(out, kEarlier);
            // SIGKILL cannot be caught, so publish gets no chance to tidy up. Only what is already
            // on disk decides the outcome.
            const int rc = publish_stopped_at(out, n, [] { raise(SIGKILL); });
            ASSERT_TRUE(WIFSIGNALED(rc) && WTERMSIG(rc) == SIGKILL) << steps[n];
            const Set before = n < exchanged ? (first_run ? Set{} : as_set(kEarlier)) : as_set(kNew);
            EXPECT_EQ(read_set(out), before) << "killed at " << steps[n] << (first_run ? " (first run)" : "");
            // On a first run, an empty folder would also read as an empty set, so the folder's
            // absence is checked separately.
            if (n < exchanged && first_run) {
                EXPECT_FALSE(fs::exists(out));
            }

            // The following run must finish the stopped one's leftovers: temporary folders and any
            // displaced earlier folder.
            publish(out, kEarlier);  // the next run
            EXPECT_EQ(read_set(out), as_set(kEarlier));
            EXPECT_EQ(beside(out), std::vector<std::string>{}) << "after killed at " << steps[n];
            fs::remove_all(dir);
        }
    }
}

// These signals can be caught, so publish is expected to finish or undo its work and then
// re-raise, all without a following run.
TEST(ReportFolderPublish, InterruptedAtEachStepLeavesNothingOfItsOwn) {
    const std::vector<std::string> steps = publishing_steps();
    const size_t exchanged = size_t(std::find(steps.begin(), steps.end(), "exchanged") - steps.begin());
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (size_t n = 0; n < steps.size(); ++n) {
            const fs::path dir = fresh_dir();
            const fs::path out = dir / "out";
            publish(out, kEarlier);
            // The lambda must capture nothing to convert to void (*)(), so the signal is passed
            // through a static. It is set before fork, so the child's copy holds it.
            static int g_sig;
            g_sig = sig;
            const int rc = publish_stopped_at(out, n, [] { raise(g_sig); });
            // The signal still ends the process, once the folder is in order.
            ASSERT_TRUE(WIFSIGNALED(rc) && WTERMSIG(rc) == sig) << strsignal(sig) << " at " << steps[n];
            // Before the exchange nothing is published; once it began, it is finished.
            EXPECT_EQ(read_set(out), n < exchanged ? as_set(kEarlier) : as_set(kNew))
                << strsignal(sig) << " at " << steps[n];
            EXPECT_EQ(beside(out), std::vector<std::string>{}) << strsignal(sig) << " at " << steps[n];
            fs::remove_all(dir);
        }
    }
}

// The throw leaves publish in the same process; no fork is needed. The loop stops before
// "exchanged", so only failures while the new set is still unexchanged are covered.
TEST(ReportFolderPublish, AFailureBeforeTheExchangeKeepsTheEarlierSet) {
    const std::vector<std::string> steps = publishing_steps();
    for (size_t n = 0; steps[n] != "exchanged"; ++n) {
        const fs::path dir = fresh_dir();
        const fs::path out = dir / "out";
        publish(out, kEarlier);
        size_t at = 0;
        EXPECT_THROW(ReportFolder(out).publish(kNew,
                                               [&](const char*) {
                                                   if (at++ == n) throw std::runtime_error("disk full");
                                               }),
                     std::runtime_error);
        EXPECT_EQ(read_set(out), as_set(kEarlier)) << steps[n];
        EXPECT_EQ(beside(out), std::vector<std::string>{}) << steps[n];
        fs::remove_all(dir);
    }
}

// The five names are a parent escape, a nested escape, an empty name, a trailing slash, and a
// subfolder other than plots. Each must throw runtime_error.
TEST(ReportFolderPublish, NamesThatLeaveTheFolderAreRefused) {
    const fs::path dir = fresh_dir();
    for (const char* name : {"../escape.txt", "plots/../../escape.svg", "", "plots/", "a/b.txt"})
        EXPECT_THROW(ReportFolder(dir / "out").publish({{name, "x"}}), std::runtime_error) << name;
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    // beside excludes out itself, so this checks only that nothing else appeared next to it.
    EXPECT_EQ(beside(dir / "out"), std::vector<std::string>{});
    fs::remove_all(dir);
}

TEST(ReportFolderPublish, TheFolderKeepsThePermissionsOfTheOneItReplaces) {
    const fs::path dir = fresh_dir();
    const fs::path out = dir / "out";
    // With umask 022, a new folder created with mode 0777 ends up 0755. The old mask is restored
    // at the end because EXPECT failures do not return early.
    const mode_t mask = umask(022);
    publish(out, kEarlier);
    EXPECT_EQ(fs::status(out).permissions(), fs::perms(0755)) << "a new folder: the usual permissions";
    // After the folder is narrowed to 0750, the replacement must copy that mode rather than get
    // 0755 from the umask.
    fs::permissions(out, fs::perms(0750));
    publish(out, kNew);
    EXPECT_EQ(fs::status(out).permissions(), fs::perms(0750));
    umask(mask);
    fs::remove_all(dir);
}

TEST(ReportFolderPublish, TheFolderIsNamedByItsOwnName) {
    // "out/", "out/." and "sub/../out" name the same folder as "out".
    const fs::path dir = fresh_dir();
    fs::create_directory(dir / "sub");
    // Each spelling starts with a slash and is joined to dir by string concatenation. With
    // operator/, an absolute right side would replace dir.
    for (const std::string given : {"/out/", "/out/.", "/sub/../out"}) {
        publish(dir.string() + given, kNew);
        EXPECT_EQ(read_set(dir / "out"), as_set(kNew)) << given;
        // Restores kEarlier, so every spelling replaces an existing folder.
        publish(dir / "out", kEarlier);
    }
    // The "/sub/../out" spelling must not displace or remove sub.
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    fs::remove_all(dir);
}

}  // namespace
