// Whole runs in which the reference data set's STRATA values are longer than
// the study's: every reference value must stay its own stratum, in DIRECT and
// INDIRECT, within BY groups and for formatted keys. A key cut to the study
// variable's length used to file NE under N (DIRECT summed NE's
// population-time into N; INDIRECT took NE for N, and named XY as X).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/step_results.h"

namespace {

using nlohmann::json;
using clitest::Files;
using clitest::run_step;
using clitest::standardized;

// The texts of the step's messages of set 908 with this number.
std::vector<std::string> messages(const json& step, int number) {
    std::vector<std::string> out;
    for (const json& m : step.value("messages", json::array()))
        if (m.value("set", 0) == 908 && m.value("number", 0) == number) out.push_back(m.value("text", ""));
    return out;
}

// Study: N at 1000 and S at 3000 per 100000. Reference: N and S with 1000
// each, and NE (2000) that the study lacks. Standardized on N and S alone the
// rate is 2000; with NE's 2000 added to N it would be (1000 x 3000 + 3000 x
// 1000) / 4000 = 1500.
const char* const kStudy = "region,deaths,pyears\nN,10,1000\nS,30,1000\n";
const char* const kDirectRef = "region,stdpop\nN,1000\nS,1000\nNE,2000\n";
// INDIRECT references: events and population-time per stratum.
const char* const kIndirectNE = "region,deaths,pyears\nN,10,1000\nNE,10,1000\nS,10,1000\n";
const char* const kIndirectXY = "region,deaths,pyears\nN,10,1000\nS,10,1000\nXY,10,1000\n";

// BY area: area N as above; area S has N at 500 and S at 1000, and its
// reference adds NE (2000): 750 on N and S alone, (500 x 3000 + 1000 x 1000)
// / 4000 = 625 with NE merged into N. The reference's BY group NE sorts
// between N and S and must serve neither.
const char* const kByStudy =
    "area,region,deaths,pyears\nN,N,10,1000\nN,S,30,1000\nS,N,5,1000\nS,S,10,1000\n";
const char* const kByDirectRef =
    "area,region,stdpop\nN,N,1000\nN,S,1000\nNE,N,5000\nNE,S,5000\nS,N,1000\nS,NE,2000\nS,S,1000\n";
const char* const kByIndirectRef =
    "area,region,deaths,pyears\nN,N,10,1000\nN,S,10,1000\nNE,N,10,1000\nNE,S,10,1000\n"
    "S,N,10,1000\nS,NE,10,1000\nS,S,10,1000\n";

// Formatted keys: agegrp 1 reads "young" and 2 "old" in the study, whose
// format is 5 wide; the reference's format (11 wide) adds 3 = "young adult",
// which cut to five characters would be "young".
const char* const kAgeStudy = "agegrp,deaths,pyears\n1,10,1000\n2,30,1000\n";
const char* const kAgeStudySchema =
    R"({"variables": {"agegrp": {"format": {"width": 5, "values": {"1": "young", "2": "old"}}}}})";
const char* const kAgeDirectRef = "agegrp,stdpop\n1,1000\n2,1000\n3,2000\n";
const char* const kAgeIndirectRef = "agegrp,deaths,pyears\n1,10,1000\n2,10,1000\n3,10,1000\n";
const char* const kAgeRefSchema =
    R"({"variables": {"agegrp": {"format": {"width": 11, "values": {"1": "young", "2": "old", "3": "young adult"}}}}})";

// A character study variable against a numeric reference one: the keys are
// the fields' texts, and 10 must not read as 1.
const char* const kTextAgeSchema = R"({"variables": {"agegrp": {"type": "character"}}})";
const char* const kNumberAgeRef = "agegrp,stdpop\n1,1000\n2,1000\n10,2000\n";

std::string direct(const std::string& data, const std::string& strata, const std::string& by = "") {
    return "proc velmora data=" + data + " refdata=ref method=direct;\n"
           "   population event=deaths total=pyears;\n"
           "   reference total=stdpop;\n"
           "   strata " + strata + ";\n" + (by.empty() ? "" : "   by " + by + ";\n") + "run;\n";
}
std::string indirect(const std::string& data, const std::string& strata, const std::string& by = "") {
    return "proc velmora data=" + data + " refdata=ref method=indirect;\n"
           "   population event=deaths total=pyears;\n"
           "   reference event=deaths total=pyears;\n"
           "   strata " + strata + ";\n" + (by.empty() ? "" : "   by " + by + ";\n") + "run;\n";
}

TEST(ReferenceKeysCli, DirectKeepsLongerReferenceValuesApart) {
    struct Case {
        const char* what;
        std::string program;
        Files files;
        std::map<std::string, double> rates;
        const char* stratum;   // named by the warning of a reference-only stratum
    };
    const Case cases[] = {
        {"character, ORDER=INTERNAL", direct("study", "region"), {{"study.csv", kStudy}, {"ref.csv", kDirectRef}},
         {{"", 2000}}, "region=NE"},
        {"character, ORDER=FORMATTED", direct("study", "region / order=formatted"),
         {{"study.csv", kStudy}, {"ref.csv", kDirectRef}}, {{"", 2000}}, "region=NE"},
        {"character, ORDER=DATA", direct("study", "region / order=data"),
         {{"study.csv", kStudy}, {"ref.csv", kDirectRef}}, {{"", 2000}}, "region=NE"},
        {"BY variable", direct("study", "region", "area"), {{"study.csv", kByStudy}, {"ref.csv", kByDirectRef}},
         {{"area=N", 2000}, {"area=S", 750}}, "region=NE"},
        {"formatted numeric keys", direct("study", "agegrp / order=formatted"),
         {{"study.csv", kAgeStudy},
          {"study.schema.json", kAgeStudySchema},
          {"ref.csv", kAgeDirectRef},
          {"ref.schema.json", kAgeRefSchema}},
         {{"", 2000}}, "agegrp=young adult"},
        {"character study, numeric reference", direct("study", "agegrp"),
         {{"study.csv", kAgeStudy}, {"study.schema.json", kTextAgeSchema}, {"ref.csv", kNumberAgeRef}},
         {{"", 2000}}, "agegrp=10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const clitest::StepRun r = run_step(c.program, c.files);
        EXPECT_EQ(r.run.status, 1) << r.run.log;   // the worst message is the warning
        EXPECT_EQ(r.step.value("exit_code", -1), 4);
        const auto rates = standardized(r.step);
        EXPECT_EQ(rates.size(), c.rates.size()) << r.run.log;
        for (const auto& [by, rate] : c.rates)
            if (rates.count(by)) {
                EXPECT_NEAR(rates.at(by), rate, 1e-9 * rate) << by;
            }
        const auto notes = messages(r.step, 143);
        EXPECT_EQ(notes.size(), 1u) << r.run.log;
        for (const std::string& note : notes)
            EXPECT_NE(note.find(std::string("stratum ") + c.stratum + " of"), std::string::npos) << note;
    }
}

TEST(ReferenceKeysCli, IndirectStopsAtTheReferenceOnlyStratumByItsFullName) {
    struct Case {
        const char* what;
        std::string program;
        Files files;
        const char* stratum;
    };
    const Case cases[] = {
        {"NE after N", indirect("study", "region"), {{"study.csv", kStudy}, {"ref.csv", kIndirectNE}}, "region=NE"},
        {"XY, not X", indirect("study", "region"), {{"study.csv", kStudy}, {"ref.csv", kIndirectXY}}, "region=XY"},
        {"ORDER=FORMATTED", indirect("study", "region / order=formatted"),
         {{"study.csv", kStudy}, {"ref.csv", kIndirectNE}}, "region=NE"},
        {"BY variable", indirect("study", "region", "area"), {{"study.csv", kByStudy}, {"ref.csv", kByIndirectRef}},
         "region=NE"},
        {"formatted numeric keys", indirect("study", "agegrp / order=formatted"),
         {{"study.csv", kAgeStudy},
          {"study.schema.json", kAgeStudySchema},
          {"ref.csv", kAgeIndirectRef},
          {"ref.schema.json", kAgeRefSchema}},
         "agegrp=young adult"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const clitest::StepRun r = run_step(c.program, c.files);
        EXPECT_EQ(r.run.status, 2) << r.run.log;
        EXPECT_EQ(r.step.value("exit_code", -1), 1008);
        const auto errors = messages(r.step, 142);
        EXPECT_EQ(errors.size(), 1u) << r.run.log;
        for (const std::string& error : errors)
            EXPECT_NE(error.find(std::string("stratum ") + c.stratum + " of"), std::string::npos) << error;
    }
}

}  // namespace
