// sratcds: directly standardized rates with variance and limits, run after
// sratcal on hand-built strata.
#include "tests/estimate/estimate_fixture.h"

namespace {

using Direct = EstimateTest;

void expect_result(const StdResult& got, const StdResult& want, double tol) {
    const double* g = &got.std_rate;
    const double* w = &want.std_rate;
    for (int i = 0; i < 10; ++i) EXPECT_NEAR_REL(g[i], w[i], tol) << "field " << i;
}

// Three strata with reference weights 0.5, 0.3, 0.2 and rates 0.002, 0.005,
// 0.02: y = 0.0065, v = sum w^2 r / N = 1.2583333e-6. Gamma limits computed
// once with scipy.stats.chi2.ppf from the Fay-Feuer degrees of freedom and scale.
TEST_F(Direct, LimitsByKind) {
    const double y = 0.0065, v = 5e-7 + 2.25e-7 + 0.04 * 0.02 / 1500, s = std::sqrt(v);
    const double z = kZ975, m = kMissing;
    struct Case {
        int cl;
        StdResult want;
    } cases[] = {
        {kClNormal, {y, v, s, y - z * s, y + z * s, m, m, m, m, m}},
        {kClLognormal, {y, v, s, m, m, y * std::exp(-z * s / y), y * std::exp(z * s / y), m, m, m}},
        {kClGammaConservative, {y, v, s, m, m, m, m, 0.004490074079714421, 0.0096042863364132203, m}},
        {kClGamma, {y, v, s, m, m, m, m, 0.004490074079714421, m, 0.0092262001342439757}},
        {kClNone, {y, v, s, m, m, m, m, m, m, m}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cl);
        fresh();
        setup(kDirect, kRate, 1);
        state_.cl_kind = c.cl;
        add({.pop = {{2, 1000}, {}}, .ref_events = 5, .weight = 5000});
        add({.pop = {{10, 2000}, {}}, .ref_events = 5, .weight = 3000});
        add({.pop = {{30, 1500}, {}}, .ref_events = 5, .weight = 2000});
        ASSERT_EQ(sratcal(&state_), 0);
        EXPECT_EQ(sratcds(&state_), 0);
        expect_result(state_.std_result[0], c.want, 1e-9);
        EXPECT_TRUE(numbers().empty());
    }
}

// With one stratum that is the whole reference, the standardized estimate and
// its NORMAL limits are the stratum's own.
TEST_F(Direct, OneStratumGivesTheStratumLimits) {
    for (int stat : {int(kRate), int(kRisk)}) {
        SCOPED_TRACE(stat);
        fresh();
        setup(kDirect, stat, 1);
        state_.cl_kind = kClNormal;
        state_.strata_stats_cl = kClNormal;
        if (stat == kRate) add({.pop = {{25, 1000}, {}}, .ref_events = 1, .weight = 7});
        else add({.pop = {{9, 10}, {}}, .ref_events = 1, .weight = 7});
        ASSERT_EQ(sratcal(&state_), 0);
        sratcst(&state_);
        sratcds(&state_);
        const RatPopStats& b = at(0)->pop[0];
        const StdResult& r = state_.std_result[0];
        EXPECT_DOUBLE_EQ(r.std_rate, b.rate);
        EXPECT_DOUBLE_EQ(r.std_se, b.se);
        EXPECT_DOUBLE_EQ(r.normal_lcl, b.lcl);
        EXPECT_DOUBLE_EQ(r.normal_ucl, b.ucl);
    }
}

// Binomial variance of a standardized risk, dividing by N or by N - 1. The
// second stratum has one subject with the event: its term is 0 either way.
TEST_F(Direct, RiskVariance) {
    const double y = 0.6 * 0.3 + 0.4 * 1;
    for (int divisor : {0, 1}) {
        SCOPED_TRACE(divisor);
        fresh();
        setup(kDirect, kRisk, 1);
        state_.var_divisor = divisor;
        state_.cl_kind = kClNormal;
        add({.pop = {{3, 10}, {}}, .ref_events = 1, .weight = 60});
        add({.pop = {{1, 1}, {}}, .ref_events = 1, .weight = 40});
        ASSERT_EQ(sratcal(&state_), 0);
        sratcds(&state_);
        const double v = 0.36 * 0.3 * 0.7 / (divisor ? 9 : 10);
        const StdResult& r = state_.std_result[0];
        EXPECT_DOUBLE_EQ(r.std_rate, y);
        EXPECT_DOUBLE_EQ(r.std_var, v);
        EXPECT_DOUBLE_EQ(r.normal_lcl, y - kZ975 * std::sqrt(v));
        EXPECT_DOUBLE_EQ(r.normal_ucl, y + kZ975 * std::sqrt(v));
    }
}

// Inputs that allow only part of the result, and never a message.
TEST_F(Direct, PartialResults) {
    const double m = kMissing;
    struct Case {
        const char* name;
        int stat, cl;
        PopIn pop;
        StdResult want;
    } cases[] = {
        {"no events", kRate, kClNormal, {0, 1000}, {0, 0, m, m, m, m, m, m, m, m}},
        {"no events, lognormal", kRate, kClLognormal, {0, 1000}, {0, 0, m, m, m, m, m, m, m, m}},
        {"rates without time", kRate, kClNormal, {m, m, 0.004}, {0.004, m, m, m, m, m, m, m, m, m}},
        {"gamma for a risk", kRisk, kClGamma, {1, 4}, {0.25, 0.25 * 0.75 / 4, std::sqrt(0.75) / 4,
                                                        m, m, m, m, m, m, m}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        setup(kDirect, c.stat, 1);
        state_.cl_kind = c.cl;
        add({.pop = {c.pop, {}}, .ref_events = 1, .weight = 50});
        ASSERT_EQ(sratcal(&state_), 0);
        sratcds(&state_);
        expect_result(state_.std_result[0], c.want, 1e-12);
        EXPECT_TRUE(numbers().empty());
    }
}

// No events: no standard error, but the gamma interval runs from 0 to the
// upper limit of the unit weight added, a gamma with shape d/2 and scale 2h.
// Strata of 1000 and 500 with weights 0.5 each: u = 0.0005 and 0.001.
// CONSERVATIVE adds 0.001 (d = 2, h = 0.0005), AVERAGE the mean 0.00075 with
// mean square 0.625e-6 (d = 1.8, h = 0.625e-6/0.0015); scipy.stats.gamma.ppf.
TEST_F(Direct, GammaLimitsWithoutEvents) {
    const double m = kMissing;
    struct Case {
        int cl;
        StdResult want;
    } cases[] = {
        {kClGammaConservative, {0, 0, m, m, m, m, m, 0, 0.0036888794541139356, m}},
        {kClGamma, {0, 0, m, m, m, m, m, 0, m, 0.002895762518732622}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cl);
        fresh();
        setup(kDirect, kRate, 1);
        state_.cl_kind = c.cl;
        add({.pop = {{0, 1000}, {}}, .ref_events = 1, .weight = 50});
        add({.pop = {{0, 500}, {}}, .ref_events = 1, .weight = 50});
        ASSERT_EQ(sratcal(&state_), 0);
        sratcds(&state_);
        expect_result(state_.std_result[0], c.want, 1e-9);
        EXPECT_TRUE(numbers().empty());
    }
}

// 1e-5 events: the lower gamma limit has 2e-5 degrees of freedom, too few for
// a chi-square quantile; the upper limit (about 2 degrees) is still computed.
TEST_F(Direct, GammaLimitThatCannotBeComputed) {
    for (int cl : {int(kClGammaConservative), int(kClGamma)}) {
        fresh();
        setup(kDirect, kRate, 1);
        state_.cl_kind = cl;
        add({.pop = {{1e-5, 1000}, {}}, .ref_events = 1, .weight = 1000});
        ASSERT_EQ(sratcal(&state_), 0);
        sratcds(&state_);
        const StdResult& r = state_.std_result[0];
        EXPECT_MISSING(r.gamma_lcl);
        EXPECT_GT(cl == kClGamma ? r.gamma_ucl_average : r.gamma_ucl_conservative, 0);
        EXPECT_EQ(numbers(), std::vector<int>({161}));
        EXPECT_EQ(state_.exit_code, 0);
    }
}

// A stratum without rows of population 2 counts for population 1 only, and its
// weight is left out of population 2's weight total.
TEST_F(Direct, StratumAbsentForOnePopulation) {
    setup(kDirect, kRate, 2);
    state_.cl_kind = kClNormal;
    add({.pop = {{2, 1000}, {4, 1000}}, .ref_events = 1, .weight = 5000});
    add({.pop = {{10, 2000}, {}}, .ref_events = 1, .weight = 3000, .absent = {0, 1}});
    ASSERT_EQ(sratcal(&state_), 0);
    sratcds(&state_);
    const StdResult* r = state_.std_result;
    EXPECT_DOUBLE_EQ(r[0].std_rate, (0.002 * 5000 + 0.005 * 3000) / 8000);
    EXPECT_DOUBLE_EQ(r[0].std_var, 0.625 * 0.625 * 0.002 / 1000 + 0.375 * 0.375 * 0.005 / 2000);
    EXPECT_DOUBLE_EQ(r[1].std_rate, 0.004);
    EXPECT_DOUBLE_EQ(r[1].std_var, 0.004 / 1000);
}

}  // namespace
