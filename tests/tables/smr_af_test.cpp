// The run-level data objects and their tables: which objects sratxod makes,
// the SMR tables' column sets and cells by limit kind, and the attributable
// fraction table's two rows.
#include "tests/tables/tables_fixture.h"

using tabletest::resource;
using Names = std::vector<std::string>;

namespace {

class RunObjectsTest : public TablesTest {
protected:
    // The hand-set values agree with 12 observed and 8 expected events: SMR = 12/8 = 1.5 and
    // variance 12/8² = 0.1875. That gives se = 0.433, Z = 0.5/0.433 = 1.1547 and normal limits 1.5
    // ± 1.96 x 0.433 = 0.65 and 2.35.
    void SetUp() override {
        TablesTest::SetUp();
        state_.method = kIndirect;
        state_.pop_events[0] = 12;
        state_.pop_expected[0] = 8;
        state_.smr = 1.5;
        state_.smr_var = 0.1875;
        state_.smr_z = 1.1547;
        state_.smr_z_p = 0.2482;
        state_.log_smr_z = 1.4;
        state_.log_smr_z_p = 0.1615;
        state_.smr_exact_p = 0.1917;
        state_.smr_normal_lcl = 0.65;
        state_.smr_normal_ucl = 2.35;
        state_.smr_lognormal_lcl = 0.85;
        state_.smr_lognormal_ucl = 2.64;
        state_.smr_poisson_lcl = 0.775;
        state_.smr_poisson_ucl = 2.62;
    }
};

TEST_F(RunObjectsTest, WhichObjectsAreCreated) {
    // Each case names what sratxod should make. The two SMR objects come only under INDIRECT, the
    // attributable fraction object only when asked for under INDIRECT or MH, and DIRECT makes
    // none.
    struct Case { int method; int af; bool smr; bool attr; } cases[] = {
        {kDirect, 0, false, false},
        {kIndirect, 0, true, false},
        {kIndirect, 1, true, true},
        {kMh, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The pointers are cleared so each case sees only what this call made.
        state_.obj_strata_smr = state_.obj_smr = state_.obj_attr_fraction = nullptr;
        state_.method = c.method;
        state_.show_af = c.af;
        sratxod(&state_);
        EXPECT_EQ(state_.obj_strata_smr != nullptr, c.smr);
        EXPECT_EQ(state_.obj_smr != nullptr, c.smr);
        EXPECT_EQ(state_.obj_attr_fraction != nullptr, c.attr);
    }
    // Making the objects delivers no table.
    EXPECT_EQ(tables(), 0u);
}

TEST_F(RunObjectsTest, SmrColumnsAndCellsByLimitKind) {
    struct Case {
        int cl;
        Names columns;
        const char* type;
        double lcl, ucl, z, p;
        const char* span;
    } cases[] = {
        {kClNone, {"ObservedEvents", "ExpectedEvents", "Smr", "StdErr", "Z", "ProbZ"}, nullptr, 0, 0, 1.1547, 0.2482,
         ""},
        {kClNormal, {"ObservedEvents", "ExpectedEvents", "Smr", "StdErr", "Type", "SmrLcl", "SmrUcl", "Z", "ProbZ"},
         "Normal", 0.65, 2.35, 1.1547, 0.2482, "95% Normal Confidence Limits"},
        {kClLognormal, {"ObservedEvents", "ExpectedEvents", "Smr", "Type", "SmrLcl", "SmrUcl", "Z", "ProbZ"},
         "Lognormal", 0.85, 2.64, 1.4, 0.1615, "95% Lognormal Confidence Limits"},
        {kClPoisson, {"ObservedEvents", "ExpectedEvents", "Smr", "Type", "SmrLcl", "SmrUcl", "pValue"}, "Poisson",
         0.775, 2.62, 0, 0.1917, "95% Poisson Confidence Limits"},
    };
    // The limit kind chooses both columns and cells. StdErr appears only with no limits or normal
    // ones, and the lognormal case takes Z and its probability from the log fields. Poisson
    // replaces Z and ProbZ with the exact p-value.
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cl);
        state_.cl_kind = c.cl;
        set_label(0, c.type ? c.type : "");
        RatSmrObject(&state_);
        // The type buffer holds a stale text: srattsm writes its own.
        if (c.type) std::memcpy(state_.label[kLabelClType].text, "XXXXXXXXX", 9);
        ASSERT_EQ(srattsm(&state_), 0);
        ASSERT_EQ(tables(), ++n);
        const auto& t = last();
        EXPECT_EQ(t.path, "Varo.Velmora.Smr");
        EXPECT_EQ(names(t), c.columns);
        EXPECT_EQ(t.dynamic_text("_SpanCL_"), c.span);
        EXPECT_EQ(num(t, 0, "ObservedEvents"), 12);
        EXPECT_EQ(num(t, 0, "ExpectedEvents"), 8);
        EXPECT_EQ(num(t, 0, "Smr"), 1.5);
        // StdErr is in the column lists of the None and Normal cases only, so only those are
        // checked for sqrt(0.1875) = 0.433.
        if (c.cl <= kClNormal) {
            EXPECT_DOUBLE_EQ(num(t, 0, "StdErr"), std::sqrt(0.1875));
        }
        if (c.type) {
            EXPECT_EQ(text(t, 0, "Type"), c.type);
            EXPECT_EQ(num(t, 0, "SmrLcl"), c.lcl);
            EXPECT_EQ(num(t, 0, "SmrUcl"), c.ucl);
        }
        if (c.cl == kClPoisson) {
            EXPECT_EQ(num(t, 0, "pValue"), c.p);
        } else {
            EXPECT_EQ(num(t, 0, "Z"), c.z);
            EXPECT_EQ(num(t, 0, "ProbZ"), c.p);
        }
    }
}

TEST_F(RunObjectsTest, MissingSmrGivesMissingStandardError) {
    state_.cl_kind = kClNone;
    // SetUp leaves smr_var at 0.1875, so the missing error here follows from the missing SMR, not
    // from the variance.
    state_.smr = kMissing;
    RatSmrObject(&state_);
    srattsm(&state_);
    EXPECT_TRUE(missing(last(), 0, "Smr"));
    EXPECT_TRUE(missing(last(), 0, "StdErr"));
}

TEST_F(RunObjectsTest, StrataSmrColumnsAndRows) {
    // The first stratum has 4 events against 2 expected, so its SMR is 2. The second has no
    // expected events and no SMR set, and its SMR and lower limit are expected missing.
    add({.age = 1, .formatted = "0-39", .pop = {{.events = 4, .time = 2000, .rate = 0.002, .expected = 2}},
         .ref_rate = 0.001, .smr = 2, .smr_se = 1, .smr_lcl = 0.545, .smr_ucl = 5.121});
    add({.age = 2, .formatted = "40+", .pop = {{.events = 0, .time = 100, .rate = 0, .expected = 0}},
         .ref_rate = 0});
    // Rate cases carry RateMult, PopTime and RefCrudeRate, while the risk case has NObs and
    // RefCrudeRisk and no multiplier column. Limits add Type, SmrLcl and SmrUcl, and StdErr
    // appears here only with normal limits.
    struct Case { int stat; int cl; Names columns; const char* smr_end; } cases[] = {
        {kRate, kClNone,
         {"RateMult", "StratumIndex", "agegrp", "ObservedEvents", "PopTime", "RefCrudeRate", "ExpectedEvents", "Smr"},
         "Smr"},
        {kRate, kClNormal,
         {"RateMult", "StratumIndex", "agegrp", "ObservedEvents", "PopTime", "RefCrudeRate", "ExpectedEvents", "Smr",
          "StdErr", "Type", "SmrLcl", "SmrUcl"},
         "SmrUcl"},
        {kRisk, kClPoisson,
         {"StratumIndex", "agegrp", "ObservedEvents", "NObs", "RefCrudeRisk", "ExpectedEvents", "Smr", "Type",
          "SmrLcl", "SmrUcl"},
         "SmrUcl"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cl);
        state_.stat = c.stat;
        // The multiplier follows the statistic, so the reference value checked below is 0.001 x
        // 1e5 = 100 for rates and stays 0.001 for risks.
        state_.mult_d = c.stat == kRate ? 100000 : 1;
        state_.smr_cl_req = c.cl;
        set_label(2, c.cl == kClPoisson ? "Poisson" : "Normal");
        RatStrSmr(&state_);
        ASSERT_EQ(srattss(&state_), 0);
        ASSERT_EQ(tables(), ++n);
        const auto& t = last();
        EXPECT_EQ(t.path, "Varo.Velmora.StrataSMR");
        EXPECT_EQ(names(t), c.columns);
        EXPECT_EQ(t.dynamic_text("_SmrEnd"), c.smr_end);
        EXPECT_EQ(t.dynamic_text("PopEnd"), c.stat == kRate ? "PopTime" : "NObs");
        // The confidence-limit span heading exists only when limits are asked for.
        EXPECT_EQ(t.dynamic("_SpanCL_") != nullptr, c.cl != kClNone);
        ASSERT_EQ(t.rows.size(), 2u);
        EXPECT_EQ(num(t, 0, "Smr"), 2);
        // The reference rate carries the multiplier; the SMR never does.
        EXPECT_DOUBLE_EQ(num(t, 0, c.stat == kRate ? "RefCrudeRate" : "RefCrudeRisk"),
                         c.stat == kRate ? 100 : 0.001);
        EXPECT_TRUE(missing(t, 1, "Smr"));
        if (c.cl != kClNone) {
            EXPECT_EQ(num(t, 0, "SmrUcl"), 5.121);
            EXPECT_TRUE(missing(t, 1, "SmrLcl"));
        }
    }
    // The strata SMR header is checked once, on the last table delivered.
    EXPECT_EQ(last().dynamic_text("_StrataSmrHeader_"), resource(14));
}

class AttrFractionTest : public RunObjectsTest {
protected:
    // AF 0.3333 matches (12 - 8) / 12 from the events set in RunObjectsTest. Each limit kind gets
    // a distinct pair, so the test can tell which one was shown.
    void SetUp() override {
        RunObjectsTest::SetUp();
        state_.show_af = 1;
        state_.af = 0.3333;
        state_.paf = 0.2;
        state_.af_normal_lcl = -0.5;
        state_.af_normal_ucl = 0.57;
        state_.af_lognormal_lcl = -0.18;
        state_.af_lognormal_ucl = 0.62;
        state_.af_poisson_lcl = -0.29;
        state_.af_poisson_ucl = 0.61;
        state_.paf_lcl = 0.01;
        state_.paf_ucl = 0.4;
    }
};

TEST_F(AttrFractionTest, IndirectRowsByLimitKind) {
    struct Case { int cl; const char* type; double lcl; } cases[] = {
        {kClNormal, "Normal", -0.5},
        {kClLognormal, "Lognormal", -0.18},
        {kClPoisson, "Poisson", -0.29},
        {kClNone, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cl);
        state_.cl_kind = c.cl;
        set_label(0, c.type);
        // The type field's length is made wide enough for both the CL= text and the text of
        // resource 101.
        state_.label[kLabelAfType].len = int16_t(std::max<int>(state_.label[kLabelClType].len, resource_len(101)));
        // Cleared so sratxod makes the object again for each case.
        state_.obj_attr_fraction = nullptr;
        sratxod(&state_);
        // Values a previous table left in the bound fields.
        state_.row_lcl = state_.row_ucl = 99;
        std::memcpy(state_.label[kLabelAfType].text, "Stale", 5);
        // The stale 99s and text must not show through: each row writes its own limits and type.
        ASSERT_EQ(srattpr(&state_), 0);
        const auto& t = last();
        EXPECT_EQ(t.path, "Varo.Velmora.AttrFraction");
        EXPECT_EQ(names(t), (Names{"Parameter", "Exposed", "Estimate", "Type", "LowerCL", "UpperCL"}));
        EXPECT_EQ(t.dynamic_text("_AttrFracHeader_"), resource(29));
        EXPECT_EQ(t.dynamic_text("_SpanCL_"), "95% Confidence Limits");
        ASSERT_EQ(t.rows.size(), 2u);
        // Row one is the attributable fraction, with the limit pair of the CL= kind or missing
        // limits when there is none. Row two is the population attributable fraction, always typed
        // by resource 101 and given its own limits.
        EXPECT_EQ(text(t, 0, "Parameter"), resource(106));
        EXPECT_EQ(num(t, 0, "Estimate"), 0.3333);
        EXPECT_EQ(text(t, 0, "Type"), c.type);
        if (c.cl == kClNone) {
            EXPECT_TRUE(missing(t, 0, "LowerCL"));
            EXPECT_TRUE(missing(t, 0, "UpperCL"));
        } else {
            EXPECT_EQ(num(t, 0, "LowerCL"), c.lcl);
        }
        EXPECT_EQ(text(t, 1, "Parameter"), resource(105));
        EXPECT_EQ(num(t, 1, "Estimate"), 0.2);
        EXPECT_EQ(text(t, 1, "Type"), resource(101));
        EXPECT_EQ(num(t, 1, "LowerCL"), 0.01);
        EXPECT_EQ(num(t, 1, "UpperCL"), 0.4);
    }
}

TEST_F(AttrFractionTest, MantelHaenszelAlwaysLognormalWithExposedValue) {
    // Under MH the fraction row is typed Lognormal and takes the lognormal pair (-0.18) whatever
    // cl_kind says.
    state_.method = kMh;
    state_.stat = kRisk;
    state_.cl_kind = kClNone;   // a CL= text shorter than "Lognormal": the type is not cut
    set_label(0, "");
    // The parameter field is sized to the longer of the two MH parameter labels.
    state_.label[kLabelAfParameter].len = int16_t(std::max(resource_len(107), resource_len(108)));
    state_.label[kLabelAfType].len = int16_t(resource_len(101));
    two_populations("Southvale", "North");
    sratxod(&state_);
    // Without EXPOSED= the estimation names population 1 per BY group.
    set_text(state_.af_exposed, "Southvale");
    srattpr(&state_);
    const auto& t = last();
    // The header names the exposed population and the risk ratio of population 1 over population
    // 2.
    EXPECT_EQ(t.dynamic_text("_AttrFracHeader_"), "Exposed population: Southvale (Risk Ratio: Southvale / North)");
    // MH uses parameter labels 108 and 107 where INDIRECT uses 106 and 105, and both rows show the
    // exposed value.
    EXPECT_EQ(text(t, 0, "Parameter"), resource(108));
    EXPECT_EQ(text(t, 1, "Parameter"), resource(107));
    EXPECT_EQ(text(t, 0, "Type"), "Lognormal");
    EXPECT_EQ(num(t, 0, "LowerCL"), -0.18);
    EXPECT_EQ(text(t, 0, "Exposed"), "Southvale");
    EXPECT_EQ(text(t, 1, "Exposed"), "Southvale");
}
}  // namespace
