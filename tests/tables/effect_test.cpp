// The effect tables: the difference or ratio of the standardized estimates
// with its test and limits (expected values worked by hand with erfc), the
// cells that stay missing on degenerate input, and the stratum effect table.
#include "tests/tables/tables_fixture.h"

using tabletest::resource;
using Names = std::vector<std::string>;

namespace {

// SetUp gives two populations and one stratum with no population values; the stratum tests empty
// the list and add their own filled strata.
class EffectTest : public TablesTest {
protected:
    void SetUp() override {
        TablesTest::SetUp();
        two_populations();
        add({.age = 1, .formatted = "0-39", .pop = {}});
    }
    // Every StdResult is reset first, so no limit or error from an earlier case carries over; then
    // the rate and variance of populations 1 and 2 are set.
    void estimates(double r1, double v1, double r2, double v2) {
        for (StdResult& r : state_.std_result) r = StdResult{};
        state_.std_result[0].std_rate = r1;
        state_.std_result[0].std_var = v1;
        state_.std_result[1].std_rate = r2;
        state_.std_result[1].std_var = v2;
    }
};

TEST_F(EffectTest, RateDifferenceInMultiplierUnits) {
    state_.effect = kDiff;
    // With the multiplier 100000 the cells work out as: diff = (0.002 - 0.001) x 1e5 = 100; se =
    // sqrt(4e-7 + 5e-7) x 1e5 = 94.868; limits 100 ± 1.96 x 94.868 = -85.94 and 285.94; Z = 100 /
    // 94.868 = 1.0541; ProbZ = erfc(1.0541 / sqrt 2) = 0.2918.
    estimates(0.002, 4e-7, 0.001, 5e-7);
    ASSERT_EQ(srattef(&state_), 0);
    const auto& t = last();
    EXPECT_EQ(t.path, "Varo.Velmora.Effect");
    EXPECT_EQ(names(t), (Names{"RateMult", "Rate", "CompRate", "RateDiff", "LowerCL", "UpperCL", "StdErr", "Z",
                               "ProbZ"}));
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(num(t, 0, "Rate"), 200);
    EXPECT_DOUBLE_EQ(num(t, 0, "CompRate"), 100);
    EXPECT_NEAR(num(t, 0, "RateDiff"), 100, 1e-9);
    EXPECT_NEAR(num(t, 0, "StdErr"), 94.86832980505139, 1e-9);
    EXPECT_NEAR(num(t, 0, "LowerCL"), -85.93850969136848, 1e-8);
    EXPECT_NEAR(num(t, 0, "UpperCL"), 285.9385096913685, 1e-8);
    EXPECT_NEAR(num(t, 0, "Z"), 1.0540925533894598, 1e-12);
    EXPECT_NEAR(num(t, 0, "ProbZ"), 0.29184054514378854, 1e-12);

    // The spanned headings carry the group variable's name, the two population values and the
    // first and last statistic columns, and the effect header repeats the table label.
    EXPECT_EQ(t.dynamic_text("_SpanEffect_"), resource(83));
    EXPECT_EQ(t.dynamic_text("_SpanCL_"), "95% Normal Confidence Limits");
    EXPECT_EQ(t.dynamic_text("_StartTest_"), "Z");
    EXPECT_EQ(t.dynamic_text("_SpanGroup_"), "region");
    EXPECT_EQ(t.dynamic_text("_Pop1_"), "North");
    EXPECT_EQ(t.dynamic_text("_Pop2_"), "South");
    EXPECT_EQ(t.dynamic_text("_StatStart_"), "Rate");
    EXPECT_EQ(t.dynamic_text("_StatEnd_"), "CompRate");
    EXPECT_EQ(t.dynamic_text("_EffectHeader_"), t.label);
}

TEST_F(EffectTest, RateRatioIsNotScaled) {
    state_.effect = kRatio;
    // The log ratio's variance is v1/r1² + v2/r2² = 4e-7/4e-6 + 1e-7/1e-6 = 0.2, so se = sqrt(0.2)
    // = 0.4472, Z = ln 2 / 0.4472 = 1.5499 and the limits are 2·exp(∓1.96 x 0.4472) = 0.8325 and
    // 4.805; none of these is multiplied.
    estimates(0.002, 4e-7, 0.001, 1e-7);
    srattef(&state_);
    const auto& t = last();
    EXPECT_EQ(names(t), (Names{"RateMult", "Rate", "CompRate", "RateRatio", "LowerCL", "UpperCL", "LogRatio",
                               "StdErr", "Z", "ProbZ"}));
    EXPECT_DOUBLE_EQ(num(t, 0, "Rate"), 200);
    EXPECT_DOUBLE_EQ(num(t, 0, "RateRatio"), 2);
    EXPECT_NEAR(num(t, 0, "StdErr"), std::sqrt(0.2), 1e-15);
    EXPECT_NEAR(num(t, 0, "LogRatio"), std::log(2.0), 1e-15);
    EXPECT_NEAR(num(t, 0, "Z"), 1.5499242141443585, 1e-12);
    EXPECT_NEAR(num(t, 0, "ProbZ"), 0.12115970704211783, 1e-12);
    EXPECT_NEAR(num(t, 0, "LowerCL"), 0.8324556265274535, 1e-12);
    EXPECT_NEAR(num(t, 0, "UpperCL"), 4.805060921608275, 1e-12);
    EXPECT_EQ(t.dynamic_text("_StartTest_"), "LogRatio");
    EXPECT_EQ(t.dynamic_text("_SpanCL_"), "95% Lognormal Confidence Limits");
    EXPECT_EQ(t.dynamic_text("_LogRatio_"), resource(89));
}

TEST_F(EffectTest, MantelHaenszelRatioUsesItsLogVariance) {
    state_.method = kMh;
    state_.effect = kRatio;
    // The given log variance replaces the one worked from the estimates: se = sqrt(0.05) = 0.2236,
    // Z = ln 2 / 0.2236 = 3.0998 and the lower limit is 2·exp(-1.96 x 0.2236) = 1.2903.
    state_.mh_log_ratio_var = 0.05;
    estimates(0.002, 4e-7, 0.001, 1e-7);
    srattef(&state_);
    EXPECT_NEAR(num(last(), 0, "Z"), 3.099848428288717, 1e-12);
    EXPECT_NEAR(num(last(), 0, "ProbZ"), 0.0019361969738396934, 1e-12);
    EXPECT_NEAR(num(last(), 0, "LowerCL"), 1.29031440085543, 1e-12);
}

TEST_F(EffectTest, DegenerateInputLeavesCellsMissing) {
    struct Case {
        const char* name;
        int effect;
        double r1, v1, r2, v2;
        std::vector<const char*> missing, present;
    } cases[] = {
        {"difference, negative variance", kDiff, 0.002, -4e-7, 0.001, 1e-7,
         {"StdErr", "Z", "ProbZ", "LowerCL", "UpperCL"}, {"RateDiff"}},
        {"ratio, comparison rate 0", kRatio, 0.002, 4e-7, 0, 0,
         {"RateRatio", "LogRatio", "StdErr", "Z", "ProbZ", "LowerCL", "UpperCL"}, {"Rate", "CompRate"}},
        {"ratio, first rate 0", kRatio, 0, 0, 0.001, 1e-7,
         {"LogRatio", "StdErr", "Z", "ProbZ", "LowerCL", "UpperCL"}, {"RateRatio"}},
        {"difference, first estimate missing", kDiff, kMissing, kMissing, 0.001, 1e-7,
         {"Rate", "RateDiff", "StdErr", "Z", "ProbZ"}, {"CompRate"}},
    };
    // Each case sets every estimate anew and checks only the cells its inputs make impossible. A
    // negative variance spoils the error but not the difference, and a zero comparison rate spoils
    // the ratio. A zero first rate gives a ratio of 0 with no log, and a missing estimate spoils
    // the cells built from it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state_.effect = c.effect;
        estimates(c.r1, c.v1, c.r2, c.v2);
        srattef(&state_);
        for (const char* col : c.missing) EXPECT_TRUE(missing(last(), 0, col)) << col;
        for (const char* col : c.present) EXPECT_FALSE(missing(last(), 0, col)) << col;
    }
    // After the loop, the last case's comparison rate 0.001 shows as 100, so scaling still applies
    // beside missing cells.
    EXPECT_EQ(num(last(), 0, "CompRate"), 100);
}

TEST_F(EffectTest, EqualEstimatesGiveProbabilityOne) {
    state_.effect = kDiff;
    // Equal estimates give a difference of 0, so Z is exactly 0 and the two-sided probability
    // exactly 1.
    estimates(0.002, 4e-7, 0.002, 4e-7);
    srattef(&state_);
    EXPECT_EQ(num(last(), 0, "Z"), 0);
    EXPECT_EQ(num(last(), 0, "ProbZ"), 1);
}

TEST_F(EffectTest, RiskNamesWithoutMultiplier) {
    state_.stat = kRisk;
    // A multiplier of 1 with no digits drops the RateMult column and leaves the difference 0.2 -
    // 0.1 = 0.1 unscaled.
    state_.mult_d = 1;
    state_.mult_digits = 0;
    state_.effect = kDiff;
    estimates(0.2, 4e-4, 0.1, 5e-4);
    srattef(&state_);
    const auto& t = last();
    EXPECT_EQ(names(t), (Names{"Risk", "CompRisk", "RiskDiff", "LowerCL", "UpperCL", "StdErr", "Z", "ProbZ"}));
    EXPECT_EQ(t.label, resource(28));
    EXPECT_EQ(t.dynamic_text("_SpanEffect_"), resource(85));
    EXPECT_NEAR(num(t, 0, "RiskDiff"), 0.1, 1e-15);
}

TEST_F(EffectTest, StrataEffectRowsAndScaling) {
    // Empties the stratum list so the table's rows come only from the two strata added next.
    state_.strata_index = nullptr;
    add({.age = 1, .formatted = "0-39", .pop = {{.time = 1000, .rate = 0.004}, {.time = 2000, .rate = 0.002}}});
    add({.age = 2, .formatted = "40+", .pop = {{.time = 1000, .rate = 0.003}, {.time = 1000, .rate = kMissing}}});
    // Both kinds are delivered in turn, difference first, which the table lookup after the loop
    // counts on.
    for (int kind : {kDiff, kRatio}) {
        SCOPED_TRACE(kind);
        state_.strata_effect = kind;
        ASSERT_EQ(srattse(&state_), 0);
        const auto& t = last();
        EXPECT_EQ(t.path, "Varo.Velmora.StrataEffect");
        Names expected{"RateMult", "StratumIndex", "agegrp", "Rate", "CompRate"};
        expected.push_back(kind == kDiff ? "RateDiff" : "RateRatio");
        // Only the difference has a standard error column; the ratio goes straight to its limits.
        if (kind == kDiff) expected.push_back("StdErr");
        expected.insert(expected.end(), {"LowerCL", "UpperCL"});
        EXPECT_EQ(names(t), expected);
        ASSERT_EQ(t.rows.size(), 2u);
        EXPECT_DOUBLE_EQ(num(t, 0, "Rate"), 400);
        EXPECT_DOUBLE_EQ(num(t, 0, "CompRate"), 200);
        EXPECT_EQ(num(t, 1, "StratumIndex"), 2);
        // A difference is in rate units; a ratio is unitless.
        if (kind == kDiff) EXPECT_NEAR(num(t, 0, "RateDiff"), 200, 1e-9);
        else EXPECT_DOUBLE_EQ(num(t, 0, "RateRatio"), 2);
        // The second stratum's comparison rate is missing, so its effect cell and CompRate stay
        // missing.
        EXPECT_TRUE(missing(t, 1, kind == kDiff ? "RateDiff" : "RateRatio"));
        EXPECT_TRUE(missing(t, 1, "CompRate"));
        EXPECT_EQ(t.dynamic_text("_StrataEffectHeader_"), t.label);
    }
    // Difference: se = sqrt(0.004/1000 + 0.002/2000) = sqrt(5e-6).
    const auto& diff = table(tables() - 2);
    // The difference table is the one before last; its error is multiplied like the rates:
    // sqrt(5e-6) x 1e5 = 223.6.
    EXPECT_NEAR(num(diff, 0, "StdErr"), std::sqrt(5e-6) * 1e5, 1e-9);
}

TEST_F(EffectTest, StrataEffectShowsFormattedValuesWithFormattedOrder) {
    state_.strata_effect = kDiff;
    // With formatted order the stratum column turns character, uses the Strata template column and
    // shows the formatted value rather than the stratum number.
    state_.strata_order = kOrderFormatted;
    state_.strata_index = nullptr;
    add({.age = 1, .formatted = "0-39", .pop = {{.time = 1000, .rate = 0.004}, {.time = 2000, .rate = 0.002}}});
    srattse(&state_);
    const auto& t = last();
    const auto& c = t.columns[size_t(t.column_index("agegrp"))];
    EXPECT_FALSE(c.numeric);
    EXPECT_EQ(c.template_column, "Strata");
    EXPECT_EQ(text(t, 0, "agegrp"), "0-39");
}
}  // namespace
