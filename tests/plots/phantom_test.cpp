// The phantom rows and dynamics of the four plots: axis rows, points, limit
// bars, break rows and crude lines with their positions on the strata axis,
// the rate multiplier, the tick text and its length limit, and the graphs.
#include <gtest/gtest.h>

#include <map>

#include "tests/plots/plots_fixture.h"

namespace {

using plottest::Stratum;
using Rows = std::vector<std::string>;

const char P0[] = "Study Population (region=North)";
const char P1[] = "Study Population (region=South)";

// StratumID (or StratumIndex) of every drawn row, by its Population text.
std::map<std::string, std::vector<std::string>> positions(const plottest::TableOutput& t) {
    const int x = t.column_index("StratumID"), index = t.column_index("StratumIndex");
    const int pop = t.column_index("Population");
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& row : t.rows)
        if (!row[size_t(index)].is_missing())
            out[pop >= 0 ? row[size_t(pop)].text : ""].push_back(plottest::cell_text(row[size_t(x)]));
    return out;
}

}  // namespace

class RatePlotTest : public PlotsTest {
protected:
    void SetUp() override {
        PlotsTest::SetUp();
        Stratum a{{"A"}}, b{{"B"}}, c{{"C"}};
        const double r0[3] = {0.0002, 0.0004, 0.0010}, l0[3] = {0.0001, 0.0003, 0.0008}, u0[3] = {0.0003, 0.0005, 0.0012};
        const double r1[3] = {0.0001, 0.0002, 0.0005}, l1[3] = {0.00005, 0.0001, 0.0004}, u1[3] = {0.00015, 0.0003, 0.0006};
        Stratum* s[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            s[i]->rate[0] = r0[i], s[i]->lcl[0] = l0[i], s[i]->ucl[0] = u0[i];
            s[i]->rate[1] = r1[i], s[i]->lcl[1] = l1[i], s[i]->ucl[1] = u1[i];
            s[i]->ref_rate = 0.0003 * (i + 1);
            add(*s[i]);
        }
        state_.limits_min = 0.00005;
        state_.limits_max = 0.0012;
        state_.pop_crude[0] = 0.0005;   // the second population has no crude rate: no line
    }
};

// Two populations, three strata: axis rows from 0.1 to 3.9, the first
// population 0.15 right of each stratum, the second 0.15 left, limits in
// their own run, the crude line across the axis, break rows between.
TEST_F(RatePlotTest, RowsOfTwoPopulations) {
    ASSERT_EQ(sratplt(&state_), 0);
    ASSERT_EQ(output_count(), 1u);
    const std::string p0 = P0, p1 = P1;
    const Rows expected = {
        "0.1,.," + p0 + ",5,.,.,.,.",     "3.9,.," + p0 + ",120,.,.,.,.",  ".,.," + p0 + ",.,.,.,.,.",
        "1.15,1," + p0 + ",20,.,.,.,.",   "2.15,2," + p0 + ",40,.,.,.,.",  "3.15,3," + p0 + ",100,.,.,.,.",
        ".,.," + p0 + ",.,.,.,.,.",       "1.15,1," + p0 + ",.,10,30,.,.", "2.15,2," + p0 + ",.,30,50,.,.",
        "3.15,3," + p0 + ",.,80,120,.,.", ".,.," + p0 + ",.,.,.,.,.",      ".,.," + p0 + ",.,.,.,0.1,50",
        ".,.," + p0 + ",.,.,.,3.9,50",    ".,.," + p0 + ",.,.,.,.,.",
        "0.85,1," + p1 + ",10,.,.,.,.",   "1.85,2," + p1 + ",20,.,.,.,.",  "2.85,3," + p1 + ",50,.,.,.,.",
        ".,.," + p1 + ",.,.,.,.,.",       "0.85,1," + p1 + ",.,5,15,.,.",  "1.85,2," + p1 + ",.,10,30,.,.",
        "2.85,3," + p1 + ",.,40,60,.,.",  ".,.," + p1 + ",.,.,.,.,.",
    };
    EXPECT_EQ(rows(), expected);

    const auto& t = phantom();
    std::vector<std::string> names;
    for (const auto& c : t.columns) names.push_back(c.name);
    EXPECT_EQ(names, (Rows{"StratumID", "StratumIndex", "Population", "Est", "LowerCL", "UpperCL", "XRef", "YRef"}));
    EXPECT_EQ(t.name, "RatePhantom");
    EXPECT_EQ(t.path, "Varo.Velmora.RatePhantom");
    EXPECT_EQ(t.label, "Stratum Rate Plot Data");

    std::vector<std::string> dynamics;
    for (const auto& [name, value] : t.dynamics) dynamics.push_back(name + "=" + dyn(name));
    EXPECT_EQ(dynamics, (Rows{"_Popn=Population", "_DStd=1", "_Mh=0", "_YLabel=Rate per 100000", "_TMax=3",
                              "_XMin=0.1", "_XMax=3.9", "_XTicks='A''B''C'", "_XLabel=agegrp", "_Cl=1",
                              "_ClLabel=" + dyn("_ClLabel")}));
    EXPECT_NE(dyn("_ClLabel").find("95"), std::string::npos);
    EXPECT_NE(dyn("_ClLabel").find("Normal Confidence Limits"), std::string::npos);

    const auto& g = graph();
    EXPECT_EQ(g.name, "StrataRatePlot");
    EXPECT_EQ(g.template_path, "Varo.Velmora.Graphics.StrataRatePlot");
    EXPECT_EQ(g.label, "Stratum Rates with Crude Rates");
    EXPECT_EQ(g.second_label, g.label);
}

// Without limits there are no limit runs and no "_Cl"; for RISK the labels change.
TEST_F(RatePlotTest, RiskWithoutLimits) {
    state_.stat = kRisk;
    state_.mult_d = 1;
    state_.mult_digits = 0;
    state_.plot_cl = 0;
    ASSERT_EQ(sratplt(&state_), 0);
    EXPECT_EQ(rows().size(), 3u + 2 * 4 + 3);   // axis, two runs of points, one crude line
    EXPECT_EQ(dyn("_Cl"), "");
    EXPECT_EQ(dyn("_YLabel"), "Risk");
    EXPECT_EQ(graph().name, "StrataRiskPlot");
    EXPECT_EQ(graph().template_path, "Varo.Velmora.Graphics.StrataRiskPlot");
    EXPECT_EQ(graph().label, "Stratum Risks with Crude Risks");
}

// INDIRECT: the reference rates 0.15 left of each stratum, the study
// population 0.15 right; "Population1" carries the study label; "_Popn" names
// it when the reference has no crude rate.
TEST_F(RatePlotTest, IndirectDrawsTheReferenceRates) {
    state_.method = kIndirect;
    state_.npop = 1;
    std::memcpy(state_.label[kLabelPopulation1].text, P0, std::strlen(P0));
    state_.label[kLabelPopulation1].len = int16_t(std::strlen(P0));
    for (double ref_crude : {kMissing, 0.0006}) {
        state_.ref_crude = ref_crude;
        const size_t i = output_count();
        ASSERT_EQ(sratplt(&state_), 0);
        const auto pos = positions(phantom(i));
        EXPECT_EQ(pos.at("Reference Population"), (Rows{"0.85", "1.85", "2.85"}));
        EXPECT_EQ(pos.at(P0), (Rows{"1.15", "2.15", "3.15", "1.15", "2.15", "3.15"}));
        EXPECT_EQ(pos.size(), 2u);
        EXPECT_EQ(dyn("_Popn", i), is_missing(ref_crude) ? "Population1" : "Population");
        EXPECT_EQ(dyn("_DStd", i), "0");
        const Rows r = rows(i);
        const std::string ref_line = ".,.,Reference Population," + std::string(P0) + ",.,.,.,0.1,60";
        EXPECT_EQ(std::count(r.begin(), r.end(), ref_line), is_missing(ref_crude) ? 0 : 1);
        EXPECT_EQ(r[3], "0.85,1,Reference Population," + std::string(P0) + ",30,.,.,.,.");
    }
}

// The printed rate S(v) = v x mult_d only when the multiplier has digits;
// the effect difference is scaled whatever the digits; SMRs and ratios never.
TEST_F(RatePlotTest, MultiplierRules) {
    struct Case {
        int digits;
        double mult;
        const char* rate_point;     // first point of the rate plot
        const char* diff_point;     // effect plot, difference, first stratum
    };
    // Stratum 1: rates 0.0002 and 0.0001 with sizes 10000: difference 0.0001.
    for (RatStratum* s = state_.strata_index; s; s = s->next) s->pop[0].time = s->pop[1].time = 10000;
    const Case cases[] = {{5, 100000, "1.15,1,%s,20,.,.,.,.", "1,10,.,.,.,."},
                          {0, 100000, "1.15,1,%s,0.0002,.,.,.,.", "1,10,.,.,.,."},
                          {0, 1, "1.15,1,%s,0.0002,.,.,.,.", "1,0.0001,.,.,.,."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate_point);
        state_.mult_digits = c.digits;
        state_.mult_d = c.mult;
        const size_t i = output_count();
        ASSERT_EQ(sratplt(&state_), 0);
        char expected[256];
        std::snprintf(expected, sizeof expected, c.rate_point, P0);
        EXPECT_EQ(rows(i)[3], expected);

        state_.effect = state_.plot_effect = kDiff;
        ASSERT_EQ(sratple(&state_), 0);
        EXPECT_EQ(rows(i + 1)[4], c.diff_point);
    }
    state_.effect = state_.plot_effect = kRatio;
    const size_t i = output_count();
    ASSERT_EQ(sratple(&state_), 0);
    EXPECT_EQ(rows(i)[4], "1,2,.,.,.,.") << "a ratio is not scaled";
}

TEST_F(PlotsTest, DistributionPositions) {
    for (const char* v : {"A", "B", "C"}) {
        Stratum s{{v}};
        s.prop[0] = 0.2, s.prop[1] = 0.3, s.ref_prop = 0.5;
        add(s);
    }
    state_.prop_max = 0.5;
    struct Case {
        int method;
        bool reference;
        Rows second;    // the second population's positions
    };
    const Case cases[] = {{kDirect, true, {"1", "2", "3"}}, {kMh, false, {"0.85", "1.85", "2.85"}}};
    for (const Case& c : cases) {
        state_.method = c.method;
        state_.refdata = c.reference ? &reference_handle_ : nullptr;
        const size_t i = output_count();
        ASSERT_EQ(sratpld(&state_), 0);
        const auto pos = positions(phantom(i));
        EXPECT_EQ(pos.at(P0), (Rows{"1.15", "2.15", "3.15"}));
        EXPECT_EQ(pos.at(P1), c.second);
        if (c.reference) {
            EXPECT_EQ(pos.at("Reference Population"), (Rows{"0.85", "1.85", "2.85"}));
        }
        EXPECT_EQ(pos.size(), c.reference ? 3u : 2u);
        const Rows r = rows(i);
        EXPECT_EQ(r[0], "0.1,.," + std::string(P0) + ",0,.");
        EXPECT_EQ(r[1], "3.9,.," + std::string(P0) + ",0.6,.");
        EXPECT_EQ(r[2], ".,.," + std::string(P0) + ",.,.");
        EXPECT_EQ(r[3], "1.15,1," + std::string(P0) + ",0,0.2");
        EXPECT_EQ(r.back(), ".,.," + std::string(c.reference ? "Reference Population" : P1) + ",.,.");
        EXPECT_EQ(dyn("_Mh", i), c.method == kMh ? "1" : "0");
        EXPECT_EQ(dyn("_YLabel", i), "Proportion");
        EXPECT_EQ(graph(i).name, "StrataDistPlot");
        EXPECT_EQ(graph(i).label, "Distribution of Population by Stratum");
    }
}

// SMRs are drawn one per run, each point and each limit bar between break
// rows, unscaled; the axis rows hold the line at 1.
TEST_F(PlotsTest, SmrRows) {
    state_.method = kIndirect;
    state_.npop = 1;
    state_.plot_smr_cl = kClPoisson;
    for (double smr : {0.8, 1.25}) {
        Stratum s{{smr < 1 ? "young" : "old"}};
        s.smr = smr, s.smr_lcl = smr - 0.2, s.smr_ucl = smr + 0.3;
        add(s);
    }
    ASSERT_EQ(sratpls(&state_), 0);
    EXPECT_EQ(rows(), (Rows{"0.1,1,.,.", "2.9,.,.,.", ".,.,.,.",                      //
                            ".,.,.,.", "1,0.8,.,.", ".,.,.,.", "1,.,0.6,1.1", ".,.,.,.",  //
                            ".,.,.,.", "2,1.25,.,.", ".,.,.,.", "2,.,1.05,1.55", ".,.,.,.", ".,.,.,."}));
    EXPECT_EQ(dyn("_XTicks"), "'young''old'");
    EXPECT_EQ(dyn("_Cl"), "1");
    EXPECT_NE(dyn("_ClLabel").find("Poisson"), std::string::npos);
    EXPECT_EQ(graph().name, "StrataSMRPlot");
    EXPECT_EQ(graph().label, "Stratum SMRs");
    EXPECT_EQ(graph().second_label, "Standardized Morbidity Ratios by Stratum");
}

// The effect plot: axis rows at 0 (difference) or 1 (ratio), the kind the
// plot asks for even without STRATA / EFFECT, and the crude effect line.
TEST_F(PlotsTest, EffectRowsAndLabels) {
    Stratum s{{"A"}};
    s.rate[0] = 0.0004, s.rate[1] = 0.0002, s.time[0] = s.time[1] = 10000;
    add(s);
    state_.pop_crude[0] = 0.0006, state_.pop_crude[1] = 0.0003;
    state_.strata_effect = 0;   // no STRATA / EFFECT: only the plot wants effects
    struct Case {
        int stat, kind;
        Rows head;          // axis rows and the point
        const char* crude;  // the crude line's first row
        const char* y_label;  // with the direction: the first population over (or minus) the second
        const char* label;
    };
    const Case cases[] = {
        {kRate, kDiff, {"0.1,0,.,.,.,.", "1.9,0,.,.,.,.", ".,.,.,.,.,.", ".,.,.,.,.,.", "1,20,.,.,.,."},
         ".,.,.,.,0.1,30", "Rate Difference per 100000: region=North - region=South", "Stratum Rate Differences"},
        {kRate, kRatio, {"0.1,1,.,.,.,.", "1.9,1,.,.,.,.", ".,.,.,.,.,.", ".,.,.,.,.,.", "1,2,.,.,.,."},
         ".,.,.,.,0.1,2", "Rate Ratio: region=North / region=South", "Stratum Rate Ratios"},
        {kRisk, kRatio, {"0.1,1,.,.,.,.", "1.9,1,.,.,.,.", ".,.,.,.,.,.", ".,.,.,.,.,.", "1,2,.,.,.,."},
         ".,.,.,.,0.1,2", "Risk Ratio: region=North / region=South", "Stratum Risk Ratios"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        state_.stat = c.stat;
        state_.effect = state_.plot_effect = c.kind;
        const size_t i = output_count();
        ASSERT_EQ(sratple(&state_), 0);
        const Rows r = rows(i);
        ASSERT_EQ(r.size(), 11u);
        EXPECT_EQ(Rows(r.begin(), r.begin() + 5), c.head);
        EXPECT_EQ(r[5], ".,.,.,.,.,.");
        EXPECT_NE(r[6].find("1,.,"), std::string::npos) << "the limit bar of stratum 1: " << r[6];
        EXPECT_EQ(r[8], c.crude);
        EXPECT_EQ(r[9], ".,.,.,.,1.9" + std::string(std::strrchr(c.crude, ',')));
        EXPECT_EQ(dyn("_YLabel", i), c.y_label);
        EXPECT_EQ(dyn("_Ratio", i), c.kind == kRatio ? "1" : "0");
        EXPECT_EQ(graph(i).label, c.label);
        EXPECT_EQ(graph(i).second_label, "Stratum Effects with Crude Effect");
    }
    EXPECT_EQ(state_.strata_effect, 0) << "the stratum effect kind is left as it was";
}

// LEVEL: the tick text quotes each stratum's values (stripped, one blank
// between variables), items written back to back; the axis label names the
// variable or joins several. INDEX: no tick text, the label is message 45.
TEST_F(PlotsTest, TickTextAndAxisLabel) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::vector<std::string>> strata;
        int display;
        const char* ticks;
        const char* label;
    };
    const Case cases[] = {
        {{"agegrp"}, {{"A"}, {"B"}}, kDisplayLevel, "'A''B'", "agegrp"},
        {{"agegrp"}, {{"  <1 "}, {"85+"}}, kDisplayLevel, "'<1''85+'", "agegrp"},
        {{"agegrp", "sex"}, {{"1-4", "F"}, {"1-4", "M"}}, kDisplayLevel, "'1-4 F''1-4 M'", "agegrp * sex"},
        {{"agegrp"}, {{"A"}, {"B"}}, kDisplayIndex, "", "Stratum Index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        state_.strata_index = nullptr;
        set_strata(c.names);
        for (const auto& values : c.strata) add(Stratum{values});
        state_.plot_display = c.display;
        const size_t i = output_count();
        ASSERT_EQ(sratpld(&state_), 0);
        EXPECT_EQ(dyn("_XTicks", i), c.ticks);
        EXPECT_EQ(phantom(i).dynamic("_XTicks") != nullptr, c.display == kDisplayLevel);
        EXPECT_EQ(dyn("_XLabel", i), c.label);
    }
}

// A tick text of exactly 32000 characters is drawn; one longer logs message
// 166, creates nothing and returns 1, for every plot.
TEST_F(PlotsTest, TickTextLimit) {
    state_.npop = 1;
    for (int i = 0; i < 3200; ++i) add(Stratum{{"12345678"}});   // ten characters a stratum
    ASSERT_EQ(sratplt(&state_), 0);
    EXPECT_EQ(dyn("_XTicks").size(), 32000u);
    EXPECT_FALSE(logged(166));

    add(Stratum{{"12345678"}});
    const size_t before = output_count();
    for (int (*routine)(RatState*) : {sratplt, sratpld, sratpls, sratple}) {
        ctx_.messages.clear();
        EXPECT_EQ(routine(&state_), 1);
        EXPECT_TRUE(logged(166));
        EXPECT_EQ(state_.xticks_text, nullptr);
    }
    EXPECT_EQ(output_count(), before) << "no phantom, no graph";

    state_.plot_display = kDisplayIndex;   // numbered strata need no tick text
    EXPECT_EQ(sratplt(&state_), 0);
}

// STRATA=HORIZONTAL picks the "Horiz" graph template of every plot.
TEST_F(PlotsTest, GraphTemplates) {
    Stratum s{{"A"}};
    s.rate[0] = 0.0004, s.rate[1] = 0.0002, s.time[0] = s.time[1] = 1000;
    add(s);
    state_.plot_effect = kRatio;
    struct Case {
        int (*routine)(RatState*);
        const char* name;
    };
    const Case cases[] = {{sratplt, "StrataRatePlot"}, {sratpld, "StrataDistPlot"},
                          {sratpls, "StrataSMRPlot"}, {sratple, "StrataEffectPlot"}};
    for (int axis : {kAxisVertical, kAxisHorizontal}) {
        state_.plot_strata_axis = axis;
        for (const Case& c : cases) {
            const size_t i = output_count();
            ASSERT_EQ(c.routine(&state_), 0);
            ASSERT_EQ(output_count(), i + 1) << "the phantom is not delivered as a table";
            EXPECT_EQ(graph(i).name, c.name);
            EXPECT_EQ(graph(i).template_path,
                      std::string("Varo.Velmora.Graphics.") + c.name + (axis == kAxisHorizontal ? "Horiz" : ""));
            EXPECT_TRUE(graph(i).data.has_value());
            EXPECT_EQ(graph(i).group, std::nullopt);
        }
    }
}
