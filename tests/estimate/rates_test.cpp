// sratcal: stratum rates, reference rates, expected events, totals,
// proportions, stratum SMRs and the strata that stop a BY group.
#include "tests/estimate/estimate_fixture.h"

namespace {

using Rates = EstimateTest;

// Two populations under DIRECT: population B has no rows in age=2, and age=3
// exists only in the reference data.
TEST_F(Rates, DirectTotalsLeaveOutAbsentPopulations) {
    for (int effect : {int(kDiff), 0}) {
        SCOPED_TRACE(effect);
        fresh();
        setup(kDirect, kRate, 2);
        state_.effect = effect;
        add({.pop = {{2, 1000}, {4, 1000}}, .ref_events = 50, .weight = 5000, .label = "age=1"});
        add({.pop = {{10, 2000, 0.9}, {}}, .ref_events = 30, .weight = 3000, .absent = {0, 1},
             .label = "age=2"});
        add({.pop = {}, .ref_events = 40, .weight = 2000, .absent = {1, 1}, .label = "age=3"});

        ASSERT_EQ(sratcal(&state_), 0);
        EXPECT_EQ(state_.nstrata_found, 3);
        EXPECT_EQ(at(2)->index, 3);
        // The rate from events and time wins over the given 0.9.
        EXPECT_DOUBLE_EQ(at(1)->pop[0].rate, 0.005);
        EXPECT_MISSING(at(1)->pop[1].rate);
        EXPECT_DOUBLE_EQ(at(2)->ref_rate, 0.02);

        // One warning, for age=2 only; 154 only when an effect is asked for.
        EXPECT_EQ(numbers(), effect ? std::vector<int>({153, 154}) : std::vector<int>({153}));
        EXPECT_NE(text_of(153).find("age=2"), std::string::npos);
        EXPECT_LT(text_of(153).find("grp=A"), text_of(153).find("grp=B"));
        EXPECT_EQ(state_.exit_code, 4);

        EXPECT_DOUBLE_EQ(at(0)->pop[1].expected, 20);   // 0.004 x 5000
        EXPECT_DOUBLE_EQ(at(1)->pop[0].expected, 15);   // 0.005 x 3000
        EXPECT_MISSING(at(1)->pop[1].expected);
        EXPECT_DOUBLE_EQ(state_.pop_events[0], 12);
        EXPECT_DOUBLE_EQ(state_.pop_events[1], 4);
        EXPECT_DOUBLE_EQ(state_.pop_time[0], 3000);
        EXPECT_DOUBLE_EQ(state_.pop_expected[0], 25);
        EXPECT_DOUBLE_EQ(state_.pop_expected[1], 20);
        EXPECT_DOUBLE_EQ(state_.pop_crude[0], 0.004);
        EXPECT_DOUBLE_EQ(state_.wt_total, 10000);
        EXPECT_DOUBLE_EQ(state_.wt_total_pop[0], 8000);
        EXPECT_DOUBLE_EQ(state_.wt_total_pop[1], 5000);
        EXPECT_DOUBLE_EQ(state_.ref_events_total, 120);
        EXPECT_DOUBLE_EQ(state_.ref_crude, 0.012);

        EXPECT_DOUBLE_EQ(at(1)->pop[0].prop, 2000.0 / 3000);
        EXPECT_DOUBLE_EQ(at(0)->pop[1].prop, 1);
        EXPECT_MISSING(at(1)->pop[1].prop);
        EXPECT_DOUBLE_EQ(at(2)->ref_prop, 0.2);
        EXPECT_DOUBLE_EQ(state_.prop_max, 1);
        EXPECT_DOUBLE_EQ(state_.limits_min, 0.002);
        EXPECT_DOUBLE_EQ(state_.limits_max, 0.02);
    }
}

// A given rate is used only when events and time cannot give one; the crude
// rate needs events; POPEVENT= stands in for missing event counts.
TEST_F(Rates, GivenRatesAndPopevent) {
    struct Case {
        PopIn pop;
        double popevent;
        double rate, crude;
    } cases[] = {
        {{5, 1000, 0.9}, kMissing, 0.005, 0.005},
        {{kMissing, kMissing, 0.9}, kMissing, 0.9, kMissing},
        {{kMissing, 1000, 0.9}, kMissing, 0.9, kMissing},
        {{kMissing, 1000, 0.9}, 7, 0.9, 0.007},
    };
    for (const Case& c : cases) {
        fresh();
        setup(kDirect, kRate, 1);
        state_.popevent_value = c.popevent;
        add({.pop = {c.pop, {}}, .weight = 100});
        ASSERT_EQ(sratcal(&state_), 0);
        EXPECT_PRED2(same, at(0)->pop[0].rate, c.rate);
        EXPECT_PRED2(same, state_.pop_crude[0], c.crude);
    }
}

// A stratum that lacks what the method needs stops the BY group with a message
// naming what is missing, the population and the stratum as far as they exist.
TEST_F(Rates, MissingStratumDataStopsTheByGroup) {
    struct Case {
        const char* name;
        int method, stat, npop;
        StratumIn in;
        int message;
        const char* words[2];
    } cases[] = {
        {"direct rate", kDirect, kRate, 1, {.pop = {{kMissing, 1000}, {}}, .weight = 10}, 149,
         {"rate", ""}},
        {"direct risk, strata", kDirect, kRisk, 1,
         {.pop = {{kMissing, 100}, {}}, .weight = 10, .label = "age=1"}, 150, {"risk", "age=1"}},
        {"direct reference size", kDirect, kRate, 1,
         {.pop = {{1, 100}, {}}, .ref_events = 3, .label = "age=1"}, 150,
         {"reference population time", "age=1"}},
        {"indirect time", kIndirect, kRate, 1, {.pop = {{3, kMissing, 0.01}, {}}, .ref_rate = 0.01},
         149, {"population time", ""}},
        {"indirect reference risk", kIndirect, kRisk, 1,
         {.pop = {{3, 100}, {}}, .weight = 10, .label = "age=1"}, 150, {"reference risk", "age=1"}},
        {"mh time", kMh, kRate, 2, {.pop = {{3, 100}, {kMissing, kMissing, 0.01}}}, 151,
         {"population time", "grp=B"}},
        {"mh rate, strata", kMh, kRate, 2,
         {.pop = {{kMissing, 100}, {1, 100}}, .label = "age=1"}, 152, {"grp=A", "age=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        setup(c.method, c.stat, c.npop);
        add(c.in);
        RatStratum* later = add({.pop = {{1, 100}, {1, 100}}, .ref_events = 1, .weight = 10});
        EXPECT_EQ(sratcal(&state_), 1);
        EXPECT_EQ(numbers(), std::vector<int>({c.message}));
        for (const char* w : c.words) EXPECT_NE(text_of(c.message).find(w), std::string::npos) << w;
        EXPECT_EQ(state_.exit_code, 1012);
        EXPECT_EQ(later->index, 0);   // later strata are not visited
    }
}

// Stratum SMRs: O = 4 events in N = 1000 (RATE) or 10 (RISK) with E = 2.
// Poisson limits: chi-square quantiles chi2(0.025; 8)/4 and chi2(0.975; 10)/4,
// computed once with scipy.stats.chi2.ppf.
TEST_F(Rates, StratumSmrLimits) {
    const double z = kZ975;
    const double s_risk = std::sqrt(0.4 * 0.6 / 10);   // binomial sd of r = 0.4
    const double sl_risk = std::sqrt(1.0 / 4 - 1.0 / 10);
    struct Case {
        const char* name;
        int stat, cl;
        double events, time;
        double smr, se, lcl, ucl;
    } cases[] = {
        {"rate normal", kRate, kClNormal, 4, 1000, 2, 1, 2 - z, 2 + z},
        {"rate lognormal", kRate, kClLognormal, 4, 1000, 2, kMissing, 2 * std::exp(-z * 0.5),
         2 * std::exp(z * 0.5)},
        {"rate poisson", kRate, kClPoisson, 4, 1000, 2, kMissing, 0.54493268681316243,
         5.120794337701847},
        {"risk normal", kRisk, kClNormal, 4, 10, 2, 5 * s_risk, 5 * (0.4 - z * s_risk),
         5 * (0.4 + z * s_risk)},
        {"risk lognormal", kRisk, kClLognormal, 4, 10, 2, kMissing, 2 * std::exp(-z * sl_risk),
         2 * std::exp(z * sl_risk)},
        {"risk poisson: none", kRisk, kClPoisson, 4, 10, 2, kMissing, kMissing, kMissing},
        {"no events", kRate, kClNormal, 0, 1000, 0, kMissing, kMissing, kMissing},
        // An SMR of 0 has exact limits only: 0 and chi2(0.975; 2)/2/2 (scipy.stats.chi2.ppf).
        {"no events, poisson", kRate, kClPoisson, 0, 1000, 0, kMissing, 0, 1.8444397270569677},
        {"no events, lognormal", kRate, kClLognormal, 0, 1000, 0, kMissing, kMissing, kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        setup(kIndirect, c.stat, 1);
        state_.strata_smr_cl = c.cl;
        const double ref = c.stat == kRate ? 0.002 : 0.2;
        add({.pop = {{c.events, c.time}, {}}, .ref_events = ref * 100, .weight = 100});
        ASSERT_EQ(sratcal(&state_), 0);
        const RatStratum* s = at(0);
        EXPECT_DOUBLE_EQ(s->pop[0].expected, 2);
        EXPECT_NEAR_REL(s->smr, c.smr, 1e-12);
        EXPECT_NEAR_REL(s->smr_se, c.se, 1e-12);
        EXPECT_NEAR_REL(s->smr_lcl, c.lcl, 1e-9);
        EXPECT_NEAR_REL(s->smr_ucl, c.ucl, 1e-9);
        EXPECT_TRUE(numbers().empty());
    }
}

// 5e-6 events: the lower Poisson quantile has 1e-5 degrees of freedom, which
// neither chi-square routine accepts; one note for the BY group.
TEST_F(Rates, StratumSmrPoissonLimitThatCannotBeComputed) {
    setup(kIndirect, kRate, 1);
    state_.strata_smr_cl = kClPoisson;
    add({.pop = {{5e-6, 1000}, {}}, .ref_events = 1, .weight = 1e6});
    add({.pop = {{5e-6, 1000}, {}}, .ref_events = 1, .weight = 1e6});
    ASSERT_EQ(sratcal(&state_), 0);
    EXPECT_MISSING(at(0)->smr_lcl);
    EXPECT_GT(at(0)->smr_ucl, at(0)->smr);
    EXPECT_EQ(numbers(), std::vector<int>({156}));
    EXPECT_EQ(state_.exit_code, 0);
}

// Mantel-Haenszel weights N1 N2 / (N1 + N2) and the weighted rates.
TEST_F(Rates, MantelHaenszelWeights) {
    setup(kMh, kRate, 2);
    add({.pop = {{2, 1000}, {1, 3000}}});
    add({.pop = {{5, 500}, {2, 500}}});
    ASSERT_EQ(sratcal(&state_), 0);
    EXPECT_DOUBLE_EQ(at(0)->weight, 750);
    EXPECT_DOUBLE_EQ(at(1)->weight, 250);
    EXPECT_DOUBLE_EQ(state_.wt_total, 1000);
    EXPECT_DOUBLE_EQ(at(0)->pop[1].expected, 0.25);
    EXPECT_DOUBLE_EQ(state_.pop_expected[0], 1.5 + 2.5);
    EXPECT_DOUBLE_EQ(state_.pop_expected[1], 0.25 + 1);
    EXPECT_MISSING(state_.ref_crude);
}

}  // namespace
