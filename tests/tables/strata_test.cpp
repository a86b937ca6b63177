// The strata statistics table: the column set and spanned-heading dynamics
// for each method, statistic and limit kind, the row order with two
// populations, and which cells the rate multiplier scales.
#include "tests/tables/tables_fixture.h"

using tabletest::resource;
using Names = std::vector<std::string>;

namespace {

class StrataTest : public TablesTest {
protected:
    // Two strata; the second has a missing rate and limits.
    void two_strata() {
        // In the first stratum, North's rate 0.002 and South's 0.003 come with errors and limits
        // that all scale. The weight 10000, the proportions and the expected counts are shown as
        // given.
        add({.age = 1, .formatted = "0-39",
             .pop = {{.events = 4, .time = 2000, .rate = 0.002, .se = 0.001, .lcl = 0.0005, .ucl = 0.005,
                      .expected = 20, .prop = 0.4},
                     {.events = 9, .time = 3000, .rate = 0.003, .se = 0.001, .lcl = 0.001, .ucl = 0.006,
                      .expected = 30, .prop = 0.5}},
             .weight = 10000, .ref_rate = 0.0025, .ref_prop = 0.25});
        // North's second stratum sets no rate, error or limits, and its expected count and
        // reference rate are missing. South's rate 0.0005 shows as 50 after scaling.
        add({.age = 2, .formatted = "40+",
             .pop = {{.events = 6, .time = 3000, .expected = kMissing, .prop = 0.6},
                     {.events = 1, .time = 3000, .rate = 0.0005, .expected = 15, .prop = 0.5}},
             .weight = 30000, .ref_rate = kMissing, .ref_prop = 0.75});
    }
};

TEST_F(StrataTest, DirectTwoPopulationsColumnsRowsAndMultiplier) {
    two_populations();
    // Normal limits are asked for in the strata table, so StdErr, Type and the limit pair appear.
    state_.stats_cl_req = kClNormal;
    set_label(1, "Normal");
    two_strata();
    ASSERT_EQ(srattds(&state_), 0);
    const auto& t = last();
    EXPECT_EQ(t.path, "Varo.Velmora.StrataStats");
    EXPECT_EQ(t.label, "Strata Information for Direct Standardization");
    EXPECT_EQ(names(t), (Names{"Method", "RateMult", "region", "StratumIndex", "agegrp", "ObservedEvents",
                               "PopTime", "PopTimeProp", "CrudeRate", "StdErr", "Type", "LowerCL", "UpperCL",
                               "RefPopTime", "RefPopTimeProp", "ExpectedEvents"}));
    // The group column is built from the Population template column and the stratum column from
    // Strata, with format BEST8.
    EXPECT_EQ(t.columns[2].template_column, "Population");
    EXPECT_EQ(t.columns[4].template_column, "Strata");
    EXPECT_EQ(t.columns[4].format, "BEST8.");

    // All strata of North, then all strata of South.
    ASSERT_EQ(t.rows.size(), 4u);
    const char* region[] = {"North", "North", "South", "South"};
    const double index[] = {1, 2, 1, 2};
    // Method, Type and the multiplier repeat on every row.
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(text(t, r, "region"), region[r]);
        EXPECT_EQ(num(t, r, "StratumIndex"), index[r]);
        EXPECT_EQ(num(t, r, "agegrp"), index[r]);
        EXPECT_EQ(text(t, r, "Method"), "Direct");
        EXPECT_EQ(text(t, r, "Type"), "Normal");
        EXPECT_EQ(num(t, r, "RateMult"), 100000);
    }
    // Rates, their limits and standard errors, and reference rates are scaled;
    // counts, sizes, proportions and weights are not.
    EXPECT_DOUBLE_EQ(num(t, 0, "CrudeRate"), 200);
    // The se 0.001 x 1e5 gives 100, and the limits 0.0005 and 0.005 become 50 and 500. The 4
    // events, time 2000, proportions and weight 10000 pass through unchanged.
    EXPECT_DOUBLE_EQ(num(t, 0, "StdErr"), 100);
    EXPECT_DOUBLE_EQ(num(t, 0, "LowerCL"), 50);
    EXPECT_DOUBLE_EQ(num(t, 0, "UpperCL"), 500);
    EXPECT_EQ(num(t, 0, "ObservedEvents"), 4);
    EXPECT_EQ(num(t, 0, "PopTime"), 2000);
    EXPECT_EQ(num(t, 0, "PopTimeProp"), 0.4);
    EXPECT_EQ(num(t, 0, "RefPopTime"), 10000);
    EXPECT_EQ(num(t, 0, "RefPopTimeProp"), 0.25);
    EXPECT_EQ(num(t, 0, "ExpectedEvents"), 20);
    EXPECT_DOUBLE_EQ(num(t, 2, "CrudeRate"), 300);
    EXPECT_EQ(num(t, 2, "ObservedEvents"), 9);
    // Missing values stay missing through the multiplier.
    for (const char* c : {"CrudeRate", "StdErr", "LowerCL", "UpperCL", "ExpectedEvents"})
        EXPECT_TRUE(missing(t, 1, c)) << c;
    // South's second-stratum rate 0.0005 scales to 50.
    EXPECT_DOUBLE_EQ(num(t, 3, "CrudeRate"), 50);

    EXPECT_EQ(t.dynamic_text("PopStart"), "ObservedEvents");
    // With limits, the population span runs from ObservedEvents to UpperCL and the reference span
    // from RefPopTime to ExpectedEvents.
    EXPECT_EQ(t.dynamic_text("PopEnd"), "UpperCL");
    EXPECT_EQ(t.dynamic_text("_StrataHeader_"), "Study Population (Rates per 100000)");
    EXPECT_EQ(t.dynamic_text("_SpanCL_"), "95% Normal Confidence Limits");
    EXPECT_EQ(t.dynamic_text("RefText"), resource(49));
    EXPECT_EQ(t.dynamic_text("RefStart"), "RefPopTime");
    EXPECT_EQ(t.dynamic_text("RefEnd"), "ExpectedEvents");
}

TEST_F(StrataTest, MultiplierWithoutDigitsLeavesRatesUnscaled) {
    state_.mult = 1;
    state_.mult_d = 1;
    state_.mult_digits = 0;
    two_strata();
    state_.mult_d = 100;   // not applied: no digits
    srattds(&state_);
    // CrudeRate shows the raw 0.002 the strata hold.
    EXPECT_DOUBLE_EQ(num(last(), 0, "CrudeRate"), 0.002);
}

struct ColumnCase {
    const char* name;
    int method, stat, cl;
    bool events;
    bool wt_total;
    Names columns;
    const char* pop_start;
    const char* pop_end;
    const char* ref_start;
    const char* ref_end;
};

// With no events, ObservedEvents drops and the population span's start moves. With wt_total
// missing, RefPopTime and RefPopTimeProp drop while RefStart still names RefNObs. INDIRECT adds
// the reference rate and ends the reference span on it, and MH replaces the reference sizes with
// MHWeight.
TEST_F(StrataTest, ColumnSetsAndSpans) {
    const ColumnCase cases[] = {
        {"DIRECT RATE, CL=NONE", kDirect, kRate, kClNone, true, true,
         {"Method", "RateMult", "StratumIndex", "agegrp", "ObservedEvents", "PopTime", "PopTimeProp", "CrudeRate",
          "RefPopTime", "RefPopTimeProp", "ExpectedEvents"},
         "ObservedEvents", "CrudeRate", "RefPopTime", "ExpectedEvents"},
        {"DIRECT RISK, LOGNORMAL", kDirect, kRisk, kClLognormal, true, true,
         {"Method", "StratumIndex", "agegrp", "ObservedEvents", "NObs", "NObsProp", "CrudeRisk", "Type", "LowerCL",
          "UpperCL", "RefNObs", "RefNObsProp", "ExpectedEvents"},
         "ObservedEvents", "UpperCL", "RefNObs", "ExpectedEvents"},
        {"DIRECT RATE, no events", kDirect, kRate, kClNone, false, true,
         {"Method", "RateMult", "StratumIndex", "agegrp", "PopTime", "PopTimeProp", "CrudeRate", "RefPopTime",
          "RefPopTimeProp", "ExpectedEvents"},
         "CrudeRate", "CrudeRate", "RefPopTime", "ExpectedEvents"},
        {"MH RATE, POISSON", kMh, kRate, kClPoisson, true, true,
         {"Method", "RateMult", "StratumIndex", "agegrp", "ObservedEvents", "PopTime", "PopTimeProp", "CrudeRate",
          "Type", "LowerCL", "UpperCL", "MHWeight", "ExpectedEvents"},
         "ObservedEvents", "UpperCL", "MHWeight", "ExpectedEvents"},
        {"INDIRECT RATE, NORMAL", kIndirect, kRate, kClNormal, true, true,
         {"Method", "RateMult", "StratumIndex", "agegrp", "ObservedEvents", "PopTime", "PopTimeProp", "CrudeRate",
          "StdErr", "Type", "LowerCL", "UpperCL", "RefCrudeRate", "RefPopTime", "RefPopTimeProp", "ExpectedEvents"},
         "ObservedEvents", "UpperCL", "RefPopTime", "RefCrudeRate"},
        {"INDIRECT RISK, no reference sizes", kIndirect, kRisk, kClNone, true, false,
         {"Method", "StratumIndex", "agegrp", "ObservedEvents", "NObs", "NObsProp", "CrudeRisk", "RefCrudeRisk",
          "ExpectedEvents"},
         "ObservedEvents", "CrudeRisk", "RefNObs", "RefCrudeRisk"},
        {"INDIRECT RATE, no events", kIndirect, kRate, kClNone, false, true,
         {"Method", "RateMult", "StratumIndex", "agegrp", "PopTime", "PopTimeProp", "CrudeRate", "RefCrudeRate",
          "RefPopTime", "RefPopTimeProp", "ExpectedEvents"},
         "PopTime", "PopTimeProp", "RefPopTime", "RefCrudeRate"},
    };
    // One stratum with one population is enough for the column layout; each case yields a single
    // row.
    add({.age = 1, .formatted = "0-39", .pop = {{.events = 1, .time = 10, .rate = 0.1}}, .weight = 5});
    size_t n = 0;
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        state_.method = c.method;
        state_.stat = c.stat;
        state_.stats_cl_req = c.cl;
        state_.has_events = c.events;
        // wt_total decides whether the reference size columns appear.
        state_.wt_total = c.wt_total ? 5 : kMissing;
        ASSERT_EQ(c.method == kIndirect ? srattis(&state_) : srattds(&state_), 0);
        ASSERT_EQ(tables(), ++n);
        const auto& t = last();
        EXPECT_EQ(names(t), c.columns);
        EXPECT_EQ(t.rows.size(), 1u);
        EXPECT_EQ(t.dynamic_text("PopStart"), c.pop_start);
        EXPECT_EQ(t.dynamic_text("PopEnd"), c.pop_end);
        EXPECT_EQ(t.dynamic_text("RefStart"), c.ref_start);
        EXPECT_EQ(t.dynamic_text("RefEnd"), c.ref_end);
        EXPECT_EQ(t.dynamic("_SpanCL_") != nullptr, c.cl != kClNone);
        EXPECT_EQ(t.dynamic_text("RefText"), resource(c.method == kMh ? 50 : 49));
    }
}

TEST_F(StrataTest, IndirectRowAndHeaders) {
    state_.method = kIndirect;
    state_.stats_cl_req = kClPoisson;
    state_.wt_total = 40000;
    two_strata();
    srattis(&state_);
    const auto& t = last();
    EXPECT_EQ(t.label, "Strata Information for Indirect Standardization");
    EXPECT_EQ(t.dynamic_text("_SpanCL_"), "95% Poisson Confidence Limits");
    EXPECT_EQ(t.dynamic_text("_StrataHeader_"), "Study Population (Rates per 100000)");
    ASSERT_EQ(t.rows.size(), 2u);
    // The reference rate 0.0025 scales to 250 and the missing one stays missing, and North's lower
    // limit 0.0005 becomes 50. RefPopTime is the second stratum's own weight 30000, not wt_total.
    EXPECT_DOUBLE_EQ(num(t, 0, "RefCrudeRate"), 250);
    EXPECT_TRUE(missing(t, 1, "RefCrudeRate"));
    EXPECT_DOUBLE_EQ(num(t, 0, "LowerCL"), 50);
    EXPECT_EQ(num(t, 1, "RefPopTime"), 30000);
    // With strata_order as the fixture leaves it, the stratum column stays numeric.
    EXPECT_EQ(t.columns[t.column_index("agegrp")].numeric, true);
}
}  // namespace
