// Whole runs with data set options: WHERE= (every operator, missing values,
// a subset of BY-sorted data, errors pointing into the options), RENAME=,
// KEEP=, DROP=, unknown options, and AGES= on the built-in standards.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/step_results.h"

namespace {

using nlohmann::json;
using clitest::run_step;
using clitest::standardized;

// One row per BY group id; x has the ordinary (row 3) and a special (.A,
// row 5) missing value, name an empty one (row 4).
const char* const kStudy =
    "id,region,deaths,pyears,x,name\n"
    "1,A,10,1000,1,ann\n"
    "2,A,20,1000,2,bob\n"
    "3,A,30,1000,.,cy\n"
    "4,A,40,1000,4,\n"
    "5,A,50,1000,.A,dee\n";
const char* const kRef = "region,stdpop\nA,1000\n";

std::string direct(const std::string& data, const std::string& by = "id") {
    return "proc velmora data=" + data + " refdata=ref method=direct;\n"
           "   population event=deaths total=pyears;\n"
           "   reference total=stdpop;\n"
           "   strata region;\n" + (by.empty() ? "" : "   by " + by + ";\n") + "run;\n";
}

std::set<int> groups(const json& step) {
    std::set<int> ids;
    for (const auto& [by, rate] : standardized(step)) {
        const int id = std::stoi(by.substr(3));
        EXPECT_NEAR(rate, id * 1000.0, 1e-6) << by;
        ids.insert(id);
    }
    return ids;
}

TEST(DataSetOptionsCli, WhereSelectsTheRowsEachOperatorKeeps) {
    const struct {
        const char* where;
        std::set<int> kept;
    } cases[] = {
        {"x = 2", {2}},
        {"x eq 4", {4}},
        {"x ^= 2", {1, 3, 4, 5}},
        {"x ~= 2", {1, 3, 4, 5}},
        {"x ne 2", {1, 3, 4, 5}},
        // Missing values sort before every number: ._ < . < .A < ... < .Z.
        {"x < 2", {1, 3, 5}},
        {"x lt 1", {3, 5}},
        {"x <= 1", {1, 3, 5}},
        {"x le .", {3}},
        {"x > 1", {2, 4}},
        {"x gt .", {1, 2, 4, 5}},
        {"x >= 2", {2, 4}},
        {"x ge 4", {4}},
        {"x = .a", {5}},
        {"x is missing", {3, 5}},
        {"x is not missing", {1, 2, 4}},
        {"name is missing", {4}},
        {"name = ''", {4}},
        {"x in (1, 4)", {1, 4}},
        {"name in ('bob' 'dee')", {2, 5}},
        {"name not in ('bob')", {1, 3, 4, 5}},
        {"name > 'b'", {2, 3, 5}},
        {"id > 1 and x < 3", {2, 3, 5}},
        {"x = 1 or name = \"dee\"", {1, 5}},
        {"not (x > 1)", {1, 3, 5}},
        {"(id = 1 or id = 2) and not name = 'ann'", {2}},
        {"x > 100", {}},  // no rows: region stays character, and the step runs
        {"id = 1 or id = 2 and name = 'ann'", {1}},  // AND before OR
    };
    for (const auto& c : cases) {
        clitest::StepRun r = run_step(direct(std::string("s(where=(") + c.where + "))"), {{"s.csv", kStudy}, {"ref.csv", kRef}});
        ASSERT_EQ(r.run.status, c.kept.empty() ? 1 : 0) << c.where << "\n" << r.run.log;   // 1: no rows
        EXPECT_EQ(groups(r.step), c.kept) << c.where;
    }
}

TEST(DataSetOptionsCli, WhereSubsetOfSortedDataIgnoresTheRowsItLeavesOut) {
    // id 9 breaks the order of BY id; WHERE= leaves it out before the check.
    const std::string sorted = "id,region,deaths,pyears,x,name\n1,A,10,1000,1,a\n9,A,90,1000,9,z\n3,A,30,1000,3,c\n";
    clitest::StepRun kept = run_step(direct("s(where=(id ne 9))"), {{"s.csv", sorted}, {"ref.csv", kRef}});
    ASSERT_EQ(kept.run.status, 0) << kept.run.log;
    EXPECT_EQ(groups(kept.step), (std::set<int>{1, 3}));
    clitest::StepRun all = run_step(direct("s"), {{"s.csv", sorted}, {"ref.csv", kRef}});
    EXPECT_EQ(all.run.status, 2) << all.run.log;
    // Rows kept out of order: the message names the line of the data's own file.
    const std::string unsorted = std::string(sorted) + "2,A,20,1000,2,b\n";
    clitest::StepRun late = run_step(direct("s(where=(id ne 9))"), {{"s.csv", unsorted}, {"ref.csv", kRef}});
    EXPECT_EQ(late.run.status, 2);
    EXPECT_NE(late.run.log.find("s.csv line 5, column 1 (BY id=3): data set WORK.S is not sorted by BY id: id=2 follows id=3"),
              std::string::npos)
        << late.run.log;
}

TEST(DataSetOptionsCli, RenameKeepAndDropShapeTheVariables) {
    const char* renamed = "id,region,d,py\n1,A,10,1000\n2,A,20,1000\n";
    clitest::StepRun r = run_step(direct("s(rename=(d=deaths py=pyears))"), {{"s.csv", renamed}, {"ref.csv", kRef}});
    ASSERT_EQ(r.run.status, 0) << r.run.log;
    EXPECT_EQ(groups(r.step), (std::set<int>{1, 2}));

    clitest::StepRun dropped = run_step(direct("s(drop=x name where=(x > 1))"), {{"s.csv", kStudy}, {"ref.csv", kRef}});
    ASSERT_EQ(dropped.run.status, 0) << dropped.run.log;
    EXPECT_EQ(groups(dropped.step), (std::set<int>{2, 4}));

    clitest::StepRun kept = run_step(direct("s(keep=region deaths pyears)", ""), {{"s.csv", kStudy}, {"ref.csv", kRef}});
    ASSERT_EQ(kept.run.status, 0) << kept.run.log;
    EXPECT_NEAR(standardized(kept.step).at(""), 3000.0, 1e-6);
    // id is gone: BY id names a variable the data set no longer has.
    clitest::StepRun gone = run_step(direct("s(keep=region deaths pyears)"), {{"s.csv", kStudy}, {"ref.csv", kRef}});
    EXPECT_NE(gone.run.status, 0);
}

TEST(DataSetOptionsCli, ErrorsNameTheOptionAndPointIntoIt) {
    const struct {
        const char* options;
        const char* message;
        int column;   // in "proc velmora data=s(" the options start at column 21
    } cases[] = {
        {"firstobs=2", "The data set option FIRSTOBS= is not known. The known options are WHERE=, RENAME=, KEEP=, DROP=, AGES=.", 21},
        {"where=(x >> 2)", "A variable, a number or a quoted string is expected here, not \">\".", 31},
        {"where=(nosuch = 1)", "WHERE=: variable nosuch is not in data set WORK.S.", 28},
        {"where=(name = 1)", "WHERE= compares character variable name with a number.", 35},
        {"rename=(nosuch=y)", "RENAME=: variable nosuch is not in data set WORK.S.", 29},
        {"drop=nosuch", "DROP=: variable nosuch is not in data set WORK.S.", 26},
        {"where=(not ((x > 1) or (x < 1)) and (name >= 'a' or 'b' < name) and x is nissing)",
         "IS MISSING or IS NOT MISSING is expected here (found \"nissing\").", 94},
    };
    for (const auto& c : cases) {
        clitest::StepRun r = run_step(direct(std::string("s(") + c.options + ")"), {{"s.csv", kStudy}, {"ref.csv", kRef}});
        EXPECT_EQ(r.run.status, 2) << c.options;
        EXPECT_NE(r.run.log.find(std::string(c.message) + " (line 1, column " + std::to_string(c.column) + ")"),
                  std::string::npos)
            << c.options << "\n" << r.run.log;
    }
}

// Deaths and person-years by first year of age of the 11 NCHS groups.
const char* const kByAge =
    "age,deaths,pyears\n0,60,10000\n1,12,40000\n5,15,100000\n15,80,110000\n25,110,120000\n35,200,130000\n"
    "45,450,120000\n55,900,90000\n65,1800,70000\n75,3500,45000\n85,4200,20000\n";
// The 11 bands of the 19 published US 2000 rows, summed by hand.
const char* const kUs2000By11 =
    "age,stdpop\n0,3794901\n1,15191619\n5,39976619\n15,38076743\n25,37233437\n35,44659185\n45,37030152\n"
    "55,23961506\n65,18135514\n75,12314793\n85,4259173\n";

TEST(DataSetOptionsCli, AgesOnTheUs2000StandardGivesTheElevenGroupRate) {
    auto program = [](const std::string& ref) {
        return "proc velmora data=s refdata=" + ref + " method=direct;\n"
               "   population event=deaths total=pyears;\n   reference total=stdpop;\n   strata age;\nrun;\n";
    };
    clitest::StepRun std11 = run_step(program("std.us2000(ages=0 1 5 15 25 35 45 55 65 75 85)"), {{"s.csv", kByAge}});
    clitest::StepRun hand = run_step(program("ref"), {{"s.csv", kByAge}, {"ref.csv", kUs2000By11}});
    ASSERT_EQ(std11.run.status, 0) << std11.run.log;
    ASSERT_EQ(hand.run.status, 0) << hand.run.log;
    const double a = standardized(std11.step).at(""), b = standardized(hand.step).at("");
    EXPECT_DOUBLE_EQ(a, b);
    EXPECT_GT(a, 0);
}

TEST(DataSetOptionsCli, AProgramsOwnLibrarySTDReplacesTheBuiltInOne) {
    const auto dir = clitest::temp_dir();
    clitest::write_file(dir / "mine" / "us2000.csv", "region,stdpop\nA,1000\n");
    clitest::write_file(dir / "s.csv", kStudy);
    std::string program = direct("s", "");
    program.replace(program.find("refdata=ref"), 11, "refdata=std.us2000");
    clitest::Run r = clitest::run_kiv("libname std \"mine\";\n" + program, "--no-graphics", dir);
    EXPECT_EQ(r.status, 1) << r.log;   // the warning
    EXPECT_NE(r.log.find("WARNING: The library STD assigned by the program replaces the built-in library of "
                         "standard populations."),
              std::string::npos)
        << r.log;
}

TEST(DataSetOptionsCli, StandardsAreListed) {
    clitest::Run r = clitest::run_kiv("", "--standards");
    // run_kiv passes a program too; --standards answers before reading it.
    EXPECT_EQ(r.status, 0) << r.log;
    for (const char* want : {"STD.US2000", "total: 274,633,642", "STD.WHO2000", "total: 100,035", "STD.SEGI1960",
                             "total: 100,000", "STD.ESP2013", "bands (19): <1 1-4 5-9"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

}  // namespace
