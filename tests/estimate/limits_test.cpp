// sratcst: limits of the stratum rates; sratcct: the stratum effect.
#include "tests/estimate/estimate_fixture.h"

namespace {

using Limits = EstimateTest;

// Each case is one stratum of one population, rate = events / time.
TEST_F(Limits, StratumRateLimits) {
    const double z = kZ975;
    const double se_risk = std::sqrt(0.9 * 0.1 / 10);
    const double sl_risk = std::sqrt(1.0 / 9 - 1.0 / 10);   // sd of log r, r = 0.9, N = 10
    struct Case {
        const char* name;
        int stat, cl;
        double events, time;
        double se, lcl, ucl;
    } cases[] = {
        {"normal", kRate, kClNormal, 25, 1000, 0.005, 0.025 - z * 0.005, 0.025 + z * 0.005},
        {"normal, lower clamped at 0", kRate, kClNormal, 1, 1000, 0.001, 0, 0.001 + z * 0.001},
        {"normal, no events", kRate, kClNormal, 0, 1000, 0, 0, 0},
        {"normal risk, upper clamped at 1", kRisk, kClNormal, 9, 10, se_risk, 0.9 - z * se_risk, 1},
        {"lognormal", kRate, kClLognormal, 25, 1000, kMissing, 0.025 * std::exp(-z * 0.2),
         0.025 * std::exp(z * 0.2)},
        {"lognormal risk, not clamped", kRisk, kClLognormal, 9, 10, kMissing,
         0.9 * std::exp(-z * sl_risk), 0.9 * std::exp(z * sl_risk)},
        {"lognormal, no events", kRate, kClLognormal, 0, 1000, kMissing, kMissing, kMissing},
        // chi2(0.025; 2)/2 and chi2(0.975; 4)/2, from scipy.stats.chi2.ppf.
        {"poisson", kRate, kClPoisson, 1, 1, kMissing, 0.025317807984289876, 5.571643390938898},
        // No events: 0 and chi2(0.975; 2)/2/10 (scipy.stats.chi2.ppf).
        {"poisson, no events", kRate, kClPoisson, 0, 10, kMissing, 0, 0.3688879454113935},
        {"no method", kRate, kClNone, 25, 1000, kMissing, kMissing, kMissing},
        {"missing time", kRate, kClNormal, 25, kMissing, kMissing, kMissing, kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        state_.stat = c.stat;
        state_.strata_stats_cl = c.cl;
        RatStratum* s = add({.pop = {{c.events, c.time}, {}}});
        s->pop[0].rate = is_missing(c.time) ? kMissing : c.events / c.time;
        EXPECT_EQ(sratcst(&state_), 0);
        EXPECT_NEAR_REL(s->pop[0].se, c.se, 1e-12);
        EXPECT_NEAR_REL(s->pop[0].lcl, c.lcl, 1e-9);
        EXPECT_NEAR_REL(s->pop[0].ucl, c.ucl, 1e-9);
        EXPECT_TRUE(numbers().empty());
    }
}

// The plot range follows the limits only when a plot shows them; a Poisson
// limit whose quantile cannot be had stays missing with one note per call.
TEST_F(Limits, PlotRangeAndPoissonFailure) {
    for (int plot_cl : {0, 1}) {
        fresh();
        state_.npop = 2;
        state_.plot_cl = plot_cl;
        state_.strata_stats_cl = kClPoisson;
        state_.limits_min = 0.5;
        state_.limits_max = 0.5;
        // 5e-6 events: the lower quantile has 1e-5 degrees of freedom, which
        // neither chi-square routine accepts.
        RatStratum* a = add({.pop = {{5e-6, 1000, 5e-9}, {1, 1, 1}}});
        RatStratum* b = add({.pop = {{5e-6, 1000, 5e-9}, {kMissing, 10, kMissing}}});
        EXPECT_EQ(sratcst(&state_), 0);
        EXPECT_MISSING(a->pop[0].lcl);
        EXPECT_MISSING(b->pop[0].lcl);
        EXPECT_GT(a->pop[0].ucl, 0);
        EXPECT_MISSING(b->pop[1].ucl);
        EXPECT_EQ(numbers(), std::vector<int>({155}));
        EXPECT_DOUBLE_EQ(state_.limits_min, plot_cl ? 0.025317807984289876 : 0.5);
        EXPECT_DOUBLE_EQ(state_.limits_max, plot_cl ? 5.571643390938898 : 0.5);
    }
}

// Population 1 against population 2 of one stratum.
TEST_F(Limits, StratumEffect) {
    const double z = kZ975;
    const double m = kMissing;
    struct Case {
        const char* name;
        int stat, kind;
        double r1, n1, r2, n2;
        double effect, se, lcl, ucl;
    } cases[] = {
        // se = sqrt(0.02/1000 + 0.01/2000) = 0.005
        {"rate difference", kRate, kDiff, 0.02, 1000, 0.01, 2000, 0.01, 0.005, 0.01 - z * 0.005,
         0.01 + z * 0.005},
        // se of the log ratio = sqrt(2e-5/4e-4 + 5e-6/1e-4) = sqrt(0.1)
        {"rate ratio", kRate, kRatio, 0.02, 1000, 0.01, 2000, 2, std::sqrt(0.1),
         2 * std::exp(-z * std::sqrt(0.1)), 2 * std::exp(z * std::sqrt(0.1))},
        // variances 0.2 x 0.8 / 100 = 0.0016 and 0.1 x 0.9 / 200 = 0.00045
        {"risk difference", kRisk, kDiff, 0.2, 100, 0.1, 200, 0.1, std::sqrt(0.00205),
         0.1 - z * std::sqrt(0.00205), 0.1 + z * std::sqrt(0.00205)},
        {"risk ratio", kRisk, kRatio, 0.2, 100, 0.1, 200, 2, std::sqrt(0.085),
         2 * std::exp(-z * std::sqrt(0.085)), 2 * std::exp(z * std::sqrt(0.085))},
        {"ratio, comparison rate 0", kRate, kRatio, 0.02, 1000, 0, 2000, m, m, m, m},
        {"ratio, rate 0", kRate, kRatio, 0, 1000, 0.01, 2000, 0, m, m, m},
        {"difference, both 0", kRate, kDiff, 0, 1000, 0, 2000, 0, 0, 0, 0},
        {"missing rate", kRate, kDiff, m, 1000, 0.01, 2000, m, m, m, m},
        {"difference, no time", kRate, kDiff, 0.02, m, 0.01, m, 0.01, m, m, m},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        state_.stat = c.stat;
        state_.npop = 2;
        state_.strata_effect = c.kind;
        RatStratum* s = add({.pop = {{m, c.n1, c.r1}, {m, c.n2, c.r2}}});
        double out[4] = {1, 1, 1, 1};
        EXPECT_EQ(sratcct(&state_, s, &out[0], &out[1], &out[2], &out[3]), 0);
        EXPECT_NEAR_REL(out[0], c.effect, 1e-12);
        EXPECT_NEAR_REL(out[1], c.se, 1e-12);
        EXPECT_NEAR_REL(out[2], c.lcl, 1e-12);
        EXPECT_NEAR_REL(out[3], c.ucl, 1e-12);
    }
}

}  // namespace
