// Whole runs of kiv on small programs: the result tables in results.json,
// their columns in order and cells checked against values worked by hand
// (the arithmetic is in the comments; limits use z = 1.959963984540054 and
// chi-square quantiles computed independently by bisection on the
// regularized incomplete gamma function).
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/run_helpers.h"

namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

// The study data: two regions, two age groups, two years.
const char* const kStudy =
    "year,region,agegrp,deaths,pyears\n"
    "2020,North,1,4,2000\n"
    "2020,North,2,12,3000\n"
    "2020,South,1,9,3000\n"
    "2020,South,2,10,2000\n"
    "2021,North,1,5,2500\n"
    "2021,North,2,15,3000\n"
    "2021,South,1,6,3000\n"
    "2021,South,2,8,2000\n";
// North in 2020 alone; and a population with more deaths (SMR above 1).
const char* const kNorth = "agegrp,deaths,pyears\n1,4,2000\n2,12,3000\n";
// Its stratum rates are 10/2000 = 0.005 and 30/3000 = 0.01, twice the reference rates of 0.003 and
// 0.006 in age group 1 and two thirds higher in age group 2.
const char* const kHigh = "agegrp,deaths,pyears\n1,10,2000\n2,30,3000\n";
// Reference: standard population (weights 1/4, 3/4) and rates 0.003, 0.006
// (crude 150/30000 = 0.005), also given as rates per 100000 and as risks.
const char* const kReference =
    "agegrp,stdpop,deaths,pyears,refrate,refrisk\n"
    "1,10000,30,10000,300,0.003\n"
    "2,30000,120,20000,600,0.006\n";

// Holds one run and its parsed results.json; every accessor looks only at the first entry of
// "steps".
struct Report {
    clitest::Run run;
    json doc;

    // `at()` throws when a key or index is missing. `run()` always fills `doc` with at least one
    // step, so this throws only when kiv wrote a results.json without steps.
    const json& step() const { return doc.at("steps").at(0); }
    // Every delivered table of this name, in delivery order.
    std::vector<json> all(const std::string& name) const {
        // Keeps only outputs whose "kind" is "table" and whose "name" matches. `value()` supplies
        // defaults, so outputs lacking either key are skipped rather than throwing.
        std::vector<json> out;
        for (const json& o : step().at("outputs"))
            if (o.value("kind", "") == "table" && o.value("name", "") == name) out.push_back(o);
        return out;
    }
    // Expects exactly one table of the name and records a nonfatal failure otherwise. With several
    // it returns the first; with none it returns an empty object, whose `columns()` is empty and
    // whose cell reads throw.
    json table(const std::string& name) const {
        auto t = all(name);
        EXPECT_EQ(t.size(), 1u) << name;
        return t.empty() ? json::object() : t[0];
    }
    // True when any message of the first step carries set 908 and the given number; messages
    // missing either key default to 0 and never match.
    bool logged(int number) const {
        for (const json& m : step().at("messages"))
            if (m.value("set", 0) == 908 && m.value("number", 0) == number) return true;
        return false;
    }
};

// Data files go into a fresh folder before `run_kiv` writes prog.kiv there and runs it with
// --no-graphics, so the report lands in dir/out.
Report run(const std::string& program, const std::vector<std::pair<std::string, std::string>>& files) {
    Report r;
    const auto dir = clitest::temp_dir();
    for (const auto& [name, text] : files) clitest::write_file(dir / name, text);
    r.run = clitest::run_kiv(program, "--no-graphics", dir);
    const auto results = dir / "out" / "results.json";
    // A nonfatal check lets the test go on to report what is missing, with kiv's log attached.
    EXPECT_TRUE(std::filesystem::exists(results)) << r.run.log;
    if (std::filesystem::exists(results)) r.doc = json::parse(clitest::read_file(results));
    else r.doc = json{{"steps", json::array({json{{"outputs", json::array()}, {"messages", json::array()}}})}};
    return r;
}

// Column names in the order kiv wrote them; a table without "columns" gives an empty list.
Names columns(const json& t) {
    Names out;
    for (const json& c : t.value("columns", json::array())) out.push_back(c.at("name").get<std::string>());
    return out;
}

// A numeric cell; NaN for a missing one.
double cell(const json& t, size_t row, const std::string& column) {
    const json& v = t.at("rows").at(row).at(column);
    return v.is_null() ? std::nan("") : v.get<double>();
}
// Throws when the cell is not a string, for example a number or null.
std::string text(const json& t, size_t row, const std::string& column) {
    return t.at("rows").at(row).at(column).get<std::string>();
}
bool is_null(const json& t, size_t row, const std::string& column) { return t.at("rows").at(row).at(column).is_null(); }

// Tolerance is relative above 1 and absolute below it. For 350 it is 3.5e-7; for 0.4 it is 1e-9.
// The column name is streamed into the failure message.
#define EXPECT_CELL(t, row, column, expected) \
    EXPECT_NEAR(cell(t, row, column), expected, 1e-9 * std::max(1.0, std::fabs(expected))) << column

TEST(TablesCli, DirectOnePopulationWithStrataStatistics) {
    auto r = run("proc velmora data=north refdata=ref method=direct;\n"
                 "   population event=deaths total=pyears;\n"
                 "   reference total=stdpop;\n"
                 "   strata agegrp / stats;\n"
                 "run;\n",
                 {{"north.csv", kNorth}, {"ref.csv", kReference}});
    ASSERT_EQ(r.run.status, 0) << r.run.log;

    const json info = r.table("StdInfo");
    ASSERT_EQ(info.at("rows").size(), 6u);   // no GROUP row
    EXPECT_EQ(info["rows"][0]["Value"], "WORK.NORTH");
    EXPECT_EQ(info["rows"][1]["Value"], "WORK.REF");
    EXPECT_EQ(info["rows"][4]["Value"], 2);        // strata
    EXPECT_EQ(info["rows"][5]["Value"], 100000);   // multiplier

    const json s = r.table("StrataStats");
    EXPECT_EQ(s["group"], "Strata");
    EXPECT_EQ(columns(s), (Names{"Method", "RateMult", "StratumIndex", "agegrp", "ObservedEvents", "PopTime",
                                 "PopTimeProp", "CrudeRate", "StdErr", "Type", "LowerCL", "UpperCL", "RefPopTime",
                                 "RefPopTimeProp", "ExpectedEvents"}));
    ASSERT_EQ(s.at("rows").size(), 2u);
    // Stratum 1: 4 / 2000 = 0.002 -> 200 per 100000; se sqrt(0.002/2000) -> 100;
    // lower 200 - 1.96 x 100; reference 10000 of 40000; expected 0.002 x 10000.
    EXPECT_CELL(s, 0, "CrudeRate", 200);
    EXPECT_CELL(s, 0, "StdErr", 100);
    EXPECT_CELL(s, 0, "LowerCL", 4.003601545994606);
    // Stratum 1 holds 2000 of the population's 5000 person-years.
    EXPECT_CELL(s, 0, "PopTimeProp", 0.4);
    EXPECT_CELL(s, 0, "RefPopTime", 10000);
    EXPECT_CELL(s, 0, "RefPopTimeProp", 0.25);
    EXPECT_CELL(s, 0, "ExpectedEvents", 20);
    // Stratum 2: 12/3000 = 0.004 times its 30000 reference person-years.
    EXPECT_CELL(s, 1, "ExpectedEvents", 120);
    EXPECT_EQ(text(s, 0, "Method"), "Direct");
    EXPECT_EQ(text(s, 0, "Type"), "Normal");

    const json v = r.table("Velmora");
    EXPECT_EQ(v["path"], "Varo.Velmora.Velmora");
    EXPECT_TRUE(v["group"].is_null());
    EXPECT_EQ(columns(v), (Names{"Method", "RateMult", "ObservedEvents", "PopTime", "CrudeRate", "ExpectedEvents",
                                 "RefPopTime", "Velmora", "StdErr", "Type", "LowerCL", "UpperCL"}));
    ASSERT_EQ(v.at("rows").size(), 1u);
    // 0.25 x 0.002 + 0.75 x 0.004 = 0.0035; variance 0.0625 x 0.002/2000 + 0.5625 x 0.004/3000.
    EXPECT_CELL(v, 0, "ObservedEvents", 16);
    EXPECT_CELL(v, 0, "PopTime", 5000);
    // 16 deaths over 5000 person-years = 0.0032, so the crude rate differs from the standardized
    // 350.
    EXPECT_CELL(v, 0, "CrudeRate", 320);
    // Sum of the stratum expected events, 20 + 120.
    EXPECT_CELL(v, 0, "ExpectedEvents", 140);
    EXPECT_CELL(v, 0, "RefPopTime", 40000);
    EXPECT_CELL(v, 0, "Velmora", 350);
    // The variance is 6.25e-8 + 7.5e-7 = 8.125e-7; its square root 9.0139e-4 gives 90.139 per
    // 100000.
    EXPECT_CELL(v, 0, "StdErr", 90.13878188659974);
    // 350 − 1.959963984540054 × 90.1388 = 173.331; the upper limit adds the same 176.669.
    EXPECT_CELL(v, 0, "LowerCL", 173.33123389195313);
    EXPECT_CELL(v, 0, "UpperCL", 526.6687661080468);
    // The span label comes from the normal limits that METHOD=DIRECT uses when no CL= is given.
    EXPECT_EQ(v["dynamics"]["_SpanCL_"], "95% Normal Confidence Limits");
}

TEST(TablesCli, DirectTwoPopulationsByYearWithEffects) {
    auto r = run("proc velmora data=study refdata=ref method=direct effect=diff;\n"
                 "   population group=region event=deaths total=pyears;\n"
                 "   reference total=stdpop;\n"
                 "   strata agegrp / stats(cl=none) effect;\n"
                 "   by year;\n"
                 "run;\n",
                 {{"study.csv", kStudy}, {"ref.csv", kReference}});
    ASSERT_EQ(r.run.status, 0) << r.run.log;

    const auto velmora = r.all("Velmora");
    ASSERT_EQ(velmora.size(), 2u);
    const json& v = velmora[0];
    EXPECT_EQ(v["by"]["year"], "2020");
    EXPECT_EQ(columns(v), (Names{"Method", "RateMult", "region", "ObservedEvents", "PopTime", "CrudeRate",
                                 "ExpectedEvents", "RefPopTime", "Velmora", "StdErr", "Type", "LowerCL",
                                 "UpperCL"}));
    ASSERT_EQ(v.at("rows").size(), 2u);
    EXPECT_EQ(text(v, 0, "region"), "North");
    EXPECT_EQ(text(v, 1, "region"), "South");
    // North's 2020 rows equal kNorth, so this is the 350 of the one-population test.
    EXPECT_CELL(v, 0, "Velmora", 350);
    // South: 0.25 x 0.003 + 0.75 x 0.005 = 0.0045.
    EXPECT_CELL(v, 1, "Velmora", 450);
    // 2021: North 0.25 x 0.002 + 0.75 x 0.005; South 0.25 x 0.002 + 0.75 x 0.004.
    EXPECT_EQ(velmora[1]["by"]["year"], "2021");
    EXPECT_CELL(velmora[1], 0, "Velmora", 425);
    EXPECT_CELL(velmora[1], 1, "Velmora", 350);

    // The first StrataStats table belongs to the first BY group, 2020.
    const json s = r.all("StrataStats").at(0);
    EXPECT_EQ(columns(s), (Names{"Method", "RateMult", "region", "StratumIndex", "agegrp", "ObservedEvents",
                                 "PopTime", "PopTimeProp", "CrudeRate", "RefPopTime", "RefPopTimeProp",
                                 "ExpectedEvents"}));
    ASSERT_EQ(s.at("rows").size(), 4u);   // all strata of North, then of South
    EXPECT_EQ(text(s, 1, "region"), "North");
    EXPECT_EQ(text(s, 2, "region"), "South");
    // South's 2020 stratum 1 rate: 9/3000 = 0.003.
    EXPECT_CELL(s, 2, "CrudeRate", 300);
    EXPECT_EQ(s["dynamics"]["PopEnd"], "CrudeRate");
    // stats(cl=none) removes StdErr, Type and limits from the columns, so the table also gets no
    // span label.
    EXPECT_EQ(s["dynamics"].count("_SpanCL_"), 0u);

    // Stratum 1: 0.002 - 0.003 = -100 per 100000; se sqrt(0.002/2000 + 0.003/3000).
    const json se = r.all("StrataEffect").at(0);
    EXPECT_EQ(columns(se), (Names{"RateMult", "StratumIndex", "agegrp", "Rate", "CompRate", "RateDiff", "StdErr",
                                  "LowerCL", "UpperCL"}));
    EXPECT_CELL(se, 0, "RateDiff", -100);
    // sqrt(1e-6 + 1e-6) = 1.41421e-3, that is 141.42 per 100000.
    EXPECT_CELL(se, 0, "StdErr", 141.4213562373095);
    EXPECT_EQ(se["dynamics"]["_Pop1_"], "North");
    EXPECT_EQ(se["dynamics"]["_Pop2_"], "South");

    // 0.0035 - 0.0045 with se sqrt(8.125e-7 + 1.46875e-6).
    const json e = r.all("Effect").at(0);
    // The limits come before StdErr here, unlike in the Velmora table.
    EXPECT_EQ(columns(e), (Names{"RateMult", "Rate", "CompRate", "RateDiff", "LowerCL", "UpperCL", "StdErr", "Z",
                                 "ProbZ"}));
    EXPECT_CELL(e, 0, "RateDiff", -100);
    // North's variance is 8.125e-7 from the first test. South's is 0.0625 × 0.003/3000 + 0.5625 ×
    // 0.005/2000 = 1.46875e-6, and sqrt(2.28125e-6) = 1.51038e-3.
    EXPECT_CELL(e, 0, "StdErr", 151.03807466993214);
    // −100 ∓ 1.959963984540054 × 151.038 = −100 ∓ 296.029.
    EXPECT_CELL(e, 0, "LowerCL", -396.0291866473384);
    EXPECT_CELL(e, 0, "UpperCL", 196.02918664733846);
    // −100 / 151.038.
    EXPECT_CELL(e, 0, "Z", -0.6620847108818941);
    // Two-sided normal probability of |Z| ≥ 0.662, checked to an absolute 1e-9.
    EXPECT_NEAR(cell(e, 0, "ProbZ"), 0.5079169337191037, 1e-9);
}

TEST(TablesCli, IndirectPoissonWithSmrTablesAndAttributableFraction) {
    auto r = run("proc velmora data=high refdata=ref method=indirect(af) cl=poisson;\n"
                 "   population event=deaths total=pyears;\n"
                 "   reference event=deaths total=pyears;\n"
                 "   strata agegrp / stats smr;\n"
                 "run;\n",
                 {{"high.csv", kHigh}, {"ref.csv", kReference}});
    ASSERT_EQ(r.run.status, 0) << r.run.log;

    // O = 40, E = 2000 x 0.003 + 3000 x 0.006 = 24, SMR = 5/3.
    const json smr = r.table("Smr");
    EXPECT_EQ(columns(smr), (Names{"ObservedEvents", "ExpectedEvents", "Smr", "Type", "SmrLcl", "SmrUcl", "pValue"}));
    EXPECT_CELL(smr, 0, "ObservedEvents", 40);
    EXPECT_CELL(smr, 0, "ExpectedEvents", 24);
    EXPECT_CELL(smr, 0, "Smr", 5.0 / 3);
    EXPECT_EQ(text(smr, 0, "Type"), "Poisson");
    // chi2(0.025; 80)/2/24 and chi2(0.975; 82)/2/24.
    EXPECT_NEAR(cell(smr, 0, "SmrLcl"), 1.190691101741207, 1e-6);
    EXPECT_NEAR(cell(smr, 0, "SmrUcl"), 2.2695269568326726, 1e-6);
    // 2 P(X >= 40) for a Poisson mean 24.
    EXPECT_NEAR(cell(smr, 0, "pValue"), 0.003468587116444599, 1e-6);

    const json ss = r.table("StrataSMR");
    EXPECT_EQ(ss["group"], "Strata");
    EXPECT_EQ(columns(ss), (Names{"RateMult", "StratumIndex", "agegrp", "ObservedEvents", "PopTime", "RefCrudeRate",
                                  "ExpectedEvents", "Smr", "StdErr", "Type", "SmrLcl", "SmrUcl"}));
    // Reference stratum 1: 30/10000 = 0.003, shown as 300 per 100000.
    EXPECT_CELL(ss, 0, "RefCrudeRate", 300);
    // Stratum 1: 2000 × 0.003 = 6 expected against 10 observed.
    EXPECT_CELL(ss, 0, "ExpectedEvents", 6);
    EXPECT_CELL(ss, 0, "Smr", 10.0 / 6);

    const json v = r.table("Velmora");
    EXPECT_EQ(columns(v), (Names{"Method", "RateMult", "ObservedEvents", "PopTime", "CrudeRate", "RefCrudeRate",
                                 "ExpectedEvents", "Smr", "Velmora", "Type", "LowerCL", "UpperCL"}));
    // Reference crude rate 150/30000 = 0.005.
    EXPECT_CELL(v, 0, "RefCrudeRate", 500);
    EXPECT_CELL(v, 0, "Velmora", 2500.0 / 3);   // 5/3 x 0.005
    // Each limit is the matching SMR limit times 500: 1.190691101741207 × 500 and
    // 2.2695269568326726 × 500.
    EXPECT_NEAR(cell(v, 0, "LowerCL"), 595.3455508706035, 1e-4);
    EXPECT_NEAR(cell(v, 0, "UpperCL"), 1134.7634784163363, 1e-4);

    const json st = r.table("StrataStats");
    EXPECT_EQ(st["dynamics"]["RefStart"], "RefPopTime");
    EXPECT_EQ(st["dynamics"]["RefEnd"], "RefCrudeRate");

    // AF = (SMR - 1)/SMR = 0.4; PAF = 0.4 x 40 / (40 + 150); the exposed limits
    // from the Poisson SMR limits L as (L - 1)/L.
    const json af = r.table("AttrFraction");
    EXPECT_EQ(columns(af), (Names{"Parameter", "Exposed", "Estimate", "Type", "LowerCL", "UpperCL"}));
    ASSERT_EQ(af.at("rows").size(), 2u);
    EXPECT_CELL(af, 0, "Estimate", 0.4);
    EXPECT_EQ(text(af, 0, "Type"), "Poisson");
    // (1.190691 − 1)/1.190691 = 0.16015; the upper limit is (2.269527 − 1)/2.269527 = 0.55938.
    EXPECT_NEAR(cell(af, 0, "LowerCL"), 0.16015161401840483, 1e-6);
    EXPECT_NEAR(cell(af, 0, "UpperCL"), 0.559379545156146, 1e-6);
    EXPECT_CELL(af, 1, "Estimate", 0.08421052631578947);
    EXPECT_NEAR(cell(af, 1, "LowerCL"), 0.017778157840464104, 1e-9);
    EXPECT_NEAR(cell(af, 1, "UpperCL"), 0.14614975546982034, 1e-9);
    // The two rows are two different parameters; only their names being distinct is checked, not
    // the wording.
    EXPECT_NE(text(af, 0, "Parameter"), text(af, 1, "Parameter"));
}

TEST(TablesCli, MantelHaenszelRatioAndAttributableFraction) {
    std::string study = "region,agegrp,deaths,pyears\n"
                        "North,1,4,2000\nNorth,2,12,3000\nSouth,1,9,3000\nSouth,2,10,2000\n";
    auto r = run("proc velmora data=mh method=mh(af) effect=ratio;\n"
                 "   population group(exposed='South')=region event=deaths total=pyears;\n"
                 "   strata agegrp / stats;\n"
                 "run;\n",
                 {{"mh.csv", study}});
    ASSERT_EQ(r.run.status, 0) << r.run.log;

    // Weights 2000 x 3000 / 5000 = 1200 in both strata; rates 0.003 and 0.004.
    const json v = r.table("Velmora");
    EXPECT_EQ(columns(v), (Names{"Method", "RateMult", "region", "ObservedEvents", "PopTime", "CrudeRate",
                                 "ExpectedEvents", "MHWeight", "Velmora", "StdErr", "Type", "LowerCL", "UpperCL"}));
    // The total of the two stratum weights, 1200 + 1200.
    EXPECT_CELL(v, 0, "MHWeight", 2400);
    // North's MH rate 0.003 times the total weight 2400; South's would be 0.004 × 2400 = 9.6, the
    // other factor in the effect's variance.
    EXPECT_CELL(v, 0, "ExpectedEvents", 7.2);
    EXPECT_CELL(v, 0, "Velmora", 300);
    EXPECT_CELL(v, 1, "Velmora", 400);
    // North's variance is 1200² × (0.002/2000 + 0.004/3000) / 2400² = 5.833e-7, and its square
    // root 7.6376e-4 gives 76.376.
    EXPECT_CELL(v, 0, "StdErr", 76.37626158259734);
    EXPECT_EQ(v["dynamics"]["RefText"], "Mantel-Haenszel Weights");

    const json s = r.table("StrataStats");
    // MHWeight takes the next-to-last column in place of a reference column.
    EXPECT_EQ(columns(s).at(columns(s).size() - 2), "MHWeight");
    EXPECT_CELL(s, 0, "MHWeight", 1200);

    // Ratio 0.003/0.004 with var(ln) = 8.4 / (7.2 x 9.6).
    const json e = r.table("Effect");
    EXPECT_EQ(columns(e), (Names{"RateMult", "Rate", "CompRate", "RateRatio", "LowerCL", "UpperCL", "LogRatio",
                                 "StdErr", "Z", "ProbZ"}));
    EXPECT_CELL(e, 0, "RateRatio", 0.75);
    EXPECT_CELL(e, 0, "StdErr", std::sqrt(0.12152777777777778));
    // ln(0.75) = −0.28768 divided by sqrt(0.121528) = 0.34861.
    EXPECT_CELL(e, 0, "Z", -0.8252300241287486);
    // 0.75 × exp(∓1.959963984540054 × 0.34861); the lower bound is 0.75 × 0.50497.
    EXPECT_CELL(e, 0, "LowerCL", 0.37872615843557783);
    EXPECT_CELL(e, 0, "UpperCL", 1.4852420079023465);
    EXPECT_CELL(e, 0, "Rate", 300);

    // Exposed South: RR = 4/3, AF = 0.25, PAF = 0.25 x 19/35, lognormal limits.
    const json af = r.table("AttrFraction");
    EXPECT_EQ(text(af, 0, "Exposed"), "South");
    EXPECT_EQ(text(af, 1, "Exposed"), "South");
    EXPECT_EQ(text(af, 0, "Type"), "Lognormal");
    EXPECT_CELL(af, 0, "Estimate", 0.25);
    // Limits for South over North are the reciprocals of the ratio limits. AF = 1 − 1/RR, so 1 −
    // 1.48524 = −0.48524 and 1 − 0.378726 = 0.621274.
    EXPECT_CELL(af, 0, "LowerCL", -0.4852420079023465);
    EXPECT_CELL(af, 0, "UpperCL", 0.6212738415644221);
    // South has 19 of the 35 deaths: 0.25 × 19/35.
    EXPECT_CELL(af, 1, "Estimate", 0.13571428571428573);
    EXPECT_CELL(af, 1, "LowerCL", -0.24937320211254388);
    EXPECT_CELL(af, 1, "UpperCL", 0.4021083574905441);
    EXPECT_EQ(af["dynamics"]["_AttrFracHeader_"], "Exposed population: South (Rate Ratio: region=South / region=North)");
}

TEST(TablesCli, RiskNames) {
    auto r = run("proc velmora data=risk refdata=ref method=direct stat=risk;\n"
                 "   population event=cases total=n;\n"
                 "   reference total=stdpop;\n"
                 "   strata agegrp / stats;\n"
                 "run;\n",
                 {{"risk.csv", "agegrp,cases,n\n1,10,100\n2,30,200\n"}, {"ref.csv", kReference}});
    ASSERT_EQ(r.run.status, 0) << r.run.log;
    // STAT=RISK has no rate multiplier, so risks stay proportions and no RateMult column appears.
    EXPECT_EQ(r.table("StdInfo").at("rows").size(), 5u);   // no multiplier row

    const json v = r.table("StdRisk");
    EXPECT_EQ(v["path"], "Varo.Velmora.StdRisk");
    EXPECT_EQ(columns(v), (Names{"Method", "ObservedEvents", "N", "CrudeRisk", "ExpectedEvents", "RefNObs",
                                 "StdRisk", "StdErr", "Type", "LowerCL", "UpperCL"}));
    // 0.25 x 0.1 + 0.75 x 0.15; variance 0.0625 x 0.1 x 0.9/100 + 0.5625 x 0.15 x 0.85/200.
    EXPECT_CELL(v, 0, "StdRisk", 0.1375);
    // 5.625e-5 + 3.5859e-4 = 4.1484e-4, and its square root is 0.020368.
    EXPECT_CELL(v, 0, "StdErr", 0.020367713421000404);
    // 0.1375 − 1.959963984540054 × 0.020368.
    EXPECT_CELL(v, 0, "LowerCL", 0.09758001524740612);
    // 0.1375 times the 40000 reference total.
    EXPECT_CELL(v, 0, "ExpectedEvents", 5500);
    EXPECT_CELL(v, 0, "CrudeRisk", 40.0 / 300);

    const json s = r.table("StrataStats");
    EXPECT_EQ(columns(s), (Names{"Method", "StratumIndex", "agegrp", "ObservedEvents", "NObs", "NObsProp",
                                 "CrudeRisk", "StdErr", "Type", "LowerCL", "UpperCL", "RefNObs", "RefNObsProp",
                                 "ExpectedEvents"}));
    EXPECT_CELL(s, 0, "CrudeRisk", 0.1);
}

TEST(TablesCli, LimitKindsShapeTheStandardizedTable) {
    // Each case runs the one-population program with a different CL= and checks the columns after
    // the estimate.
    struct Case {
        const char* cl;
        Names tail;        // the columns after "Velmora"
        double lcl;        // NaN: no limits
    } cases[] = {
        {"none", {}, std::nan("")},
        {"lognormal", {"Type", "LowerCL", "UpperCL"}, 211.2759821958978},
        {"gamma", {"Type", "LowerCL", "UpperCL"}, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cl);
        auto r = run(std::string("proc velmora data=north refdata=ref method=direct cl=") + c.cl + ";\n" +
                         "   population event=deaths total=pyears;\n   reference total=stdpop;\n   strata agegrp;\nrun;\n",
                     {{"north.csv", kNorth}, {"ref.csv", kReference}});
        ASSERT_EQ(r.run.status, 0) << r.run.log;
        const json v = r.table("Velmora");
        Names expected{"Method", "RateMult", "ObservedEvents", "PopTime", "CrudeRate", "ExpectedEvents", "RefPopTime",
                       "Velmora"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(columns(v), expected);
        // `_StdEstEnd` names the table's last column: the estimate itself when no limits follow.
        EXPECT_EQ(v["dynamics"]["_StdEstEnd"], c.tail.empty() ? "Velmora" : "UpperCL");
        if (!std::isnan(c.lcl)) {
            EXPECT_CELL(v, 0, "LowerCL", c.lcl);
        }
        if (std::string(c.cl) == "gamma") {
            EXPECT_EQ(text(v, 0, "Type"), "Gamma");
            EXPECT_EQ(v["dynamics"]["_SpanCL_"], "95% Gamma Confidence Limits");
            // Gamma limits have no hand-worked value here, so they are only checked to bracket the
            // estimate.
            EXPECT_LT(cell(v, 0, "LowerCL"), 350);
            EXPECT_GT(cell(v, 0, "UpperCL"), 350);
        }
        if (c.tail.empty()) {
            EXPECT_EQ(v["dynamics"].count("_SpanCL_"), 0u);
        }
    }
}

// RATE= values are per 100000 (the rate multiplier).
TEST(TablesCli, NoEventsVariable) {
    auto r = run("proc velmora data=rates refdata=ref method=direct;\n"
                 "   population rate=rate;\n"
                 "   reference total=stdpop;\n"
                 "   strata agegrp / stats(cl=none);\n"
                 "run;\n",
                 {{"rates.csv", "agegrp,rate\n1,200\n2,400\n"}, {"ref.csv", kReference}});
    ASSERT_EQ(r.run.status, 0) << r.run.log;
    const json s = r.table("StrataStats");
    EXPECT_EQ(columns(s), (Names{"Method", "RateMult", "StratumIndex", "agegrp", "CrudeRate", "RefPopTime",
                                 "RefPopTimeProp", "ExpectedEvents"}));
    EXPECT_EQ(s["dynamics"]["PopStart"], "CrudeRate");
    const json v = r.table("Velmora");
    // Without events there is no count or crude rate, and no limits. The cells are present but
    // null; an absent cell would throw instead.
    EXPECT_TRUE(is_null(v, 0, "ObservedEvents"));
    EXPECT_TRUE(is_null(v, 0, "CrudeRate"));
    EXPECT_TRUE(is_null(v, 0, "LowerCL"));
    // 0.25 × 200 + 0.75 × 400 = 350, taken straight from the given rates.
    EXPECT_CELL(v, 0, "Velmora", 350);
}

TEST(TablesCli, IndirectWithoutReferenceSizesHasNoEstimate) {
    // Reference rates only: no reference sizes and no reference crude rate,
    // so no indirectly standardized estimate (164 RATE, 165 RISK).
    struct Case { const char* stat; const char* population; const char* reference; int message; Names ref; } cases[] = {
        {"rate", "event=deaths total=pyears", "rate=refrate", 164, {"RefCrudeRate", "ExpectedEvents"}},
        {"risk", "event=deaths total=pyears", "risk=refrisk", 165, {"RefCrudeRisk", "ExpectedEvents"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        auto r = run(std::string("proc velmora data=big refdata=ref method=indirect stat=") + c.stat + ";\n" +
                         "   population " + c.population + ";\n   reference " + c.reference + ";\n" +
                         "   strata agegrp / stats(cl=none);\nrun;\n",
                     {{"big.csv", "agegrp,deaths,pyears\n1,10,2000\n2,30,3000\n"}, {"ref.csv", kReference}});
        // Status 0 or 1 passes, since the missing estimate is reported through a message rather
        // than failing the run.
        EXPECT_LE(r.run.status, 1) << r.run.log;
        EXPECT_TRUE(r.logged(c.message)) << r.run.log;
        EXPECT_TRUE(r.all(c.stat == std::string("rate") ? "Velmora" : "StdRisk").empty());
        const json s = r.table("StrataStats");
        Names cols = columns(s);
        ASSERT_GE(cols.size(), 2u);
        // With reference rates only, the last two StrataStats columns are the reference rate and
        // the expected events.
        EXPECT_EQ(Names(cols.end() - 2, cols.end()), c.ref);
        EXPECT_EQ(s["dynamics"]["RefStart"], c.stat == std::string("rate") ? "RefPopTime" : "RefNObs");
        // The SMR table still comes: 40 observed against 24 expected.
        EXPECT_NEAR(cell(r.table("Smr"), 0, "Smr"), 40.0 / 24, 1e-12);
    }
}

TEST(TablesCli, WithoutStrataOneStratumHoldsEverything) {
    auto r = run("proc velmora data=north refdata=ref method=direct;\n"
                 "   population event=deaths total=pyears;\n   reference total=stdpop;\nrun;\n"
                 "proc velmora data=north refdata=ref method=indirect;\n"
                 "   population event=deaths total=pyears;\n   reference event=deaths total=pyears;\nrun;\n",
                 {{"north.csv", kNorth}, {"ref.csv", kReference}});
    ASSERT_EQ(r.run.status, 0) << r.run.log;
    // Each proc step of the program adds its own entry to "steps", in program order.
    ASSERT_EQ(r.doc["steps"].size(), 2u);
    // Searches by name alone; an empty object comes back when the step has no Velmora output, so
    // the cell reads then throw.
    auto velmora = [&](size_t step) {
        for (const json& o : r.doc["steps"][step]["outputs"])
            if (o.value("name", "") == "Velmora") return o;
        return json::object();
    };
    // DIRECT: the one stratum's rate 16/5000, weighted by the whole reference;
    // se sqrt(0.0032/5000); expected 0.0032 x 40000.
    const json d = velmora(0);
    EXPECT_CELL(d, 0, "Velmora", 320);
    // sqrt(0.0032/5000) = sqrt(6.4e-7) = 8e-4.
    EXPECT_CELL(d, 0, "StdErr", 80);
    EXPECT_CELL(d, 0, "ExpectedEvents", 128);
    // INDIRECT: E = 5000 x 0.005 = 25, SMR 0.64, 0.64 x 0.005 = 0.0032.
    const json i = velmora(1);
    // The reference crude rate 0.005 times the population's 5000 person-years.
    EXPECT_CELL(i, 0, "ExpectedEvents", 25);
    EXPECT_CELL(i, 0, "Smr", 0.64);
    EXPECT_CELL(i, 0, "Velmora", 320);
}

}  // namespace
