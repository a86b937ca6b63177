// Whole runs with zero event counts: a stratum without events (BY year 2020)
// and a population without events (2021). Exact POISSON limits and GAMMA
// limits exist at O = 0, from 0 to the upper limit; LOGNORMAL ones do not.
// Reference values: q = chi2(0.975; 2)/2 = 3.6888794541139354 from
// scipy.stats.chi2.ppf, divided by the population-time (times 100000) or the
// expected count; the gamma limit from scipy.stats.gamma.ppf.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/run_helpers.h"

namespace {

using nlohmann::json;

// Study: agegrp 1 has no deaths in 1000 person-years in either year; agegrp 2
// has 12 in 3000 in 2020 and none in 2021. Reference rates 139 and 6000 per
// million: expected 0.139 and 18 events, 18.139 in all; crude rate 306.95 per
// 100000. Standard population 10000 and 30000.
const char* const kStudy =
    "year,agegrp,deaths,pyears\n2020,1,0,1000\n2020,2,12,3000\n2021,1,0,1000\n2021,2,0,3000\n";
const char* const kReference = "agegrp,deaths,pyears,stdpop\n1,139,1000000,10000\n2,6000,1000000,30000\n";

struct Result {
    clitest::Run run;
    json step;

    // The rows of the tables of this name, BY group after BY group.
    std::vector<json> rows(const std::string& name) const {
        std::vector<json> out;
        for (const json& o : step.at("outputs"))
            if (o.value("name", "") == name)
                for (const json& row : o.at("rows")) out.push_back(row);
        return out;
    }
    bool noted(int number) const {
        for (const json& m : step.at("messages"))
            if (m.value("set", 0) == 908 && m.value("number", 0) == number) return true;
        return false;
    }
};

Result run(const std::string& program) {
    Result r;
    const auto dir = clitest::temp_dir();
    clitest::write_file(dir / "study.csv", kStudy);
    clitest::write_file(dir / "ref.csv", kReference);
    r.run = clitest::run_kiv(program, "--no-graphics", dir);
    const auto results = dir / "out" / "results.json";
    EXPECT_TRUE(std::filesystem::exists(results)) << r.run.log;
    r.step = std::filesystem::exists(results) ? json::parse(clitest::read_file(results)).at("steps").at(0)
                                              : json{{"outputs", json::array()}, {"messages", json::array()}};
    return r;
}

double number(const json& row, const char* column) {
    const json& v = row.at(column);
    return v.is_null() ? std::nan("") : v.get<double>();
}

#define EXPECT_LIMITS(row, lower, upper, lo, hi)                             \
    do {                                                                     \
        EXPECT_EQ(number(row, lower), lo) << (row).dump();                   \
        EXPECT_NEAR(number(row, upper), hi, 1e-9 * (hi)) << (row).dump();    \
    } while (0)

TEST(ZeroCountsCli, IndirectPoissonLimitsStartAtZero) {
    const Result r = run(
        "proc velmora data=study refdata=ref method=indirect cl=poisson;\n"
        "   population event=deaths total=pyears;\n"
        "   reference event=deaths total=pyears;\n"
        "   strata agegrp / stats(cl=poisson) smr(cl=poisson);\n"
        "   by year;\n"
        "run;\n");
    ASSERT_EQ(r.run.status, 0) << r.run.log;

    // Stratum rates per 100000: [0, q/1000 x 100000] and, in 2021, [0, q/3000 x 100000].
    const auto stats = r.rows("StrataStats");
    ASSERT_EQ(stats.size(), 4u);
    EXPECT_LIMITS(stats[0], "LowerCL", "UpperCL", 0, 368.8879454113935);
    EXPECT_LIMITS(stats[2], "LowerCL", "UpperCL", 0, 368.8879454113935);
    EXPECT_LIMITS(stats[3], "LowerCL", "UpperCL", 0, 122.9626484704645);

    // Stratum SMRs: 0 observed against 0.139 expected gives [0, 26.54].
    const auto smrs = r.rows("StrataSMR");
    ASSERT_EQ(smrs.size(), 4u);
    EXPECT_EQ(number(smrs[0], "Smr"), 0);
    EXPECT_LIMITS(smrs[0], "SmrLcl", "SmrUcl", 0, 26.538701108733346);
    EXPECT_LIMITS(smrs[2], "SmrLcl", "SmrUcl", 0, 26.538701108733346);
    EXPECT_LIMITS(smrs[3], "SmrLcl", "SmrUcl", 0, 0.2049377474507742);

    // The population without events (2021): SMR [0, q/18.139], standardized
    // rate [0, q/18.139 x 306.95].
    const auto overall = r.rows("Smr");
    ASSERT_EQ(overall.size(), 2u);
    EXPECT_EQ(number(overall[1], "Smr"), 0);
    EXPECT_LIMITS(overall[1], "SmrLcl", "SmrUcl", 0, 0.20336729996769037);
    const auto isr = r.rows("Velmora");
    ASSERT_EQ(isr.size(), 2u);
    EXPECT_LIMITS(isr[1], "LowerCL", "UpperCL", 0, 62.42359272508256);

    EXPECT_FALSE(r.noted(162));
    EXPECT_FALSE(r.noted(163));
    EXPECT_FALSE(r.noted(155));
    EXPECT_FALSE(r.noted(156));
}

// GAMMA: with no events the interval runs from 0 to the 97.5% point of a
// gamma with shape 1 and the unit weight 0.25/1000 = 0.75/3000 as its scale.
TEST(ZeroCountsCli, DirectGammaLimitsStartAtZero) {
    const Result r = run(
        "proc velmora data=study refdata=ref method=direct cl=gamma;\n"
        "   population event=deaths total=pyears;\n"
        "   reference total=stdpop;\n"
        "   strata agegrp / stats(cl=poisson);\n"
        "   by year;\n"
        "run;\n");
    ASSERT_EQ(r.run.status, 0) << r.run.log;
    const auto stats = r.rows("StrataStats");
    ASSERT_EQ(stats.size(), 4u);
    EXPECT_LIMITS(stats[0], "LowerCL", "UpperCL", 0, 368.8879454113935);
    const auto rates = r.rows("Velmora");
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(number(rates[1], "Velmora"), 0);
    EXPECT_LIMITS(rates[1], "LowerCL", "UpperCL", 0, 92.22198635284839);
    EXPECT_FALSE(r.noted(155));
    EXPECT_FALSE(r.noted(161));
}

// LOGNORMAL limits of a zero count do not exist (the log of 0): they stay
// missing, for stratum rates, stratum SMRs, the SMR and the standardized rate.
TEST(ZeroCountsCli, LognormalLimitsOfZeroStayMissing) {
    const Result r = run(
        "proc velmora data=study refdata=ref method=indirect cl=lognormal;\n"
        "   population event=deaths total=pyears;\n"
        "   reference event=deaths total=pyears;\n"
        "   strata agegrp / stats(cl=lognormal) smr(cl=lognormal);\n"
        "   by year;\n"
        "run;\n");
    ASSERT_EQ(r.run.status, 0) << r.run.log;
    const auto stats = r.rows("StrataStats");
    const auto smrs = r.rows("StrataSMR");
    const auto overall = r.rows("Smr");
    const auto isr = r.rows("Velmora");
    ASSERT_EQ(stats.size(), 4u);
    ASSERT_EQ(smrs.size(), 4u);
    ASSERT_EQ(overall.size(), 2u);
    ASSERT_EQ(isr.size(), 2u);
    EXPECT_TRUE(stats[0].at("LowerCL").is_null() && stats[0].at("UpperCL").is_null());
    EXPECT_TRUE(smrs[0].at("SmrLcl").is_null() && smrs[0].at("SmrUcl").is_null());
    EXPECT_TRUE(overall[1].at("SmrLcl").is_null() && overall[1].at("SmrUcl").is_null());
    EXPECT_TRUE(isr[1].at("LowerCL").is_null() && isr[1].at("UpperCL").is_null());
}

}  // namespace
