// A BY group too big for the group cache is kept in a file of the spill
// folder for its second reading. Reading it back must give what reading the
// data again gives; an error in the middle of such a group is reported as
// without it; and no file is left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "abi/records.h"
#include "kiv/data/dataset.h"
#include "kiv/data/error.h"
#include "tests/support/files.h"

using namespace kiv::data;
using kivtest::TempDir;

namespace {

size_t open_files() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.path().empty() ? 0 : 1;
    return n;
}

size_t entries(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.path().empty() ? 0 : 1;
    return n;
}

// The spill files of `folder` this process holds open (they have no name:
// their links end in " (deleted)"), by their numbers, with their file names.
std::map<int, std::string> spill_fds(const std::string& folder) {
    std::map<int, std::string> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(folder + "/.kiv-spill-", 0) == 0) fds[std::stoi(e.path().filename())] = target;
    }
    return fds;
}

// Groups g = 1..3 of 400, 5 and 300 rows; x and the text t vary by row.
// `bad`, when given, is a line put after the 200th row of group 1.
std::string data(const std::string& bad = "") {
    std::string csv = "g,x,t\n";
    for (int g = 1; g <= 3; ++g)
        for (int i = 0; i < (g == 1 ? 400 : g == 2 ? 5 : 300); ++i) {
            if (g == 1 && i == 200) csv += bad;
            csv += std::to_string(g) + "," + std::to_string(i * 0.5 + g) + ",t" + std::to_string(i % 17) + "\n";
        }
    return csv;
}

struct Reader {
    double x = 0;
    char t[8] = {};
    std::unique_ptr<DataSet> ds;

    // cache: bytes of the group cache (0: off); spill: the spill folder.
    Reader(const std::string& path, size_t cache, const std::string& spill) {
        ds = DataSet::open(path, "WORK.T");
        ds->set_by({{1, false}}, false);
        ds->set_group_cache(cache);
        ds->set_spill_folder(spill);
        BindingSet& b = ds->open_binding(2);
        b.bind(2, &x, 8, kBindNumeric);
        b.bind(3, t, sizeof t, kBindFormatted);
        b.close();
    }
    // Every group read `times` times: "group: x t, x t, ...", and whether
    // any reading after the first was a replay.
    std::string read(int times, bool* replayed = nullptr) {
        std::string out;
        while (ds->next_group() > 0)
            for (int k = 0; k < times; ++k) {
                if (k) ds->rewind_group();
                out += "\n" + ds->by_line() + ":";
                while (ds->next_row()) {
                    if (k && replayed) *replayed |= ds->replaying();
                    ds->fetch();
                    out += std::to_string(x) + " " + std::string(t, sizeof t) + ",";
                }
            }
        return out;
    }
};

}  // namespace

TEST(Spill, ABigGroupReadBackGivesWhatReadingTheDataAgainGives) {
    TempDir dir, spill;
    const std::string path = dir.write("t.csv", data());
    const std::string expected = Reader(path, 0, "").read(3);
    // The cache holds 3 rows of 16 bytes: groups 1 and 3 are spilled, in
    // pieces of 3 rows; the read-ahead reads group 2 neither way.
    for (int ahead : {0, 2}) {
        DataSet::set_read_ahead(ahead);
        Reader r(path, 48, spill.path());
        bool replayed = false;
        EXPECT_EQ(r.read(3, &replayed), expected) << "read-ahead " << ahead;
        EXPECT_TRUE(replayed);
        EXPECT_EQ(entries(spill.path()), 0u);
        DataSet::set_read_ahead(1);
    }
    // Without a spill folder, or with one that cannot be written, a big
    // group is read from the data again (the read-ahead reads it again on
    // its thread, so its readings are always replays).
    const std::string twice = Reader(path, 0, "").read(2);
    for (int ahead : {0, 2}) {
        DataSet::set_read_ahead(ahead);
        for (const std::string& folder : {std::string(), spill.path() + "/missing"}) {
            Reader r(path, 48, folder);
            bool replayed = false;
            EXPECT_EQ(r.read(2, &replayed), twice) << folder << " read-ahead " << ahead;
            if (ahead == 0) {
                EXPECT_FALSE(replayed) << folder;
            }
        }
    }
    DataSet::set_read_ahead(1);
}

// With the read-ahead, a group handed over in pieces is spilled while it is
// read, and its second reading comes from the spill, not from the data: a
// value changed in the spill (found through this process's open files) is
// what the second reading delivers. The spill is closed at the next group.
TEST(Spill, TheReadAheadsSecondReadingComesFromTheSpill) {
    TempDir dir, spill;
    const std::string path = dir.write("t.csv", data());
    DataSet::set_read_ahead(2);
    Reader r(path, 48, spill.path());
    std::vector<double> first;
    ASSERT_EQ(r.ds->next_group(), 1);
    while (r.ds->next_row()) {
        r.ds->fetch();
        first.push_back(r.x);
    }
    ASSERT_EQ(first.size(), 400u);
    // The read-ahead may have gone on into groups 2 and 3, which have spills
    // of their own; the first row of each is written to its spill only when
    // that group is reached, over what is planted here.
    const std::map<int, std::string> fds = spill_fds(spill.path());
    ASSERT_GE(fds.size(), 1u);
    const double planted = -12345.5;  // the first row's x (its first bound value)
    for (const auto& [fd, name] : fds) ASSERT_EQ(::pwrite(fd, &planted, sizeof planted, 0), ssize_t(sizeof planted));
    r.ds->rewind_group();
    std::vector<double> again;
    while (r.ds->next_row()) {
        r.ds->fetch();
        again.push_back(r.x);
    }
    ASSERT_EQ(again.size(), 400u);
    EXPECT_EQ(again[0], planted);
    again[0] = first[0];
    EXPECT_EQ(again, first);
    ASSERT_EQ(r.ds->next_group(), 1);
    EXPECT_EQ(r.ds->by_line(), "g=2");
    // Group 1's spill is closed (groups 2 and 3 may have theirs).
    size_t still_open = 0;
    for (const auto& [fd, name] : spill_fds(spill.path()))
        for (const auto& [fd1, name1] : fds) still_open += name == name1;
    EXPECT_LT(still_open, fds.size());
    EXPECT_EQ(entries(spill.path()), 0u);
    DataSet::set_read_ahead(1);
}

// When the procedure falls behind, the read-ahead does not wait for it
// inside a big group: it writes the pieces to the group's spill and goes on,
// and the procedure reads them from there. Here the procedure pauses after
// the first row of each group: what it reads, and the error of a bad row in
// the middle of group 1, are those of reading the data here.
TEST(Spill, PiecesTheReadAheadWroteToTheSpillWhileTheProcedureWasBehind) {
    TempDir dir, spill;
    for (const std::string& bad : {std::string(), std::string("0,1,x\n")}) {
        const std::string path = dir.write("t.csv", data(bad));
        auto read = [&](int ahead, const std::string& folder) {
            DataSet::set_read_ahead(ahead);
            Reader r(path, ahead ? 48 : 0, folder);
            DataSet::set_read_ahead(1);
            std::string out;
            try {
                while (r.ds->next_group() > 0)
                    for (int pass = 0; pass < 2; ++pass) {
                        if (pass) r.ds->rewind_group();
                        out += "\n" + r.ds->by_line() + ":";
                        for (int64_t i = 0; r.ds->next_row(); ++i) {
                            if (i == 1 && ahead) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                            r.ds->fetch();
                            out += std::to_string(r.x) + " " + std::string(r.t, sizeof r.t) + ",";
                        }
                    }
            } catch (const DataError& e) {
                out += std::string("\nerror: ") + e.what();
            }
            return out;
        };
        EXPECT_EQ(read(2, spill.path()), read(0, "")) << "bad row: " << bad;
        EXPECT_EQ(entries(spill.path()), 0u);
    }
}

TEST(Spill, BindingsChangedInTheMiddleOfAReadBackGroupReadOnFromTheData) {
    TempDir dir, spill;
    const std::string path = dir.write("t.csv", data());
    Reader r(path, 48, spill.path());
    ASSERT_EQ(r.ds->next_group(), 1);
    while (r.ds->next_row()) r.ds->fetch();
    r.ds->rewind_group();
    std::vector<double> seen;
    for (int i = 0; i < 10 && r.ds->next_row(); ++i) {
        r.ds->fetch();
        seen.push_back(r.x);
    }
    EXPECT_TRUE(r.ds->replaying());
    double other = 0;
    BindingSet& b = r.ds->open_binding(1);
    b.bind(2, &other, 8, kBindNumeric);
    b.close();
    while (r.ds->next_row()) {
        r.ds->fetch();
        EXPECT_EQ(other, r.x);
        seen.push_back(r.x);
    }
    ASSERT_EQ(seen.size(), 400u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i * 0.5 + 1) << i;
}

TEST(Spill, AnErrorInTheMiddleOfASpilledGroupIsReportedAsWithoutItAndLeavesNothing) {
    TempDir dir, spill;
    const size_t files_before = open_files();
    // In the middle of group 1, already spilled: a row out of order (a row
    // of another shape is found when the data set is opened).
    for (const std::string& bad : {std::string("0,1,x\n"), std::string("-1,1,\"y\nz\"\n")}) {
        const std::string path = dir.write("t.csv", data(bad));
        std::string expected;
        try {
            Reader(path, 0, "").read(2);
        } catch (const DataError& e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty()) << bad;
        {
            Reader r(path, 48, spill.path());
            try {
                r.read(2);
                ADD_FAILURE() << "no error for " << bad;
            } catch (const DataError& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
            EXPECT_EQ(entries(spill.path()), 0u);
            r.ds->restart();  // the spill is closed
            EXPECT_EQ(open_files(), files_before + 1) << "the data set's own file only";
        }
        EXPECT_EQ(open_files(), files_before);
    }
}
