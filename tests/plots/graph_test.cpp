// The graph templates' drawing: tick texts read back, what the SVG draws from
// the phantom rows, and layouts whose texts neither overlap nor leave the
// canvas, for every plot in both orientations, with realistic and with
// crowded strata axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kiv/render/forest.h"
#include "kiv/render/graph.h"
#include "tests/plots/plots_fixture.h"

namespace {

using kiv::render::GraphText;
using plottest::Stratum;

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Two text boxes (rectangles at any angle) overlap unless one of their edge
// directions separates them (separating axis test), with half a pixel to spare.
bool overlap(const GraphText& a, const GraphText& b) {
    const auto p = kiv::render::text_corners(a), q = kiv::render::text_corners(b);
    for (const auto* box : {&p, &q})
        for (int e = 0; e < 2; ++e) {
            const double ax = (*box)[e + 1].first - (*box)[e].first, ay = (*box)[e + 1].second - (*box)[e].second;
            const double len = std::hypot(ax, ay);
            if (len == 0) continue;
            auto project = [&](const std::vector<std::pair<double, double>>& pts) {
                double lo = 1e300, hi = -1e300;
                for (auto [x, y] : pts) {
                    const double t = (x * ax + y * ay) / len;
                    lo = std::min(lo, t), hi = std::max(hi, t);
                }
                return std::pair{lo, hi};
            };
            const auto [p0, p1] = project(p);
            const auto [q0, q1] = project(q);
            if (p1 <= q0 + 0.5 || q1 <= p0 + 0.5) return false;
        }
    return true;
}

void expect_readable_layout(const kiv::vek::GraphOutput& g) {
    const auto geo = kiv::render::graph_geometry(g);
    ASSERT_GT(geo.texts.size(), 3u);
    for (const GraphText& t : geo.texts)
        for (auto [x, y] : kiv::render::text_corners(t)) {
            EXPECT_GE(x, -0.5) << t.text;
            EXPECT_LE(x, geo.width + 0.5) << t.text;
            EXPECT_GE(y, -0.5) << t.text;
            EXPECT_LE(y, geo.height + 0.5) << t.text;
        }
    for (size_t i = 0; i < geo.texts.size(); ++i)
        for (size_t j = i + 1; j < geo.texts.size(); ++j)
            EXPECT_FALSE(overlap(geo.texts[i], geo.texts[j]))
                << "'" << geo.texts[i].text << "' and '" << geo.texts[j].text << "'";
}

}  // namespace

TEST(GraphTicks, SplitTickText) {
    struct Case {
        const char* text;
        std::vector<std::string> ticks;
    };
    const Case cases[] = {
        {"'A''B'", {"A", "B"}},
        {"'<1''1-4''85+'", {"<1", "1-4", "85+"}},
        {"'1-4 F''1-4 M'", {"1-4 F", "1-4 M"}},
        {"'O'Neil''X'", {"O'Neil", "X"}},
        {"'''B'", {"", "B"}},
        {"'A'  ", {"A"}},
        {"", {}},
        {"A''B'", {}},
        {"'A''B", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(kiv::render::split_ticks(c.text), c.ticks) << c.text;
}

class GraphTest : public PlotsTest {
protected:
    // Eleven age groups with the rates of a real mortality table.
    void age_groups() {
        const char* ages[] = {"<1", "1-4", "5-14", "15-24", "25-34", "35-44", "45-54", "55-64", "65-74", "75-84", "85+"};
        const double rates[] = {0.0072, 0.0004, 0.0001, 0.0008, 0.0011, 0.0019, 0.0041, 0.0087, 0.019, 0.046, 0.14};
        for (int i = 0; i < 11; ++i) add(stratum(ages[i], rates[i]));
        state_.limits_min = 0.00005;
        state_.limits_max = 0.16;
        state_.pop_crude[0] = 0.009, state_.pop_crude[1] = 0.007, state_.ref_crude = 0.008;
        state_.prop_max = 0.18;
    }
    static Stratum stratum(const std::string& value, double rate, const std::string& second = "") {
        Stratum s{{value}};
        if (!second.empty()) s.values.push_back(second);
        for (int j = 0; j < 2; ++j) {
            s.rate[j] = rate * (j ? 1.15 : 1), s.time[j] = 20000;
            s.lcl[j] = s.rate[j] * 0.8, s.ucl[j] = s.rate[j] * 1.25, s.prop[j] = 0.05 + 0.01 * j;
        }
        s.ref_rate = rate * 1.05, s.ref_prop = 0.09;
        s.smr = 0.9 + rate, s.smr_lcl = 0.7, s.smr_ucl = 1.3;
        return s;
    }
    void all_plots() {
        state_.plot_effect = state_.effect = kRatio;
        ASSERT_EQ(sratplt(&state_), 0);
        ASSERT_EQ(sratpld(&state_), 0);
        ASSERT_EQ(sratpls(&state_), 0);
        ASSERT_EQ(sratple(&state_), 0);
    }
};

// The rate plot of three strata: a point per stratum and population, a limit
// bar each, one dashed crude line (the second population has none), tick
// labels from the tick text, the axis labels and the legend.
TEST_F(GraphTest, RatePlotDrawsItsRows) {
    for (const char* v : {"A", "B", "C"}) add(stratum(v, 0.001));
    state_.limits_min = 0.0005, state_.limits_max = 0.0015;
    state_.pop_crude[0] = 0.001;
    ASSERT_EQ(sratplt(&state_), 0);
    const std::string svg = kiv::render::graph_svg(graph());
    EXPECT_EQ(count(svg, "<circle"), 6u + 2u) << "six points and two legend marks";
    EXPECT_EQ(count(svg, "stroke-dasharray=\"7 4\""), 1u);
    for (const char* text : {">A</text>", ">B</text>", ">C</text>", ">agegrp</text>", ">Rate per 100000</text>",
                             "Study Population (region=North)</text>", "Normal Confidence Limits</text>",
                             ">Crude rate</text>", ">Stratum Rates with Crude Rates</text>"})
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    EXPECT_EQ(svg.find("NaN"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
}

// A graph whose phantom is missing, or whose template the host does not
// know, is still a valid SVG frame with its label.
TEST_F(GraphTest, GraphWithoutDataIsAFrame) {
    kiv::vek::GraphOutput g;
    g.name = "StrataRatePlot";
    g.label = "Stratum Rates";
    g.template_path = "Varo.Velmora.Graphics.StrataRatePlot";
    const std::string svg = kiv::render::graph_svg(g);
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(svg.find("Stratum Rates"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

// No limits at all and missing rates: nothing is drawn for them, the axis
// still has a sensible range, and no text is NaN.
TEST_F(GraphTest, MissingValuesDrawNothing) {
    add(Stratum{{"A"}});
    add(Stratum{{"B"}});
    state_.limits_min = 1.7976931348623157e308;   // never widened: no rate at all
    state_.limits_max = 0;
    ASSERT_EQ(sratplt(&state_), 0);
    const std::string svg = kiv::render::graph_svg(graph());
    EXPECT_EQ(count(svg, "<circle"), 0u);
    EXPECT_EQ(svg.find("NaN"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    expect_readable_layout(graph());
}

TEST_F(GraphTest, AgeGroupsLayoutsAreReadable) {
    age_groups();
    for (int axis : {kAxisVertical, kAxisHorizontal}) {
        state_.plot_strata_axis = axis;
        all_plots();
    }
    ASSERT_EQ(output_count(), 8u);
    for (size_t i = 0; i < output_count(); ++i) {
        SCOPED_TRACE(graph(i).template_path);
        expect_readable_layout(graph(i));
    }
}

// Many strata of two variables with long values, and long population labels:
// ticks are cut, turned or thinned, the legend wraps, nothing collides.
TEST_F(GraphTest, CrowdedLayoutsAreReadable) {
    set_strata({"district", "sex"});
    set_text(state_.pop_label[kPopFirst], "Study Population (district group=Northern coastal municipalities)");
    set_text(state_.pop_label[kPopSecond], "Study Population (district group=Southern inland municipalities)");
    state_.label[kLabelPopulation].len = state_.label[kLabelDistPopulation].len = state_.pop_label[kPopFirst].len;
    for (int i = 0; i < 40; ++i)
        add(stratum("District number " + std::to_string(i + 1), 0.001 * (1 + i % 7), i % 2 ? "M" : "F"));
    state_.limits_min = 0.0008, state_.limits_max = 0.009;
    state_.prop_max = 0.06;
    for (int display : {kDisplayLevel, kDisplayIndex})
        for (int axis : {kAxisVertical, kAxisHorizontal}) {
            state_.plot_display = display;
            state_.plot_strata_axis = axis;
            all_plots();
        }
    ASSERT_EQ(output_count(), 16u);
    for (size_t i = 0; i < output_count(); ++i) {
        SCOPED_TRACE(graph(i).template_path + " " + std::to_string(i));
        expect_readable_layout(graph(i));
    }
}

// Ratios on a log axis: the effect plot of a rate ratio and the SMR plot, in
// both orientations, over a narrow range and over one as wide as a crude
// ratio far from the stratum ratios. The value labels sit at readable values
// where log(value) puts them, 1 is always labelled, the adjusted effect is
// drawn beside the crude one and said in the legend and the description, and
// nothing overlaps or leaves the canvas.
TEST_F(GraphTest, RatiosOnALogAxisWithTheAdjustedEffect) {
    age_groups();
    for (double crude : {0.0, 1.65}) {
        state_.pop_crude[0] = crude > 0 ? 0.009 * crude : 0.009;
        state_.pop_crude[1] = 0.009;
        for (int axis : {kAxisVertical, kAxisHorizontal}) {
            state_.plot_strata_axis = axis;
            state_.plot_effect = state_.effect = kRatio;
            ASSERT_EQ(sratple(&state_), 0);
            ASSERT_EQ(sratpls(&state_), 0);
        }
    }
    ASSERT_EQ(output_count(), 8u);
    for (size_t i = 0; i < output_count(); ++i) {
        kiv::vek::GraphOutput g = graph(i);
        const bool effect = g.name == "StrataEffectPlot";
        SCOPED_TRACE(g.name + " " + std::to_string(i));
        if (effect) g.adjusted = kiv::vek::AdjustedEffect{"Adjusted rate ratio", 0.88, 0.864, 0.896};
        expect_readable_layout(g);
        const std::string svg = kiv::render::graph_svg(g);
        EXPECT_NE(svg.find("(log scale)</text>"), std::string::npos);
        EXPECT_NE(svg.find("<desc>"), std::string::npos);
        if (effect) {
            EXPECT_NE(svg.find(">Adjusted rate ratio</text>"), std::string::npos);
            EXPECT_NE(svg.find("solid line: Adjusted rate ratio 0.88 (0.864 to 0.896)"), std::string::npos);
            EXPECT_EQ(count(svg, "stroke=\"#2a7a3b\" stroke-width=\"2\""), 2u) << "the line and its legend";
        }
        // The value labels: numbers at readable values, placed by their logarithm.
        std::vector<std::pair<double, double>> ticks;   // value, position along the axis
        const auto geo = kiv::render::graph_geometry(g);
        for (const GraphText& t : geo.texts) {
            if (t.size != 11 || t.text.empty() || t.text.find_first_not_of("0123456789.") != std::string::npos)
                continue;
            ticks.emplace_back(std::stod(t.text), t.anchor == 'm' ? t.x : t.y);
        }
        ASSERT_GE(ticks.size(), 3u);
        bool one = false;
        for (auto [v, at] : ticks) {
            one = one || v == 1;
            const double m = v / std::pow(10.0, std::floor(std::log10(v) + 1e-9));
            EXPECT_NEAR(m * 10, std::round(m * 10), 1e-6) << v << " is not a readable value";
        }
        EXPECT_TRUE(one) << "the reference value 1 is labelled";
        const auto [v0, p0] = ticks.front();
        const auto [v1, p1] = ticks.back();
        for (auto [v, at] : ticks)
            EXPECT_NEAR(at, p0 + (p1 - p0) * std::log(v / v0) / std::log(v1 / v0), 1.0) << v;
    }
}

// The forest plot of the summary across BY groups: one mark per row, a log
// axis with ticks at readable values for ratios over a narrow and a wide
// range, a linear axis for rates, and a readable layout with many groups and
// long labels.
TEST(ForestPlot, MarksTicksAndLayout) {
    using kiv::vek::Column;
    using kiv::vek::Value;
    kiv::vek::TableOutput t;
    t.name = "BySummary";
    for (const char* n : {"county", "Population", "Table", "Statistic"}) {
        Column c;
        c.name = n;
        c.numeric = false;
        t.columns.push_back(c);
    }
    for (const char* n : {"Estimate", "LowerCL", "UpperCL"}) {
        Column c;
        c.name = n;
        t.columns.push_back(c);
    }
    auto text = [](const std::string& s) {
        Value v;
        v.kind = Value::Kind::Text;
        v.text = s;
        return v;
    };
    auto add = [&](const std::string& by, const std::string& pop, const std::string& stat, double e, double l,
                   double u) {
        t.rows.push_back({text(by), text(pop), text("T"), text(stat), kiv::vek::number_value(e),
                          kiv::vek::number_value(l), kiv::vek::number_value(u)});
    };
    for (int i = 0; i < 50; ++i)
        add("A county with a rather long name number " + std::to_string(i), "Northshire", "Standardized",
            700 + 7 * i, 650 + 7 * i, 760 + 7 * i);
    for (int i = 0; i < 5; ++i) add("c" + std::to_string(i), "", "RateRatio", 0.88 + 0.005 * i, 0.86, 0.9 + 0.01 * i);
    for (int i = 0; i < 5; ++i) add("c" + std::to_string(i), "", "SMR", 0.3 * (i + 1), 0.2 * (i + 1), 1.6 * (i + 1));

    kiv::vek::GraphOutput g;
    g.name = "BySummaryPlot";
    g.template_path = kiv::render::kForestTemplate;
    g.label = "Summary across BY groups";
    g.data = t;
    const auto d = kiv::render::forest_drawing(g);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->marks, 60);
    EXPECT_EQ(count(kiv::render::graph_svg(g), "class=\"mark\""), 60u);
    expect_readable_layout(g);

    // The tick labels of each panel, in order.
    std::vector<std::vector<std::string>> panels;
    for (const GraphText& t : d->geometry.texts) {
        if (t.text.find("Standardized") == 0 || t.text.find("RateRatio") == 0 || t.text.find("SMR") == 0)
            panels.emplace_back();
        else if (!panels.empty() && t.anchor == 'm' && t.text.find_first_not_of("0123456789.") == std::string::npos)
            panels.back().push_back(t.text);
    }
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(panels[0], (std::vector<std::string>{"700", "800", "900", "1000", "1100"}));
    EXPECT_EQ(panels[1], (std::vector<std::string>{"0.9", "0.95", "1"}));   // narrow: half steps, reference 1 included
    EXPECT_EQ(panels[2], (std::vector<std::string>{"0.2", "0.5", "1", "2", "5"}));  // wide: 1-2-5
    EXPECT_NE(kiv::render::graph_svg(g).find("class=\"reference\""), std::string::npos);
}

// The forest plot's reference lines come from the summary's Reference
// column: one line over a panel whose rows share the value (the reference
// crude rate of INDIRECT's ISR), a mark at each row where they differ, none
// where the rows have none; the panel's heading says where.
TEST(ForestPlot, ReferenceLinesFromTheTable) {
    using kiv::vek::Value;
    kiv::vek::TableOutput t;
    for (const char* n : {"year", "Population", "Table", "Statistic", "Estimate", "LowerCL", "UpperCL", "Reference"}) {
        kiv::vek::Column c;
        c.name = n;
        c.numeric = t.columns.size() >= 4;   // Estimate and after
        t.columns.push_back(c);
    }
    auto add = [&](const std::string& year, const std::string& stat, double e, double ref) {
        t.rows.push_back({kiv::vek::text_value(year), kiv::vek::text_value(""), kiv::vek::text_value("T"),
                          kiv::vek::text_value(stat), kiv::vek::number_value(e), kiv::vek::number_value(e * 0.9),
                          kiv::vek::number_value(e * 1.1), kiv::vek::number_value(ref)});
    };
    const double missing = std::nan("");
    for (int y = 0; y < 3; ++y) add(std::to_string(2020 + y), "ISR", 760 + 40 * y, 801.672);
    for (int y = 0; y < 3; ++y) add(std::to_string(2020 + y), "Standardized", 700 + 50 * y, missing);
    for (int y = 0; y < 3; ++y) add(std::to_string(2020 + y), "Other", 300 + 50 * y, 320 + 10 * y);
    kiv::vek::GraphOutput g;
    g.name = "BySummaryPlot";
    g.template_path = kiv::render::kForestTemplate;
    g.label = "Summary across BY groups";
    g.data = t;
    const std::string svg = kiv::render::graph_svg(g);
    EXPECT_EQ(count(svg, "class=\"reference\""), 1u + 3u);
    EXPECT_NE(svg.find(">ISR, dashed line at 801.672</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">Standardized</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Other, reference marks per row</text>"), std::string::npos);
    expect_readable_layout(g);
}
