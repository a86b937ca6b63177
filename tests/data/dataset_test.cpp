// Data sets: types, schema formats, bad rows, BY groups, rewind, bindings,
// reference matching and name resolution.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "abi/missing.h"
#include "abi/records.h"
#include "kiv/data/dataset.h"
#include "kiv/data/error.h"
#include "kiv/data/library.h"
#include "tests/support/files.h"

using namespace kiv::data;
using kivtest::TempDir;

namespace {

std::unique_ptr<DataSet> open_text(const TempDir& dir, const std::string& name, const std::string& csv,
                                   const std::string& schema = "") {
    if (!schema.empty()) dir.write(name + ".schema.json", schema);
    return DataSet::open(dir.write(name + ".csv", csv), "WORK." + name);
}

// Every group as "by line: raw values of variable `var`, ..." .
std::vector<std::string> groups(DataSet& ds, const char* var) {
    std::vector<std::string> out;
    int n = ds.find(var);
    while (ds.next_group() > 0) {
        std::string g = ds.by_line() + ":";
        while (ds.next_row()) g += " " + std::string(ds.raw(n));
        out.push_back(g);
    }
    return out;
}

// The message of the DataError that `f` throws.
template <class F>
DataError error_of(F f) {
    try {
        f();
    } catch (const DataError& e) {
        return e;
    }
    ADD_FAILURE() << "no DataError";
    return DataError("", 0, 0, "");
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(DataSet, InfersTypesAndLengths) {
    TempDir dir;
    auto ds = open_text(dir, "t",
                        "num,chr,mixed,empty,miss\n"
                        "1,abc,1,,.\n"
                        "2.5,\"a longer one\",x,,.A\n"
                        "-3,  ,2,,\n");
    ASSERT_EQ(ds->variable_count(), 5);
    EXPECT_EQ(ds->row_count(), 3);
    EXPECT_EQ(ds->variable(1).type, VarType::Numeric);
    EXPECT_EQ(ds->variable(2).type, VarType::Character);
    EXPECT_EQ(ds->variable(2).length, 12);
    EXPECT_EQ(ds->variable(3).type, VarType::Character);  // "x" is not a number
    EXPECT_EQ(ds->variable(3).length, 1);
    EXPECT_EQ(ds->variable(4).type, VarType::Numeric);  // all missing
    EXPECT_EQ(ds->variable(5).type, VarType::Numeric);
    EXPECT_EQ(ds->find("CHR"), 2);
    EXPECT_EQ(ds->find("chr   "), 2);
    EXPECT_EQ(ds->find("nope"), 0);

    KivVarDesc d;
    ASSERT_TRUE(ds->describe(2, &d));
    EXPECT_EQ(std::string(d.name, size_t(d.name_length)), "chr");
    EXPECT_EQ(d.type, 2);
    EXPECT_EQ(d.char_length, 12);
    EXPECT_EQ(d.has_format[0] | d.has_format[1], 0);
    EXPECT_FALSE(ds->describe(6, &d));
}

// The opening scan in parts on threads finds what a scan from the start
// finds, wherever the cuts fall: inside quoted values with line breaks, on
// blank lines, and with bad data in a late part (reported with its line).
TEST(DataSet, ScanInPartsAgreesWithOneScan) {
    TempDir dir;
    std::string csv = "id,text,num,late\r\n";
    for (int i = 0; i < 400; ++i) {
        csv += std::to_string(i) + ",";
        if (i % 7 == 3)
            csv += "\"two\nlines, \"\"quoted\"\"\",";
        else
            csv += "v" + std::to_string(i % 13) + ",";
        csv += std::to_string(i * 0.5) + "," + (i == 371 ? "x" : "1") + (i % 5 == 0 ? "\r\n" : "\n");
        if (i % 50 == 0) csv += "\n";
    }
    const std::string path = dir.write("t.csv", csv);
    auto facts = [&] {
        auto ds = DataSet::open(path, "WORK.T");
        std::string out = std::to_string(ds->row_count());
        for (int k = 1; k <= ds->variable_count(); ++k)
            out += " " + std::to_string(int(ds->variable(k).type)) + "/" + std::to_string(ds->variable(k).length);
        return out;
    };
    auto error = [&] {
        return std::string(error_of([&] { DataSet::open(path, "WORK.T"); }).what());
    };
    DataSet::set_parallel_scan(size_t(1) << 40, 1);
    const std::string whole = facts();
    EXPECT_EQ(whole, "400 1/0 2/19 1/0 2/1");
    const std::string schema_path = dir.write("t.schema.json", R"({"variables": {"late": {"type": "numeric"}}})");
    const std::string whole_error = error();
    EXPECT_TRUE(contains(whole_error, "line 434, column ")) << whole_error;  // row 371
    for (unsigned parts : {2u, 3u, 5u, 8u, 29u}) {
        SCOPED_TRACE(parts);
        DataSet::set_parallel_scan(64, parts);
        EXPECT_EQ(error(), whole_error);
        std::filesystem::remove(schema_path);
        EXPECT_EQ(facts(), whole);
        dir.write("t.schema.json", R"({"variables": {"late": {"type": "numeric"}}})");
    }
    DataSet::set_parallel_scan(size_t(4) << 20, 0);
}

TEST(DataSet, SchemaTypesLabelsAndFormats) {
    TempDir dir;
    auto ds = open_text(dir, "t",
                        "agegrp,code,sex,n\n"
                        "1,7,F,10\n"
                        "2,8,M,.\n"
                        "12,9,X,1234567.5\n",
                        R"({"variables": {
                             "agegrp": {"label": "Age group", "format": {"width": 8,
                                        "values": {"1": "0-4", "2.0": "5-9"}, "other": "older"}},
                             "code": {"type": "character"},
                             "SEX": {"format": {"values": {"F": "Female", "M": "Male"}}},
                             "n": {"type": "numeric", "label": "Count"}}})");
    const Variable& age = ds->variable(1);
    EXPECT_EQ(age.label, "Age group");
    EXPECT_TRUE(age.has_format);
    EXPECT_EQ(age.format_width, 8);
    EXPECT_EQ(ds->variable(2).type, VarType::Character);
    EXPECT_EQ(ds->variable(3).format_width, 6);  // the longest label
    KivVarDesc d;
    ds->describe(1, &d);
    EXPECT_EQ(std::string(d.label, size_t(d.label_length)), "Age group");
    EXPECT_NE(d.has_format[0] | d.has_format[1], 0);
    EXPECT_EQ(d.format_width, 8);

    std::vector<std::string> seen;
    ASSERT_EQ(ds->next_group(), 1);
    while (ds->next_row())
        seen.push_back(ds->formatted(1) + "|" + ds->formatted(2) + "|" + ds->formatted(3) + "|" +
                       ds->formatted(4));
    EXPECT_EQ(seen, (std::vector<std::string>{"0-4|7|Female|10", "5-9|8|Male|.",
                                              "older|9|X|1234567.5"}));
}

TEST(DataSet, BadDataNamesFileLineAndColumn) {
    struct Case { const char* name; std::string csv; std::string schema; long line, column; const char* what; } cases[] = {
        {"too many values", "a,b\n1,2\n3,4,5\n", "", 3, 5, "3 values"},
        {"too few values", "a,b\n1,2\n3\n", "", 3, 2, "1 values"},
        {"too few after quoted line break", "a,b\n\"x\ny\"\n", "", 3, 3, "1 values"},
        {"not a number", "a,b\n1,2\n3,x4\n", R"({"variables": {"b": {"type": "numeric"}}})", 3, 3,
         "\"x4\" of numeric variable b is not a number"},
        {"empty file", "", "", 1, 0, "empty"},
        {"duplicate name", "a,b,A\n", "", 1, 5, "appears twice"},
        {"unterminated quote", "a\n\"x\n", "", 2, 1, "not closed"},
    };
    for (auto& c : cases) {
        TempDir dir;
        DataError e = error_of([&] { open_text(dir, "bad", c.csv, c.schema); });
        EXPECT_TRUE(contains(e.file(), "bad.csv")) << c.name << ": " << e.what();
        EXPECT_EQ(e.line(), c.line) << c.name << ": " << e.what();
        EXPECT_EQ(e.column(), c.column) << c.name << ": " << e.what();
        EXPECT_TRUE(contains(e.what(), c.what)) << c.name << ": " << e.what();
    }
}

TEST(DataSet, SchemaErrors) {
    TempDir dir;
    DataError e = error_of([&] {
        open_text(dir, "s", "a\n1\n", R"({"variables": {"zz": {"label": "x"}}})");
    });
    EXPECT_TRUE(contains(e.file(), "s.schema.json"));
    EXPECT_TRUE(contains(e.what(), "zz"));
    e = error_of([&] { open_text(dir, "s", "a\n1\n", R"({"variables": {"a": {"type": "date"}}})"); });
    EXPECT_TRUE(contains(e.what(), "\"type\""));
    e = error_of([&] { open_text(dir, "s", "a\n1\n", "{not json"); });
    EXPECT_TRUE(contains(e.what(), "not valid JSON"));
    // A number no double holds was an internal error without the file's name.
    e = error_of([&] { open_text(dir, "s", "a\n1\n", R"({"variables": {"a": {"format": {"width": 1e400}}}})"); });
    EXPECT_TRUE(contains(e.file(), "s.schema.json"));
    EXPECT_TRUE(contains(e.what(), "out of range"));
    e = error_of([&] { open_text(dir, "s", "a\n1\n", R"({"variables": {"a": {"format": {"width": 4294967297}}}})"); });
    EXPECT_TRUE(contains(e.what(), "\"width\""));
}

TEST(DataSet, WarningsOfOpening) {
    TempDir dir;
    auto ds = open_text(dir, "h", "a,b\n");
    ASSERT_EQ(ds->warnings().size(), 1u);
    EXPECT_TRUE(contains(ds->warnings()[0], "h.csv, line 1: data set WORK.h has no rows")) << ds->warnings()[0];
    // Whole numbers above 2^53 in a numeric variable: the first one, located;
    // none for a character variable or for 2^53 itself.
    ds = open_text(dir, "n",
                   "x,y,z\n1,a,9007199254740992\n2,b,-009007199254740992\n"
                   "3,90071992547409930,123456789012345678901\n9007199254740993,x,1\n");
    ASSERT_EQ(ds->warnings().size(), 2u);
    EXPECT_TRUE(contains(ds->warnings()[0], "line 5, column 1: the value \"9007199254740993\" of numeric variable x"))
        << ds->warnings()[0];
    EXPECT_TRUE(contains(ds->warnings()[1], "line 4, column 21:")) << ds->warnings()[1];
    EXPECT_TRUE(contains(ds->warnings()[1], "above 2^53"));
    EXPECT_TRUE(open_text(dir, "ok", "x\n1\n")->warnings().empty());
}

// A file cut short, grown or rewritten while it is read (between the opening
// scan and the reading, or between readings of a BY group) was read to its
// new end without a word. Now the reading stops with an error naming the
// file and the line where the data it knows ends; a file replaced by another
// is refused when it is opened again (the read-ahead opens it again).
TEST(DataSet, FileChangedDuringTheRunIsAnError) {
    namespace fs = std::filesystem;
    std::string csv = "g,n\n";
    for (int g = 1; g <= 100; ++g)
        for (int k = 0; k < 4500; ++k) csv += std::to_string(g) + "," + std::to_string(k) + "\n";
    ASSERT_GT(csv.size(), size_t(3) << 20);   // several read blocks
    enum Change { CutShort, Grown, Rewritten, Replaced };
    struct Case { const char* name; Change change; int read_ahead; const char* what; size_t cache = 1 << 16; } cases[] = {
        {"cut short", CutShort, 0, "cut short"},
        {"cut short, read ahead", CutShort, 2, "cut short"},
        {"cut short, read ahead in pieces", CutShort, 2, "cut short", 1 << 12},
        {"grown", Grown, 0, "grew"},
        {"grown, read ahead", Grown, 2, "grew"},
        {"rewritten", Rewritten, 0, "rewritten"},
        {"replaced, read ahead", Replaced, 2, "another file was put in its place"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        DataSet::set_read_ahead(c.read_ahead);
        auto ds = open_text(dir, "t", csv);
        DataSet::set_read_ahead(1);
        ds->set_group_cache(c.cache);
        ds->set_by({{1, false}}, false);
        double n = 0;
        BindingSet& b = ds->open_binding(1);
        b.bind(2, &n, 8, kBindNumeric);
        b.close();
        const std::string path = ds->path();
        auto change = [&] {
            const auto mtime = fs::last_write_time(path);
            if (c.change == CutShort) {
                fs::resize_file(path, csv.size() / 2);
            } else if (c.change == Grown) {
                std::ofstream(path, std::ios::binary | std::ios::app) << "101,1\n";
            } else if (c.change == Rewritten) {
                std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
                f.seekp(long(csv.find(',', csv.size() / 2) + 1));   // a digit: the rows still read
                f << '7';
            } else {
                dir.write("new.csv", csv);
                fs::rename(dir.path() + "/new.csv", path);
            }
            fs::last_write_time(path, mtime + std::chrono::seconds(2));
        };
        int64_t groups = 0;
        DataError e = error_of([&] {
            if (c.change == Replaced) change();
            while (ds->next_group() > 0) {
                for (int pass = 0; pass < 2; ++pass) {
                    while (ds->next_row()) ds->fetch();
                    ds->rewind_group();
                }
                if (++groups == 1 && c.change != Replaced) change();
            }
        });
        EXPECT_EQ(e.file(), path) << c.name;
        EXPECT_TRUE(contains(e.what(), c.what)) << c.name << ": " << e.what();
        if (c.change != Replaced) {
            EXPECT_GT(e.line(), 1) << c.name;
            EXPECT_TRUE(contains(e.what(), "the file changed while it was being read")) << e.what();
        }
        EXPECT_LT(groups, 100) << c.name;
    }
}

TEST(DataSet, ByGroupsAscendingWithFormattedByLine) {
    TempDir dir;
    auto ds = open_text(dir, "t",
                        "year,sex,n\n2019,F,1\n2019,F,2\n2019,M,3\n2020,F,4\n2020,M,5\n2020,M,6\n",
                        R"({"variables": {"sex": {"format": {"values": {"F": "Female"}}}}})");
    ds->set_by({{1, false}, {2, false}}, false);
    EXPECT_EQ(groups(*ds, "n"), (std::vector<std::string>{
                                    "year=2019 sex=Female: 1 2", "year=2019 sex=M: 3",
                                    "year=2020 sex=Female: 4", "year=2020 sex=M: 5 6"}));
    EXPECT_EQ(ds->next_group(), 0);
    EXPECT_FALSE(ds->next_row());
}

TEST(DataSet, UnsortedByDataNamesBothValues) {
    TempDir dir;
    auto ds = open_text(dir, "t", "year,sex,n\n2019,M,1\n2019,F,2\n");
    ds->set_by({{1, false}, {2, false}}, false);
    ASSERT_EQ(ds->next_group(), 1);
    ASSERT_TRUE(ds->next_row());
    DataError e = error_of([&] { ds->next_row(); });
    EXPECT_EQ(e.line(), 3);
    EXPECT_EQ(e.column(), 6);
    EXPECT_TRUE(contains(e.what(), "WORK.t")) << e.what();
    EXPECT_TRUE(contains(e.what(), "year=2019 sex=F follows year=2019 sex=M")) << e.what();
    // Skipping the rest of a group checks the order too.
    ds->restart();
    ASSERT_EQ(ds->next_group(), 1);
    EXPECT_THROW(ds->next_group(), DataError);
}

TEST(DataSet, DescendingNotsortedAndMissingOrder) {
    TempDir dir;
    struct Case { const char* name; std::string csv; std::vector<ByVar> by; bool notsorted;
                  std::vector<std::string> groups; } cases[] = {
        {"descending", "g,n\n3,a\n3,b\n1,c\n", {{1, true}}, false, {"g=3: a b", "g=1: c"}},
        {"descending second", "g,h,n\n1,b,a\n1,a,b\n2,z,c\n", {{1, false}, {2, true}}, false,
         {"g=1 h=b: a", "g=1 h=a: b", "g=2 h=z: c"}},
        {"notsorted runs", "g,n\nb,1\na,2\na,3\nb,4\n", {{1, false}}, true, {"g=b: 1", "g=a: 2 3", "g=b: 4"}},
        {"missing first by code", "g,n\n._,1\n.,2\n,3\n.A,4\n.Z,5\n-1,6\n0,7\n", {{1, false}}, false,
         {"g=._: 1", "g=.: 2 3", "g=.A: 4", "g=.Z: 5", "g=-1: 6", "g=0: 7"}},
        {"equal numbers in other spelling", "g,n\n1,a\n1.0,b\n2,c\n", {{1, false}}, false, {"g=1: a b", "g=2: c"}},
        {"no BY variables", "g,n\n2,a\n1,b\n", {}, false, {": a b"}},
        {"empty, no BY", "g,n\n", {}, false, {":"}},
        {"empty with BY", "g,n\n", {{1, false}}, false, {}},
    };
    for (auto& c : cases) {
        auto ds = open_text(dir, "t", c.csv);
        ds->set_by(c.by, c.notsorted);
        EXPECT_EQ(groups(*ds, "n"), c.groups) << c.name;
    }
    // A descending variable in ascending order is an error.
    auto ds = open_text(dir, "t", "g,n\n1,a\n3,b\n");
    ds->set_by({{1, true}}, false);
    DataError e = error_of([&] { groups(*ds, "n"); });
    EXPECT_TRUE(contains(e.what(), "BY DESCENDING g: g=3 follows g=1")) << e.what();
    // Special missing values out of code order.
    ds = open_text(dir, "t", "g,n\n.A,a\n.,b\n");
    ds->set_by({{1, false}}, false);
    e = error_of([&] { groups(*ds, "n"); });
    EXPECT_TRUE(contains(e.what(), "g=. follows g=.A")) << e.what();
}

TEST(DataSet, RewindReadsTheGroupAgain) {
    TempDir dir;
    auto ds = open_text(dir, "t", "g,n\n1,a\n1,b\n2,c\n2,d\n2,e\n3,f\n");
    ds->set_by({{1, false}}, false);
    auto rows = [&] {
        std::string s;
        while (ds->next_row()) s += ds->raw(2);
        return s;
    };
    ASSERT_EQ(ds->next_group(), 1);
    EXPECT_EQ(rows(), "ab");
    ASSERT_EQ(ds->next_group(), 1);
    EXPECT_EQ(rows(), "cde");
    ds->rewind_group();
    EXPECT_EQ(rows(), "cde");
    ds->rewind_group();  // rewind part-way through
    ASSERT_TRUE(ds->next_row());
    ds->rewind_group();
    EXPECT_EQ(rows(), "cde");
    ASSERT_EQ(ds->next_group(), 1);
    EXPECT_EQ(ds->by_line(), "g=3");
    ds->rewind_group();
    EXPECT_EQ(rows(), "f");
    ds->rewind_group();
    EXPECT_EQ(rows(), "f");
    EXPECT_EQ(ds->next_group(), 0);
}

// The group cache replays a group's bound values after a rewind; whatever
// it cannot replay exactly (a group larger than the limit, a row passed over
// without a fetch, bindings changed since) is read from the file again, with
// the same values.
// The line of the current row, read from the file, replayed from the group
// cache or delivered by the read-ahead (whole groups, or groups too big for
// the cache in pieces of one row): blank lines and a quoted line break
// counted; 0 without a current row.
TEST(DataSet, RowLineWhileReadingReplayingAndReadingAhead) {
    for (auto [ahead, cache] : {std::pair{0, 1 << 20}, {2, 1 << 20}, {2, 8}}) {
        SCOPED_TRACE(ahead);
        SCOPED_TRACE(cache);
        TempDir dir;
        DataSet::set_read_ahead(ahead);
        auto ds = open_text(dir, "t", "g,s,n\n1,x,10\n\n1,x,11\n2,\"a\nb\",12\n2,y,13\n");
        DataSet::set_read_ahead(1);
        ds->set_by({{1, false}}, false);
        ds->set_group_cache(size_t(cache));
        double n = 0;
        BindingSet& b = ds->open_binding(1);
        ASSERT_EQ(b.bind(3, &n, 8, kBindNumeric), 0);
        b.close();
        auto lines = [&] {
            std::vector<long> out;
            while (ds->next_row()) {
                ds->fetch();
                out.push_back(ds->row_line());
            }
            EXPECT_EQ(ds->row_line(), 0);
            return out;
        };
        ASSERT_EQ(ds->next_group(), 1);
        EXPECT_EQ(lines(), (std::vector<long>{2, 4}));
        ds->rewind_group();
        EXPECT_EQ(lines(), (std::vector<long>{2, 4}));
        ASSERT_EQ(ds->next_group(), 1);
        EXPECT_EQ(lines(), (std::vector<long>{5, 7}));
        ds->rewind_group();
        EXPECT_EQ(lines(), (std::vector<long>{5, 7}));
    }
}

// A variable that turns character keeps the first line and value that is
// not a number, also when the scan runs in parts.
TEST(DataSet, CharacterVariableKeepsItsFirstText) {
    std::string csv = "a,b\n";
    for (int i = 0; i < 3000; ++i) csv += std::to_string(i) + "," + (i == 2500 ? "x" : i == 2700 ? "y" : "1") + "\n";
    for (unsigned parts : {1u, 4u}) {
        TempDir dir;
        DataSet::set_parallel_scan(1, parts);
        auto ds = open_text(dir, "t", csv);
        DataSet::set_parallel_scan(size_t(4) << 20, 0);
        EXPECT_EQ(ds->variable(1).text_line, 0) << parts;
        EXPECT_EQ(ds->variable(2).type, VarType::Character);
        EXPECT_EQ(ds->variable(2).text_line, 2502) << parts;
        EXPECT_EQ(ds->variable(2).text_value, "x") << parts;
    }
}

TEST(DataSet, GroupCacheReplaysOrFallsBack) {
    TempDir dir;
    DataSet::set_read_ahead(0);
    auto ds = open_text(dir, "t", "g,n,s\n1,10,a\n1,11,bb\n2,20,c\n2,21,d\n2,22,e\n3,30,f\n");
    ds->set_by({{1, false}}, false);
    double n = 0;
    char s[2];
    BindingSet& b = ds->open_binding(2);
    ASSERT_EQ(b.bind(2, &n, 8, kBindNumeric), 0);
    ASSERT_EQ(b.bind(3, s, 2, kBindFormatted), 0);
    b.close();
    auto rows = [&](bool* replayed = nullptr) {
        std::string out;
        bool any = false;
        while (ds->next_row()) {
            any |= ds->replaying();
            ds->fetch();
            out += std::to_string(int(n)) + std::string(s, 2) + ";";
        }
        if (replayed) *replayed = any;
        return out;
    };
    struct Case {
        size_t limit;
        bool first, second;  // whether the groups of 2 and 3 rows (10 bytes each) replay
    };
    for (Case c : {Case{1 << 20, true, true}, Case{2 * 10, true, false}, Case{0, false, false}}) {
        SCOPED_TRACE(c.limit);
        ds->set_group_cache(c.limit);
        ds->restart();
        bool replayed = true;
        ASSERT_EQ(ds->next_group(), 1);
        EXPECT_EQ(rows(&replayed), "10a ;11bb;");
        EXPECT_FALSE(replayed);
        ds->rewind_group();
        EXPECT_EQ(rows(&replayed), "10a ;11bb;");
        EXPECT_EQ(replayed, c.first);
        ASSERT_EQ(ds->next_group(), 1);
        EXPECT_EQ(rows(), "20c ;21d ;22e ;");
        ds->rewind_group();
        EXPECT_EQ(rows(&replayed), "20c ;21d ;22e ;");
        EXPECT_EQ(replayed, c.second);
        ds->rewind_group();  // part-way through a replay, then leave the group
        ASSERT_TRUE(ds->next_row());
        ASSERT_EQ(ds->next_group(), 1);
        EXPECT_EQ(ds->by_line(), "g=3");
        EXPECT_EQ(rows(), "30f ;");
        EXPECT_EQ(ds->next_group(), 0);
    }

    // A row passed over without a fetch: the second reading goes to the file.
    ds->set_group_cache(1 << 20);
    ds->restart();
    ASSERT_EQ(ds->next_group(), 1);
    ASSERT_EQ(ds->next_group(), 1);
    ASSERT_TRUE(ds->next_row());
    ASSERT_TRUE(ds->next_row());
    ds->fetch();
    while (ds->next_row()) ds->fetch();
    ds->rewind_group();
    bool replayed = true;
    EXPECT_EQ(rows(&replayed), "20c ;21d ;22e ;");
    EXPECT_FALSE(replayed);

    // Bindings changed after the group was read: read from the file, and the
    // new binding is filled too.
    ds->rewind_group();
    EXPECT_EQ(rows(), "20c ;21d ;22e ;");
    char g[1];
    BindingSet& more = ds->open_binding(1);
    ASSERT_EQ(more.bind(1, g, 1, kBindRaw), 0);
    more.close();
    ds->rewind_group();
    ASSERT_TRUE(ds->next_row());
    EXPECT_FALSE(ds->replaying());
    ds->fetch();
    EXPECT_EQ(g[0], '2');
    EXPECT_EQ(n, 20);
    DataSet::set_read_ahead(1);
}

// Reading ahead on a thread delivers what reading here delivers: the same
// groups, rows, values and errors at the same point, whatever the group
// sizes against the cache's limit (a group too big for it comes in pieces),
// when a group is rewound part-way and when the bindings change midway.
TEST(DataSet, ReadAheadDeliversWhatReadingHereDelivers) {
    TempDir dir;
    std::string csv = "g,n,s\n";
    std::string broken;  // out of order right after the big group g=4 (line 48)
    for (int g = 1; g <= 6; ++g)
        for (int k = 0; k < (g == 4 ? 40 : g); ++k) {
            csv += std::to_string(g) + "," + std::to_string(g * 100 + k) + ",s" + std::to_string(k % 3) + "\n";
            if (g == 4 && k == 39) broken = csv + "3,399,s0\n";
        }
    const std::string sorted = csv;
    broken += csv.substr(broken.size() - 9);
    csv += "2,999,s9\n";  // out of order
    struct Run {
        std::string seen;
        std::string error;
    };
    // Every group read twice (with a rewind), and the rows of group 3 a third
    // time after a binding is added when `rebind`.
    auto read = [&](const std::string& text, int mode, size_t limit, bool rebind) {
        DataSet::set_read_ahead(mode);
        auto ds = open_text(dir, "t", text);
        DataSet::set_read_ahead(1);
        ds->set_group_cache(limit);
        ds->set_by({{1, false}}, false);
        double n = 0;
        char sv[2], g[1] = {'?'};
        BindingSet& b = ds->open_binding(2);
        b.bind(2, &n, 8, kBindNumeric);
        b.bind(3, sv, 2, kBindFormatted);
        b.close();
        Run run;
        try {
            while (ds->next_group() > 0) {
                run.seen += ds->by_line() + ":";
                if (ds->next_row() && ds->next_row()) {  // two rows, then back to the first
                    ds->fetch();
                    run.seen += " " + std::to_string(int(n)) + ",";
                }
                ds->rewind_group();
                for (int pass = 0; pass < 2; ++pass) {
                    if (pass) ds->rewind_group();
                    while (ds->next_row()) {
                        ds->fetch();
                        run.seen += " " + std::to_string(int(n)) + std::string(sv, 2);
                    }
                }
                if (rebind && ds->by_line() == "g=3") {
                    ds->rewind_group();
                    EXPECT_TRUE(ds->next_row());
                    BindingSet& more = ds->open_binding(1);
                    more.bind(1, g, 1, kBindRaw);
                    more.close();
                    do {
                        ds->fetch();
                        run.seen += " " + std::string(g, 1) + std::to_string(int(n));
                    } while (ds->next_row());
                }
                run.seen += ";";
            }
        } catch (const DataError& e) {
            run.error = e.what();
        }
        return run;
    };
    for (const std::string& text : {sorted, csv, broken}) {
        for (bool rebind : {false, true}) {
            SCOPED_TRACE(rebind);
            const Run here = read(text, 0, size_t(1) << 20, rebind);
            EXPECT_EQ(here.error.empty(), text == sorted) << here.error;
            // 10 bytes a row: groups of 1 to 6 rows fit in 64 bytes, the 40
            // rows of g=4 do not; 10 bytes hold one row; 9 not even one.
            for (size_t limit : {size_t(1) << 20, size_t(64), size_t(10), size_t(9)}) {
                SCOPED_TRACE(limit);
                const Run ahead = read(text, 2, limit, rebind);
                EXPECT_EQ(ahead.seen, here.seen);
                EXPECT_EQ(ahead.error, here.error);
            }
        }
    }
    EXPECT_TRUE(contains(read(csv, 2, 1 << 20, false).error, "g=2 follows g=6")) << read(csv, 2, 1 << 20, false).error;
    const std::string error = read(broken, 2, 10, false).error;
    EXPECT_TRUE(contains(error, "t.csv, line 48, column 1:") && contains(error, "g=3 follows g=4")) << error;

    // Leaving the last group without reading its rows meets the error too,
    // also when the group comes in pieces.
    for (auto [mode, limit] : {std::pair{0, 1 << 20}, {2, 1 << 20}, {2, 10}}) {
        SCOPED_TRACE(mode);
        SCOPED_TRACE(limit);
        DataSet::set_read_ahead(mode);
        auto ds = open_text(dir, "t", csv);
        DataSet::set_read_ahead(1);
        ds->set_group_cache(size_t(limit));
        ds->set_by({{1, false}}, false);
        double n;
        BindingSet& b = ds->open_binding(1);
        b.bind(2, &n, 8, kBindNumeric);
        b.close();
        for (int g = 1; g <= 5; ++g) ASSERT_EQ(ds->next_group(), 1);
        ASSERT_EQ(ds->next_group(), 1);
        EXPECT_EQ(ds->by_line(), "g=6");
        EXPECT_TRUE(contains(error_of([&] { ds->next_group(); }).what(), "g=2 follows g=6"));
    }
}

TEST(DataSet, BindingsFillDestinations) {
    TempDir dir;
    auto ds = open_text(dir, "t",
                        "age,sex,deaths,name\n1,F,12,\"Smith, J\"\n2,M,.B,\n",
                        R"({"variables": {"age": {"format": {"width": 5, "values": {"1": "<1"}}}}})");
    double deaths = 0, age_num = 0;
    char age_fmt[5], sex_raw[3], sex_fmt[4], deaths_fmt[16], name_raw[10];
    BindingSet& b = ds->open_binding(7);
    EXPECT_EQ(b.bind(1, &age_num, 8, kBindNumeric), 0);
    EXPECT_EQ(b.bind(1, age_fmt, 5, kBindFormatted), 0);
    EXPECT_EQ(b.bind(2, sex_raw, 3, kBindRaw), 0);
    EXPECT_EQ(b.bind(2, sex_fmt, 4, kBindFormatted), 0);
    EXPECT_EQ(b.bind(3, &deaths, 8, kBindNumeric), 0);
    EXPECT_EQ(b.bind(3, deaths_fmt, 16, kBindFormatted), 0);
    EXPECT_EQ(b.bind(9, name_raw, 10, kBindRaw), 1);
    EXPECT_EQ(b.bind(4, name_raw, 10, 3), 2);
    EXPECT_EQ(b.bind(4, name_raw, 10, kBindRaw), 0);
    EXPECT_EQ(b.bind(4, name_raw, 10, kBindRaw), 3);
    b.close();
    EXPECT_EQ(b.bind(4, name_raw, 10, kBindRaw), 4);

    ASSERT_EQ(ds->next_group(), 1);
    ASSERT_TRUE(ds->next_row());
    ds->fetch();
    EXPECT_EQ(age_num, 1);
    EXPECT_EQ(std::string(age_fmt, 5), "<1   ");
    EXPECT_EQ(std::string(sex_raw, 3), "F  ");
    EXPECT_EQ(std::string(sex_fmt, 4), "F   ");
    EXPECT_EQ(deaths, 12);
    EXPECT_EQ(std::string(deaths_fmt, 16), "12              ");
    EXPECT_EQ(std::string(name_raw, 10), "Smith, J  ");
    ASSERT_TRUE(ds->next_row());
    ds->fetch();
    EXPECT_EQ(age_num, 2);
    EXPECT_EQ(std::string(age_fmt, 5), "2    ");  // no label: the default format
    EXPECT_EQ(std::string(sex_raw, 3), "M  ");
    EXPECT_TRUE(is_missing(deaths));
    EXPECT_EQ(missing_code(deaths), 4);
    EXPECT_EQ(std::string(deaths_fmt, 16), ".B              ");
    EXPECT_EQ(std::string(name_raw, 10), "          ");  // character missing: blank
    EXPECT_FALSE(ds->next_row());
}

// The formatted values of many distinct texts, met again and again in a
// cycle longer than the format cache holds: texts of up to 8 bytes, of 9 and
// more, and quoted ones with a doubled quote; each formatted as on its first
// reading (value labels, the default format of numbers).
TEST(DataSet, FormattedValuesStayRightWhenTheCacheIsFull) {
    auto code = [](int k) {
        const std::string n = std::to_string(k);
        switch (k % 5) {
        case 0: return "c" + n;
        case 1: return "k" + n + std::string(7 - n.size(), '_');   // 8 bytes
        case 2: return "k" + n + std::string(8 - n.size(), '_');   // 9 bytes
        case 3: return "long_code_" + n;
        default: return "q\"" + n;
        }
    };
    auto csv_field = [](const std::string& t) {
        if (t.find('"') == std::string::npos) return t;
        std::string q = "\"";
        for (char c : t) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    const int kDistinct = 150;
    std::string csv = "code,x\n";
    for (int i = 0; i < 4 * kDistinct; ++i)
        csv += csv_field(code(i % kDistinct)) + "," + std::to_string(i % kDistinct) + ".50\n";
    TempDir dir;
    auto ds = open_text(dir, "t", csv,
                        R"({"variables": {"code": {"format": {"width": 12, "values": )"
                        R"({"c10": "Ten", "k11_____": "Eleven", "k12______": "Twelve", "long_code_13": "Thirteen"}}}}})");
    char code_fmt[16], x_fmt[16];
    BindingSet& b = ds->open_binding(2);
    ASSERT_EQ(b.bind(1, code_fmt, 16, kBindFormatted), 0);
    ASSERT_EQ(b.bind(2, x_fmt, 16, kBindFormatted), 0);
    b.close();
    const std::map<std::string, std::string> labels = {
        {"c10", "Ten"}, {"k11_____", "Eleven"}, {"k12______", "Twelve"}, {"long_code_13", "Thirteen"}};
    auto padded = [](std::string t) { return t + std::string(16 - t.size(), ' '); };
    ASSERT_EQ(ds->next_group(), 1);
    for (int i = 0; i < 4 * kDistinct; ++i) {
        ASSERT_TRUE(ds->next_row());
        ds->fetch();
        const int k = i % kDistinct;
        const auto label = labels.find(code(k));
        ASSERT_EQ(std::string(code_fmt, 16), padded(label != labels.end() ? label->second : code(k))) << "row " << i;
        ASSERT_EQ(std::string(x_fmt, 16), padded(std::to_string(k) + ".5")) << "row " << i;
    }
    EXPECT_FALSE(ds->next_row());
}

TEST(DataSet, ReferenceMatching) {
    TempDir dir;
    auto study = open_text(dir, "study", "sex,age,n\nF,1,1\nF,2,2\nM,1,3\nN,1,4\n");
    study->set_by({{1, false}}, false);

    // All BY variables: each study group reads its own reference group.
    auto ref = open_text(dir, "ref", "age,sex,pop\n1,F,100\n2,F,200\n1,M,300\n");
    EXPECT_EQ(ref->match_by(*study), 2);
    std::vector<std::string> seen;
    while (study->next_group() > 0) {
        std::string s = study->by_line() + ":";
        if (ref->sync(*study) != 0) {
            s += " none";
        } else {
            while (ref->next_row()) s += " " + std::string(ref->raw(3));
            ref->rewind_group();
        }
        seen.push_back(s);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"sex=F: 100 200", "sex=M: 300", "sex=N: none"}));

    // Syncing again on an earlier group finds it from the start.
    study->restart();
    study->next_group();
    ASSERT_EQ(ref->sync(*study), 0);
    ASSERT_TRUE(ref->next_row());
    EXPECT_EQ(ref->raw(3), "100");

    // None of the BY variables: the whole data set serves every group.
    auto std_pop = open_text(dir, "stdpop", "age,pop\n1,10\n2,20\n");
    EXPECT_EQ(std_pop->match_by(*study), 0);
    study->restart();
    int groups_seen = 0;
    while (study->next_group() > 0) {
        ASSERT_EQ(std_pop->sync(*study), 0);
        std::string s;
        while (std_pop->next_row()) s += std_pop->raw(2);
        EXPECT_EQ(s, "1020");
        ++groups_seen;
    }
    EXPECT_EQ(groups_seen, 3);

    // Some but not all: what bylist reports as 1; syncing is an error.
    study->set_by({{1, false}, {2, false}}, false);
    auto partial = open_text(dir, "partial", "sex,pop\nF,1\n");
    EXPECT_EQ(partial->match_by(*study), 1);
    study->next_group();
    EXPECT_THROW(partial->sync(*study), DataError);

    // A BY variable of another type cannot be matched.
    auto other = open_text(dir, "other", "sex,age,pop\n1,1,1\n");
    DataError e = error_of([&] { other->match_by(*study); });
    EXPECT_TRUE(contains(e.what(), "BY variable sex is character in data set WORK.study but numeric"))
        << e.what();
}

TEST(DataSet, ReferenceFollowsDescendingOrder) {
    TempDir dir;
    auto study = open_text(dir, "study", "g,n\n3,a\n2,b\n1,c\n");
    study->set_by({{1, true}}, false);
    auto ref = open_text(dir, "ref", "g,p\n3,x\n1,z\n");
    std::string s;
    while (study->next_group() > 0) {
        if (ref->sync(*study) != 0) {
            s += "-";
            continue;
        }
        while (ref->next_row()) s += ref->raw(2);
    }
    EXPECT_EQ(s, "x-z");
}

TEST(Library, ResolvesNames) {
    TempDir dir;
    dir.write("work/Study.csv", "a\n1\n");
    dir.write("lib/deaths.tsv", "a\tb\n1\t2\n");
    dir.write("prog/sub/file.csv", "a\n1\n");
    Library lib(dir.path() + "/work", dir.path() + "/prog");
    ASSERT_TRUE(lib.assign("Cancer", dir.path() + "/lib"));
    EXPECT_FALSE(lib.assign("9bad", "x"));
    EXPECT_FALSE(lib.assign("work", "x"));

    DataSetLocation loc = lib.resolve("study");  // case does not matter
    EXPECT_EQ(loc.display_name, "WORK.STUDY");
    EXPECT_TRUE(contains(loc.path, "work/Study.csv"));
    EXPECT_EQ(lib.resolve("WORK.Study").path, loc.path);
    loc = lib.resolve("cancer.DEATHS");
    EXPECT_EQ(loc.display_name, "CANCER.DEATHS");
    auto ds = lib.open("cancer.deaths");
    EXPECT_EQ(ds->variable_count(), 2);  // tab-separated
    EXPECT_TRUE(contains(lib.resolve("sub/file.csv", true).path, "prog/sub/file.csv"));
    EXPECT_TRUE(contains(lib.resolve("sub/file", true).path, "prog/sub/file.csv"));

    DataError e = error_of([&] { lib.resolve("nothere"); });
    EXPECT_TRUE(contains(e.what(), "nothere.csv")) << e.what();
    EXPECT_TRUE(contains(e.what(), "WORK.NOTHERE does not exist")) << e.what();
    e = error_of([&] { lib.resolve("nolib.x"); });
    EXPECT_TRUE(contains(e.what(), "library NOLIB is not assigned")) << e.what();
    e = error_of([&] { lib.resolve("missing.csv", true); });
    EXPECT_TRUE(contains(e.what(), "prog/missing.csv")) << e.what();
    e = error_of([&] { DataSet::open(dir.path() + "/none.csv", "WORK.NONE"); });
    EXPECT_TRUE(contains(e.what(), "none.csv")) << e.what();
}

TEST(DataSet, SharedMortalityData) {
    Library lib(KIV_SOURCE_DIR "/../shared/data");
    std::unique_ptr<DataSet> ds;
    try {
        ds = lib.open("mortality");
    } catch (const DataError& e) {
        GTEST_SKIP() << "shared data not available: " << e.what();
    }
    ds->set_by({{ds->find("year"), false}, {ds->find("region"), false}, {ds->find("sex"), false}}, false);
    int groups = 0, rows = 0;
    std::string first_age;
    while (ds->next_group() > 0) {
        if (++groups == 1) {
            EXPECT_EQ(ds->by_line(), "year=2019 region=Northshire sex=F");
        }
        while (ds->next_row()) {
            if (rows++ == 0) first_age = ds->formatted(ds->find("agegrp"));
        }
    }
    EXPECT_EQ(groups, 8);
    EXPECT_EQ(rows, 88);
    EXPECT_EQ(first_age, "<1");
    EXPECT_EQ(ds->variable(ds->find("deaths")).label, "Deaths");
}
