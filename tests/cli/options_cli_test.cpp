// The option and binding checks as a user meets them: for each fatal error,
// warning and note, a program that triggers it, the message it logs and the
// step's exit code in results.json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/cli/run_helpers.h"

using nlohmann::json;

namespace {

// Every case reads this file as `study`. It holds one year, two groups (A, B) and two ages, all
// with sex F. `label` holds text, so no case can bind it as a number.
const char* kStudy =
    "year,grp,age,sex,d,t,r,label\n"
    "2019,A,1,F,5,1000,500,x\n"
    "2019,A,2,F,8,1200,600,x\n"
    "2019,B,1,F,7,900,700,x\n"
    "2019,B,2,F,9,1100,800,x\n";
// The reference carries `age` and `sex` but no `year`, so `strata age year` has no match here.
// `rname` is text, which is what the "REFERENCE variable not numeric" case names as TOTAL=.
const char* kRef =
    "age,sex,rd,rt,rname\n"
    "1,F,50,10000,a\n"
    "2,F,90,12000,b\n";
// This reference carries `year` as a BY column but not `sex`. Pairing it with `by year sex`
// produces message 128.
const char* kRefByYear =
    "year,age,rd,rt\n"
    "2019,1,50,10000\n"
    "2019,2,90,12000\n";

// `set` and `number` name the message that must appear in results.json. `exit_code` is the value
// expected in the step's `exit_code` field, not the process status.
struct Case {
    const char* name;
    const char* program;
    int set;
    int number;
    int exit_code;
    // These extra command-line options are appended after `--quiet`. Only the graphics cases pass
    // any; the rest leave this empty.
    const char* args = "";
};

// The step's exit code and whether (set, number) was logged.
std::pair<int, bool> run_case(const Case& c) {
    // Each run gets a fresh directory holding all three files, so any program may name `study`,
    // `ref` or `refby` and no run sees another run's output.
    auto dir = clitest::temp_dir();
    clitest::write_file(dir / "study.csv", kStudy);
    clitest::write_file(dir / "ref.csv", kRef);
    clitest::write_file(dir / "refby.csv", kRefByYear);
    // With empty `args` the options are just `--quiet ` with a trailing space.
    auto r = clitest::run_kiv(c.program, std::string("--quiet ") + c.args, dir);
    json j = json::parse(clitest::read_file(dir / "out" / "results.json"));
    // Each program holds one PROC step, so only the first entry of `steps` is read.
    const json& step = j["steps"][0];
    bool logged = false;
    // Every message is scanned. A match on both set and number counts whatever its severity, so a
    // note, a warning and an error with the same pair all satisfy the check.
    for (const json& m : step["messages"])
        if (m["set"] == c.set && m["number"] == c.number) logged = true;
    // The step's exit code is returned together with the flag, so one run serves both assertions.
    return {step["exit_code"].get<int>(), logged};
}

}  // namespace

// The test is table-driven, with one whole kiv run per case. Failures print the case name, because
// no SCOPED_TRACE is used here.
TEST(OptionChecks, EachCheckLogsItsMessageWithItsExitCode) {
    // Cases are grouped by outcome. Setup errors expect 3000; binding errors expect 1008 or 3000;
    // warnings expect 4; notes expect 0. The two plot cases use set 210 instead of 908.
    const Case cases[] = {
        // Fatal errors of the option setup.
        {"no POPULATION", "proc velmora data=study refdata=ref method=direct; reference total=rt; run;", 908, 109, 3000},
        {"DIRECT without REFERENCE", "proc velmora data=study refdata=ref method=direct; population event=d total=t; run;", 908, 110, 3000},
        {"MH with REFDATA", "proc velmora data=study refdata=ref method=mh; population group=grp event=d total=t; reference total=rt; run;", 908, 111, 3000},
        {"no METHOD", "proc velmora data=study refdata=ref; population event=d total=t; reference total=rt; run;", 908, 114, 3000},
        {"MH without GROUP", "proc velmora data=study method=mh; population event=d total=t; run;", 908, 117, 3000},
        {"INDIRECT with GROUP", "proc velmora data=study refdata=ref method=indirect; population group=grp event=d total=t; reference event=rd total=rt; run;", 908, 118, 3000},
        {"ALPHA=1", "proc velmora data=study refdata=ref method=direct alpha=1; population event=d total=t; reference total=rt; run;", 908, 126, 3000},
        {"ALPHA=0", "proc velmora data=study refdata=ref method=direct alpha=0; population event=d total=t; reference total=rt; run;", 908, 126, 3000},
        {"MULT not a power of ten", "proc velmora data=study refdata=ref method=direct stat=rate(mult=2500); population event=d total=t; reference total=rt; run;", 908, 127, 3000},
        // Binding errors.
        {"STRATA variable not in REFDATA", "proc velmora data=study refdata=ref method=direct; population event=d total=t; reference total=rt; strata age year; run;", 908, 125, 1008},
        {"REFDATA with some BY variables", "proc velmora data=study refdata=refby method=direct; population event=d total=t; reference total=rt; strata age; by year sex; run;", 908, 128, 1008},
        {"DIRECT without a rate", "proc velmora data=study refdata=ref method=direct; population event=d; reference total=rt; run;", 908, 129, 3000},
        {"INDIRECT without a reference rate", "proc velmora data=study refdata=ref method=indirect; population event=d total=t; reference total=rt; run;", 908, 130, 3000},
        {"INDIRECT without totals (RATE)", "proc velmora data=study refdata=ref method=indirect; population rate=r; reference event=rd total=rt; run;", 908, 131, 3000},
        {"INDIRECT without totals (RISK)", "proc velmora data=study refdata=ref method=indirect stat=risk; population risk=r; reference event=rd total=rt; run;", 908, 132, 3000},
        {"DIRECT without reference totals", "proc velmora data=study refdata=ref method=direct; population event=d total=t; reference event=rd; run;", 908, 133, 3000},
        {"REFERENCE variable missing", "proc velmora data=study refdata=ref method=direct; population event=d total=t; reference total=nosuch; run;", 908, 139, 1008},
        {"REFERENCE variable not numeric", "proc velmora data=study refdata=ref method=direct; population event=d total=t; reference total=rname; run;", 908, 140, 3000},
        // Warnings: the step goes on and ends with 4.
        {"EFFECT with INDIRECT", "proc velmora data=study refdata=ref method=indirect effect; population event=d total=t; reference event=rd total=rt; run;", 908, 115, 4},
        {"PLOTS=SMR with DIRECT", "proc velmora data=study refdata=ref method=direct plots=smr; population group=grp event=d total=t; reference total=rt; strata age; run;", 908, 115, 4},
        {"STRATA SMR with DIRECT", "proc velmora data=study refdata=ref method=direct; population event=d total=t; reference total=rt; strata age / smr; run;", 908, 116, 4},
        {"EFFECT without GROUP", "proc velmora data=study refdata=ref method=direct effect; population event=d total=t; reference total=rt; run;", 908, 119, 4},
        {"INDIRECT without events", "proc velmora data=study refdata=ref method=indirect; population total=t; reference event=rd total=rt; run;", 908, 135, 4},
        {"AF without events", "proc velmora data=study refdata=ref method=indirect(af); population total=t; reference event=rd total=rt; run;", 908, 136, 4},
        {"PLOTS with graphics off", "proc velmora data=study refdata=ref method=direct plots=all; population event=d total=t; reference total=rt; run;", 210, 1104, 4, "--no-graphics"},
        // Notes: the step ends cleanly.
        {"REFRISK= with RATE", "proc velmora data=study refdata=ref method=direct; population event=d total=t; reference total=rt refrisk=0.1; run;", 908, 120, 0},
        {"STATS(CL=POISSON) with RISK", "proc velmora data=study refdata=ref method=direct stat=risk; population event=d total=t; reference total=rt; strata age / stats(cl=poisson); run;", 908, 121, 0},
        {"CL=POISSON with DIRECT", "proc velmora data=study refdata=ref method=direct cl=poisson; population event=d total=t; reference total=rt; run;", 908, 122, 0},
        {"CL=GAMMA with RISK", "proc velmora data=study refdata=ref method=direct stat=risk cl=gamma(type=conservative); population event=d total=t; reference total=rt; run;", 908, 123, 0},
        {"CL=GAMMA with INDIRECT", "proc velmora data=study refdata=ref method=indirect cl=gamma; population event=d total=t; reference event=rd total=rt; run;", 908, 124, 0},
        {"PLOTS=NONE with requests", "proc velmora data=study refdata=ref method=direct plots=(none rate); population event=d total=t; reference total=rt; run;", 210, 1100, 0},
    };
    // Both checks use EXPECT, so a wrong exit code and a missing message are each reported, and
    // later cases still run.
    for (const Case& c : cases) {
        auto [code, logged] = run_case(c);
        EXPECT_TRUE(logged) << c.name << ": message " << c.set << "." << c.number << " not logged";
        EXPECT_EQ(code, c.exit_code) << c.name;
    }
}

// These are the counterparts of the two set-210 cases above. PLOTS=NONE with `rate` logs 1100, but
// NONE alone must not. PLOTS=ALL with `--no-graphics` logs 1104, but no PLOTS option must not.
TEST(OptionChecks, QuietCasesLogNothing) {
    // PLOTS=NONE alone, and no PLOTS option with graphics off: no plot message.
    const Case cases[] = {
        {"PLOTS=NONE alone", "proc velmora data=study refdata=ref method=direct plots=none; population event=d total=t; reference total=rt; run;", 210, 1100, 0},
        {"graphics off without PLOTS", "proc velmora data=study refdata=ref method=direct; population event=d total=t; reference total=rt; run;", 210, 1104, 0, "--no-graphics"},
    };
    // The same runner is used, but here the pair must be absent. The exit code must be 0, showing
    // the quiet run ends cleanly.
    for (const Case& c : cases) {
        auto [code, logged] = run_case(c);
        EXPECT_FALSE(logged) << c.name;
        EXPECT_EQ(code, c.exit_code) << c.name;
    }
}
