// sratcmh: variance of the log Mantel-Haenszel ratio and the attributable
// fractions of the exposed population, run after sratcal and sratcds.
#include "tests/estimate/estimate_fixture.h"

namespace {

class Mantel : public EstimateTest {
protected:
    // Two populations of a GROUP variable grp, numeric (1, 2) or character (A, B),
    // formatted at width 4 (numbers right-aligned, as a numeric format shows them).
    void populations(int type) {
        setup(kMh, kRate, 2);
        set_text(state_.group_name, "grp");
        state_.group_type = type;
        state_.group_fmt_width = 4;
        state_.group_char_len = type == 2 ? 4 : 0;
        std::memcpy(fmt_, type == 2 ? "A   B   " : "   1   2", 8);
        std::memcpy(chr_, "A   B   ", 8);
        state_.pop_fmt = fmt_;
        state_.pop_char = chr_;
        state_.pop_num[0] = 1;
        state_.pop_num[1] = 2;
    }
    void exposed(const char* text) {
        state_.af_exposed_given = 1;
        set_text(state_.af_exposed, text);
    }
    // Two strata of (d1, N1, d2, N2), estimated up to sratcmh.
    void run(std::initializer_list<std::array<double, 4>> rows) {
        for (const auto& r : rows) add({.pop = {{r[0], r[1]}, {r[2], r[3]}}});
        ASSERT_EQ(sratcal(&state_), 0);
        ASSERT_EQ(sratcds(&state_), 0);
        ASSERT_EQ(sratcmh(&state_), 0);
    }
    char fmt_[8], chr_[8];
};

const std::initializer_list<std::array<double, 4>> kStrata = {{6, 1000, 2, 1000},
                                                              {9, 1500, 3, 3000}};

// The ratio variance in the form N1 N2 D / N^2 over (d1 N2 / N)(d2 N1 / N),
// worked here from the events and times directly.
double rate_ratio_var(std::initializer_list<std::array<double, 4>> rows, bool risk) {
    double num = 0, r = 0, s = 0;
    for (const auto& x : rows) {
        const double n = x[1] + x[3], d = x[0] + x[2];
        num += (x[1] * x[3] * d - (risk ? x[0] * x[2] * n : 0)) / (n * n);
        r += x[0] * x[3] / n;
        s += x[2] * x[1] / n;
    }
    return num / (r * s);
}

// Standardized rates 0.006 and 0.0013333 (weights 500 and 1000): RR = 4.5.
TEST_F(Mantel, RatioVarianceAndFractions) {
    populations(1);
    state_.show_af = 1;
    run(kStrata);
    const RatState& p = state_;
    EXPECT_DOUBLE_EQ(p.std_result[0].std_rate, 0.006);
    EXPECT_DOUBLE_EQ(p.std_result[1].std_rate, 2.0 / 1500);
    const double var = rate_ratio_var(kStrata, false), rr = 4.5, z = kZ975;
    EXPECT_DOUBLE_EQ(p.mh_log_ratio_var, var);

    EXPECT_EQ(p.exposed_index, 0);
    EXPECT_EQ(std::string(p.af_exposed.text, size_t(p.af_exposed.len)), "1");
    const double af = 3.5 / 4.5, paf = af * 15 / 20;
    EXPECT_DOUBLE_EQ(p.af, af);
    EXPECT_DOUBLE_EQ(p.paf, paf);
    EXPECT_DOUBLE_EQ(p.af_lognormal_lcl, 1 - 1 / (rr * std::exp(-z * std::sqrt(var))));
    EXPECT_DOUBLE_EQ(p.af_lognormal_ucl, 1 - 1 / (rr * std::exp(z * std::sqrt(var))));
    EXPECT_MISSING(p.af_normal_lcl);
    EXPECT_MISSING(p.af_poisson_ucl);
    const double v = std::pow(paf / (1 - paf), 2) *
                     (var / (3.5 * 3.5) + 2 / (15 * 3.5) + 5.0 / (15 * 20));
    EXPECT_DOUBLE_EQ(p.paf_lcl, 1 - std::exp(std::log(1 - paf) + z * std::sqrt(v)));
    EXPECT_DOUBLE_EQ(p.paf_ucl, 1 - std::exp(std::log(1 - paf) - z * std::sqrt(v)));
    EXPECT_TRUE(numbers().empty());
}

// For risks the numerator loses sum d1 d2 / N.
TEST_F(Mantel, RiskRatioVariance) {
    const std::initializer_list<std::array<double, 4>> rows = {{6, 20, 2, 20}, {9, 30, 3, 60}};
    populations(1);
    state_.stat = kRisk;
    run(rows);
    EXPECT_DOUBLE_EQ(state_.mh_log_ratio_var, rate_ratio_var(rows, true));
    EXPECT_LT(state_.mh_log_ratio_var, rate_ratio_var(rows, false));
}

// Which population is exposed, and the warning when its ratio is not above 1.
TEST_F(Mantel, ExposedPopulation) {
    struct Case {
        const char* name;
        int type;
        const char* exposed;
        std::initializer_list<std::array<double, 4>> rows;
        int index;
        double rr;
        int message;
        const char* says;
    } cases[] = {
        {"numeric, second", 1, "2", kStrata, 1, 1 / 4.5, 157, "grp=2 to the population grp=1"},
        {"character, second", 2, "B", kStrata, 1, 1 / 4.5, 158, "(grp=A, grp=B)"},
        {"character, first", 2, "A", kStrata, 0, 4.5, 0, ""},
        {"equal rates", 1, nullptr, {{4, 1000, 2, 500}, {3, 100, 6, 200}}, 0, 1, 157,
         "grp=1 to the population grp=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        populations(c.type);
        state_.show_af = 1;
        if (c.exposed) exposed(c.exposed);
        run(c.rows);
        EXPECT_EQ(state_.exposed_index, c.index);
        EXPECT_DOUBLE_EQ(state_.af, (c.rr - 1) / c.rr);
        if (c.message) {
            EXPECT_EQ(numbers(), std::vector<int>({c.message}));
            EXPECT_NE(text_of(c.message).find(c.says), std::string::npos) << text_of(c.message);
            EXPECT_EQ(state_.exit_code, 4);
            EXPECT_MISSING(state_.paf_lcl);
            EXPECT_MISSING(state_.paf_ucl);
        } else {
            EXPECT_TRUE(numbers().empty());
            EXPECT_GT(state_.paf_ucl, state_.paf_lcl);
        }
    }
}

// An EXPOSED= value that is neither population ends the step as a data error.
TEST_F(Mantel, ExposedMatchesNeitherPopulation) {
    populations(2);
    state_.show_af = 1;
    exposed("C");
    EXPECT_EQ(exit_code_of([&] { run(kStrata); }), 1008);
    EXPECT_EQ(numbers(), std::vector<int>({160}));
    EXPECT_NE(text_of(160).find("C"), std::string::npos);
}

// Without events in population 2 there is no ratio variance and no fraction;
// EXPOSED= is not even looked at.
TEST_F(Mantel, NoEventsInOnePopulation) {
    populations(2);
    state_.show_af = 1;
    exposed("C");
    state_.af = 0.3;
    run({{6, 1000, 0, 1000}, {9, 1500, 0, 3000}});
    EXPECT_MISSING(state_.mh_log_ratio_var);
    EXPECT_MISSING(state_.af);
    EXPECT_MISSING(state_.paf);
    EXPECT_TRUE(numbers().empty());
}

}  // namespace
