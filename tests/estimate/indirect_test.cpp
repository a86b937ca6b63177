// sratcis: SMR, its tests and limits, the indirectly standardized rate and the
// attributable fractions, run after sratcal on hand-built strata.
#include "tests/estimate/estimate_fixture.h"

namespace {

class Indirect : public EstimateTest {
protected:
    // One stratum per (events, time, reference events, reference time).
    void strata(std::initializer_list<std::array<double, 4>> rows, int stat = kRate) {
        setup(kIndirect, stat, 1);
        for (const auto& r : rows)
            add({.pop = {{r[0], r[1]}, {}}, .ref_events = r[2], .weight = r[3]});
        ASSERT_EQ(sratcal(&state_), 0);
    }
};

// O = 10 observed, E = 2 + 3 = 5 expected, reference crude rate R = 80/20000.
// p-values, Poisson limits and the exact test were computed once with
// scipy.stats (norm.sf, chi2.ppf, poisson.cdf and poisson.sf).
TEST_F(Indirect, SmrTestsLimitsAndFractions) {
    state_.show_af = 1;
    state_.show_smr = 1;
    state_.cl_kind = kClPoisson;
    strata({{4, 1000, 20, 10000}, {6, 500, 60, 10000}});
    EXPECT_EQ(sratcis(&state_), 0);
    const RatState& p = state_;
    const double z = kZ975, R = 0.004, se = std::sqrt(0.4), lse = se / 2;

    EXPECT_DOUBLE_EQ(p.smr, 2);
    EXPECT_DOUBLE_EQ(p.smr_var, 0.4);
    EXPECT_DOUBLE_EQ(p.smr_z, 1 / se);
    EXPECT_NEAR(p.smr_z_p, 0.11384629800665805, 1e-12);
    EXPECT_DOUBLE_EQ(p.log_smr, std::log(2.0));
    EXPECT_DOUBLE_EQ(p.log_smr_se, lse);
    EXPECT_NEAR(p.log_smr_z_p, 0.028385006039040477, 1e-12);
    // The Poisson tails are asked for with a relative tolerance of 1e-5.
    EXPECT_NEAR(p.smr_exact_p, 0.063656114612409623, 0.063656114612409623 * 1e-5);
    EXPECT_DOUBLE_EQ(p.smr_normal_lcl, 2 - z * se);
    EXPECT_DOUBLE_EQ(p.smr_normal_ucl, 2 + z * se);
    EXPECT_DOUBLE_EQ(p.smr_lognormal_lcl, 2 * std::exp(-z * lse));
    EXPECT_DOUBLE_EQ(p.smr_lognormal_ucl, 2 * std::exp(z * lse));
    EXPECT_NEAR(p.smr_poisson_lcl, 0.95907773922648665, 1e-9);
    EXPECT_NEAR(p.smr_poisson_ucl, 3.6780712084035558, 1e-9);

    EXPECT_DOUBLE_EQ(p.isr, 2 * R);
    EXPECT_DOUBLE_EQ(p.isr_var, 0.4 * R * R);
    EXPECT_DOUBLE_EQ(p.isr_se, se * R);
    EXPECT_DOUBLE_EQ(p.isr_normal_lcl, p.smr_normal_lcl * R);
    EXPECT_DOUBLE_EQ(p.isr_lognormal_ucl, p.smr_lognormal_ucl * R);
    EXPECT_NEAR(p.isr_poisson_lcl, 0.95907773922648665 * R, 1e-11);
    EXPECT_NEAR(p.isr_poisson_ucl, 3.6780712084035558 * R, 1e-11);

    // AF = (SMR - 1)/SMR; PAF = AF O/(O + X) with X = 80 reference events.
    const double paf = 0.5 * 10 / 90;
    EXPECT_DOUBLE_EQ(p.af, 0.5);
    EXPECT_DOUBLE_EQ(p.paf, paf);
    EXPECT_NEAR_REL(p.af_normal_lcl, 1 - 1 / (2 - z * se), 1e-12);
    EXPECT_DOUBLE_EQ(p.af_lognormal_ucl, 1 - 1 / (2 * std::exp(z * lse)));
    EXPECT_NEAR(p.af_poisson_lcl, 1 - 1 / 0.95907773922648665, 1e-9);
    EXPECT_DOUBLE_EQ(p.log_smr_var, 0.1);
    const double v = std::pow(paf / (1 - paf), 2) * (0.1 + 2.0 / 10 + 80.0 / (10 * 90));
    EXPECT_DOUBLE_EQ(p.paf_lcl, 1 - std::exp(std::log(1 - paf) + z * std::sqrt(v)));
    EXPECT_DOUBLE_EQ(p.paf_ucl, 1 - std::exp(std::log(1 - paf) - z * std::sqrt(v)));
    EXPECT_LT(p.paf_lcl, paf);
    EXPECT_GT(p.paf_ucl, paf);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(p.exit_code, 0);
}

// O = 0 with E = 2: no z tests; the exact Poisson limits are 0 and
// chi2(0.975; 2)/4 (scipy.stats.chi2.ppf), without a note; the exact p-value
// is 2 exp(-2).
TEST_F(Indirect, NoObservedEvents) {
    for (int cl : {int(kClPoisson), int(kClNormal)}) {
        SCOPED_TRACE(cl);
        fresh();
        state_.show_smr = 1;
        state_.cl_kind = cl;
        state_.log_smr = 5;   // left from an earlier BY group
        strata({{0, 1000, 20, 10000}});
        sratcis(&state_);
        const RatState& p = state_;
        EXPECT_DOUBLE_EQ(p.smr, 0);
        EXPECT_DOUBLE_EQ(p.smr_normal_lcl, 0);
        EXPECT_DOUBLE_EQ(p.smr_normal_ucl, 0);
        EXPECT_MISSING(p.smr_z);
        EXPECT_MISSING(p.log_smr);
        EXPECT_MISSING(p.log_smr_z);
        EXPECT_MISSING(p.smr_lognormal_lcl);
        EXPECT_DOUBLE_EQ(p.smr_poisson_lcl, 0);
        EXPECT_DOUBLE_EQ(p.isr_poisson_lcl, 0);
        EXPECT_NEAR(p.smr_poisson_ucl, 1.8444397270569677, 1e-9);
        EXPECT_NEAR(p.isr_poisson_ucl, 1.8444397270569677 * 0.002, 1e-12);
        EXPECT_NEAR(p.smr_exact_p, 2 * std::exp(-2.0), 2 * std::exp(-2.0) * 1e-5);
        EXPECT_TRUE(numbers().empty());
    }
}

// SMR = 1: z = 0 with p-value 1; the attributable fraction is 0 and the
// population fraction gets no limits, with a warning.
TEST_F(Indirect, SmrOfOne) {
    state_.show_af = 1;
    strata({{2, 1000, 20, 10000}});
    sratcis(&state_);
    EXPECT_DOUBLE_EQ(state_.smr, 1);
    EXPECT_DOUBLE_EQ(state_.smr_z, 0);
    EXPECT_DOUBLE_EQ(state_.smr_z_p, 1);
    EXPECT_DOUBLE_EQ(state_.af, 0);
    EXPECT_DOUBLE_EQ(state_.paf, 0);
    EXPECT_MISSING(state_.paf_lcl);
    EXPECT_MISSING(state_.paf_ucl);
    EXPECT_EQ(numbers(), std::vector<int>({159}));
    EXPECT_EQ(state_.exit_code, 4);
}

// Without a reference crude rate there is no standardized rate; the SMR stays.
TEST_F(Indirect, NoReferenceCrudeRate) {
    setup(kIndirect, kRate, 1);
    add({.pop = {{4, 1000}, {}}, .ref_rate = 0.002});
    ASSERT_EQ(sratcal(&state_), 0);
    sratcis(&state_);
    EXPECT_DOUBLE_EQ(state_.smr, 2);
    EXPECT_MISSING(state_.isr);
    EXPECT_MISSING(state_.isr_se);
    EXPECT_MISSING(state_.isr_normal_lcl);
    EXPECT_MISSING(state_.isr_poisson_ucl);
}

// Upper limits of the standardized rate: a risk cannot pass 1, a rate can
// (here R = 2 events per unit of time, SMR = 2, so the rate is 4).
TEST_F(Indirect, UpperLimitsOfTheStandardizedRate) {
    strata({{4, 1, 2, 1}}, kRate);
    sratcis(&state_);
    EXPECT_DOUBLE_EQ(state_.isr, 4);
    EXPECT_DOUBLE_EQ(state_.isr_normal_ucl, (2 + kZ975) * 2);
    EXPECT_DOUBLE_EQ(state_.isr_lognormal_ucl, 2 * std::exp(kZ975 * 0.5) * 2);
    EXPECT_NEAR(state_.isr_poisson_ucl, 5.120794337701847 * 2, 1e-9);

    fresh();
    strata({{8, 10, 2, 10}}, kRisk);   // SMR 4, R = 0.2: every upper limit passes 1
    sratcis(&state_);
    EXPECT_DOUBLE_EQ(state_.isr, 0.8);
    EXPECT_DOUBLE_EQ(state_.isr_normal_ucl, 1);
    EXPECT_DOUBLE_EQ(state_.isr_lognormal_ucl, 1);
    EXPECT_DOUBLE_EQ(state_.isr_poisson_ucl, 1);
}

// The SMR variance of a risk: sum N r (1 - r) / E^2, with N^2/(N - 1) for N
// when the N - 1 divisor is asked for; a stratum of one subject adds nothing.
TEST_F(Indirect, RiskVariance) {
    for (int divisor : {0, 1}) {
        fresh();
        state_.var_divisor = divisor;
        strata({{3, 10, 2, 10}, {1, 1, 1, 2}}, kRisk);   // E = 2 + 0.5
        sratcis(&state_);
        EXPECT_DOUBLE_EQ(state_.smr, 1.6);
        EXPECT_DOUBLE_EQ(state_.smr_var, 10 * 0.3 * 0.7 * (divisor ? 10.0 / 9 : 1) / 6.25);
    }
}

}  // namespace
