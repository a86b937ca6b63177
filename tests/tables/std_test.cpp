// The standardized rate table: the column set for each method and limit
// kind, which limit pair each kind shows, the scaling of rate-type cells and
// the INDIRECT table that is skipped when there is no estimate.
#include "tests/tables/tables_fixture.h"

using tabletest::resource;
using Names = std::vector<std::string>;

namespace {

class StdTest : public TablesTest {
protected:
    // Population j gets 10 + j events over time 5000, a crude rate of 0.002 or 0.0022, 40 + j
    // expected events and a weight total of 20000 - j. Its StdResult holds the rate 0.002 + j x
    // 0.001, the variance and se 6e-4, followed by the normal, lognormal and gamma limit values
    // each kind picks from.
    void SetUp() override {
        TablesTest::SetUp();
        for (int j = 0; j < 2; ++j) {
            state_.pop_events[j] = 10 + j;
            state_.pop_time[j] = 5000;
            state_.pop_crude[j] = (10 + j) / 5000.0;
            state_.pop_expected[j] = 40 + j;
            state_.wt_total_pop[j] = 20000 - j;
            StdResult& r = state_.std_result[j];
            r = StdResult{0.002 + j * 0.001, 4e-7, 6e-4, 0.0011, 0.0031, 0.0012, 0.0032, 0.0013, 0.0043, 0.0033};
        }
        state_.wt_total = 123;
        add({.age = 1, .formatted = "0-39", .pop = {}});
    }
};

struct StdCase {
    const char* name;
    int method, stat, cl;
    Names columns;
    const char* est_end;
    const char* span_cl;     // "" for none
};

TEST_F(StdTest, ColumnSets) {
    const StdCase cases[] = {
        {"DIRECT RATE NORMAL", kDirect, kRate, kClNormal,
         {"Method", "RateMult", "ObservedEvents", "PopTime", "CrudeRate", "ExpectedEvents", "RefPopTime", "Velmora",
          "StdErr", "Type", "LowerCL", "UpperCL"},
         "UpperCL", "95% Normal Confidence Limits"},
        {"DIRECT RATE NONE", kDirect, kRate, kClNone,
         {"Method", "RateMult", "ObservedEvents", "PopTime", "CrudeRate", "ExpectedEvents", "RefPopTime", "Velmora"},
         "Velmora", ""},
        {"DIRECT RATE GAMMA", kDirect, kRate, kClGamma,
         {"Method", "RateMult", "ObservedEvents", "PopTime", "CrudeRate", "ExpectedEvents", "RefPopTime", "Velmora",
          "Type", "LowerCL", "UpperCL"},
         "UpperCL", "95% Gamma Confidence Limits"},
        {"DIRECT RISK LOGNORMAL", kDirect, kRisk, kClLognormal,
         {"Method", "ObservedEvents", "N", "CrudeRisk", "ExpectedEvents", "RefNObs", "StdRisk", "Type", "LowerCL",
          "UpperCL"},
         "UpperCL", "95% Lognormal Confidence Limits"},
        {"MH RISK NONE", kMh, kRisk, kClNone,
         {"Method", "ObservedEvents", "N", "CrudeRisk", "ExpectedEvents", "MHWeight", "StdRisk"}, "StdRisk", ""},
        {"INDIRECT RATE POISSON", kIndirect, kRate, kClPoisson,
         {"Method", "RateMult", "ObservedEvents", "PopTime", "CrudeRate", "RefCrudeRate", "ExpectedEvents", "Smr",
          "Velmora", "Type", "LowerCL", "UpperCL"},
         "UpperCL", "95% Poisson Confidence Limits"},
    };
    // A present INDIRECT estimate, so srattir delivers a table instead of skipping it.
    state_.isr = 0.001;
    size_t n = 0;
    for (const StdCase& c : cases) {
        SCOPED_TRACE(c.name);
        state_.method = c.method;
        state_.stat = c.stat;
        state_.cl_kind = c.cl;
        // INDIRECT goes through srattir and the others through srattdr; each call delivers one
        // table.
        ASSERT_EQ(c.method == kIndirect ? srattir(&state_) : srattdr(&state_), 0);
        ASSERT_EQ(tables(), ++n);
        const auto& t = last();
        EXPECT_EQ(names(t), c.columns);
        EXPECT_EQ(t.path, c.stat == kRate ? "Varo.Velmora.Velmora" : "Varo.Velmora.StdRisk");
        EXPECT_EQ(t.name, c.stat == kRate ? "Velmora" : "StdRisk");
        EXPECT_EQ(t.dynamic_text("_StdEstEnd"), c.est_end);
        EXPECT_EQ(t.dynamic_text("_SpanCL_"), c.span_cl);
        EXPECT_EQ(t.dynamic_text("PopStart"), "ObservedEvents");
        EXPECT_EQ(t.dynamic_text("PopEnd"), c.stat == kRate ? "CrudeRate" : "CrudeRisk");
        // Only the INDIRECT table lacks the RefText dynamic.
        EXPECT_EQ(t.dynamic("RefText") != nullptr, c.method != kIndirect);
    }
}

TEST_F(StdTest, DirectTwoPopulationsRowsAndScaling) {
    // Each population gives one row, in population order, named in the group variable's column,
    // which is the third.
    two_populations();
    state_.std_result[1].std_se = kMissing;   // a missing value stays missing
    srattdr(&state_);
    const auto& t = last();
    EXPECT_EQ(t.dynamic_text("_StdEstHeader_"), "Directly Standardized Rate per 100000");
    EXPECT_EQ(names(t)[2], "region");
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(text(t, 0, "region"), "North");
    EXPECT_EQ(text(t, 1, "region"), "South");
    EXPECT_EQ(num(t, 0, "ObservedEvents"), 10);
    EXPECT_EQ(num(t, 1, "ObservedEvents"), 11);
    EXPECT_EQ(num(t, 1, "PopTime"), 5000);
    EXPECT_DOUBLE_EQ(num(t, 1, "CrudeRate"), 220);
    EXPECT_EQ(num(t, 1, "ExpectedEvents"), 41);
    EXPECT_EQ(num(t, 1, "RefPopTime"), 19999);   // the population's own weight total
    // Rate-type cells are multiplied by 100000: 0.002 → 200, se 6e-4 → 60, limits 0.0011 and
    // 0.0031 → 110 and 310, and population 2's 0.003 → 300. Counts and sizes are not multiplied.
    EXPECT_DOUBLE_EQ(num(t, 0, "Velmora"), 200);
    EXPECT_DOUBLE_EQ(num(t, 0, "StdErr"), 60);
    EXPECT_DOUBLE_EQ(num(t, 0, "LowerCL"), 110);
    EXPECT_DOUBLE_EQ(num(t, 0, "UpperCL"), 310);
    EXPECT_DOUBLE_EQ(num(t, 1, "Velmora"), 300);
    EXPECT_TRUE(missing(t, 1, "StdErr"));
    EXPECT_EQ(text(t, 0, "Type"), "Normal");
}

TEST_F(StdTest, EachLimitKindShowsItsPair) {
    struct Pair { int cl; double lcl, ucl; } pairs[] = {
        {kClNormal, 0.0011, 0.0031},
        {kClLognormal, 0.0012, 0.0032},
        {kClGammaConservative, 0.0013, 0.0043},
        {kClGamma, 0.0013, 0.0033},
    };
    // With a multiplier of 1 the limits compare exactly with the values SetUp stored.
    state_.stat = kRisk;   // multiplier 1
    state_.mult_d = 1;
    state_.mult_digits = 0;
    for (const Pair& c : pairs) {
        state_.cl_kind = c.cl;
        srattdr(&state_);
        // The two gamma kinds share the lower limit 0.0013 and differ only in the upper one:
        // 0.0043 for the conservative kind against 0.0033.
        EXPECT_EQ(num(last(), 0, "LowerCL"), c.lcl) << c.cl;
        EXPECT_EQ(num(last(), 0, "UpperCL"), c.ucl) << c.cl;
    }
}

TEST_F(StdTest, MantelHaenszelWeightIsTheTotal) {
    state_.method = kMh;
    two_populations();
    srattdr(&state_);
    // MH uses reference text 50, and each row's weight is the overall total 123, not the
    // population's own 20000 or 19999.
    EXPECT_EQ(last().dynamic_text("RefText"), resource(50));
    EXPECT_EQ(num(last(), 0, "MHWeight"), 123);
    EXPECT_EQ(num(last(), 1, "MHWeight"), 123);
}

TEST_F(StdTest, IndirectRowIsScaledWithoutDigitTest) {
    state_.method = kIndirect;
    state_.cl_kind = kClLognormal;
    // Scaled by 100000, crude 10/5000 → 200, reference 0.004 → 400, estimate 0.005 → 500 and lower
    // limit 0.003 → 300. The SMR 1.25 and the counts are not multiplied, and the missing upper
    // limit stays missing.
    state_.ref_crude = 0.004;
    state_.smr = 1.25;
    state_.isr = 0.005;
    state_.isr_var = 1e-6;
    state_.isr_lognormal_lcl = 0.003;
    state_.isr_lognormal_ucl = kMissing;
    srattir(&state_);
    const auto& t = last();
    EXPECT_EQ(t.dynamic_text("_StdEstHeader_"), "Indirectly Standardized Rate per 100000");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(num(t, 0, "ObservedEvents"), 10);
    EXPECT_DOUBLE_EQ(num(t, 0, "CrudeRate"), 200);
    EXPECT_DOUBLE_EQ(num(t, 0, "RefCrudeRate"), 400);
    EXPECT_EQ(num(t, 0, "ExpectedEvents"), 40);
    EXPECT_EQ(num(t, 0, "Smr"), 1.25);
    EXPECT_DOUBLE_EQ(num(t, 0, "Velmora"), 500);
    EXPECT_DOUBLE_EQ(num(t, 0, "LowerCL"), 300);
    EXPECT_TRUE(missing(t, 0, "UpperCL"));
}

TEST_F(StdTest, IndirectWithoutEstimateLogsAndSkipsTheTable) {
    state_.method = kIndirect;
    for (int stat : {kRate, kRisk}) {
        // A missing estimate logs message 164 for rates or 165 for risks, still returns 0 and
        // delivers no table.
        state_.stat = stat;
        state_.isr = kMissing;
        EXPECT_EQ(srattir(&state_), 0);
        EXPECT_TRUE(logged(stat == kRate ? 164 : 165));
    }
    EXPECT_EQ(tables(), 0u);
}
}  // namespace
