// Display formats, template layouts and the three renderers on small
// hand-made outputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <variant>
#include <nlohmann/json.hpp>

#include "kiv/render/csv.h"
#include "kiv/render/html.h"
#include "kiv/render/json.h"
#include "kiv/render/layout.h"
#include "kiv/render/listing.h"
#include "kiv/vek/session.h"

using kiv::render::CellFormat;
using kiv::vek::Format;
using kiv::vek::TableOutput;
using kiv::vek::Value;

namespace {

// Builds a NaN whose top sixteen bits are all set and whose bits 40 to 47 hold minus code as one
// byte. For example, code 2 gives byte 0xFE and the pattern 0xFFFFFE0000000000. The formats test
// shows how the codes read back: 2 as ".", 1 as "._", 3 as ".A" and 28 as ".Z".
double special(int code) {
    const uint64_t byte5 = uint8_t(int8_t(-code));
    return std::bit_cast<double>(0xFFFF000000000000ull | (byte5 << 40));
}

// Columns with only a name and the numeric flag set; the other text fields are left empty.
kiv::vek::Column numeric(const char* name) { return {name, "", true, "", ""}; }
kiv::vek::Column character(const char* name) { return {name, "", false, "", ""}; }

// One row of number cells, made by number_value in the given order.
std::vector<Value> numbers(std::initializer_list<double> xs) {
    std::vector<Value> row;
    for (double x : xs) row.push_back(kiv::vek::number_value(x));
    return row;
}

}  // namespace

// The expected texts show each format's rule. Count drops decimals only for whole values, and
// Estimate keeps four decimals but moves to significant digits for small values (0.000123456 gives
// 0.0001235). Proportion shows -1e-8 as 0.0000 with no sign, PValue shows anything below 0.0001,
// zero included, as <.0001, Best switches to exponent form for 123456789, and infinities show as
// missing.
TEST(Formats, DisplayTextOfEachFormat) {
    struct Case {
        double value;
        Format format;
        const char* text;
    };
    const Case cases[] = {
        {12, Format::Count, "12"},
        {12.5, Format::Count, "12.50"},
        {1234567, Format::Count, "1234567"},
        {100000, Format::Integer, "100000"},
        {254.317194, Format::Estimate, "254.3172"},
        {0.0123456, Format::Estimate, "0.0123"},
        {0.000123456, Format::Estimate, "0.0001235"},
        {-0.00000001, Format::Proportion, "0.0000"},
        {0.25, Format::Proportion, "0.2500"},
        {1.959964, Format::Statistic, "1.96"},
        {0.00009, Format::PValue, "<.0001"},
        {0.0, Format::PValue, "<.0001"},
        {0.0345, Format::PValue, "0.0345"},
        {1, Format::PValue, "1.0000"},
        {3, Format::Best, "3"},
        {0.1, Format::Best, "0.1"},
        {123456789, Format::Best, "1.23e+08"},
        {std::numeric_limits<double>::infinity(), Format::Estimate, "."},   // no value to show: missing
        {-std::numeric_limits<double>::infinity(), Format::Statistic, "."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kiv::render::format_value(kiv::vek::number_value(c.value), CellFormat{true, c.format, 8}),
                  c.text)
            << c.value;
}

// Only the bit patterns built by special carry a code; a NaN from arithmetic, of either sign,
// shows as plain ".".
TEST(Formats, MissingValuesKeepTheirCode) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {special(2), "."},
        {special(1), "._"},
        {special(3), ".A"},
        {special(28), ".Z"},
        {std::numeric_limits<double>::quiet_NaN(), "."},   // a computed NaN is ordinary missing
        {-std::numeric_limits<double>::quiet_NaN(), "."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kiv::render::format_value(kiv::vek::number_value(c.value), CellFormat{}), c.text);
}

// Columns are indexed 0 to 10. PopStart and PopEnd name ObservedEvents (2) and UpperCL (7), giving
// the outer span 2 to 7, and RefStart RefPopTime (9) with RefEnd RefCrudeRate (8) still gives 8 to
// 9. The CL span in the inner row starts at Type (5), the column before LowerCL, and ends at
// UpperCL (7).
TEST(Layout, SpansAndHeadingsFollowTheDynamics) {
    TableOutput t;
    t.path = "Varo.Velmora.StrataStats";
    t.label = "Strata Information";
    for (const char* c : {"Method", "StratumIndex", "ObservedEvents", "PopTime", "CrudeRate", "Type", "LowerCL",
                          "UpperCL", "RefCrudeRate", "RefPopTime", "ExpectedEvents"})
        t.columns.push_back(numeric(c));
    t.dynamics = {{"_StrataHeader_", std::string("Rates per 100,000")},
                  {"PopStart", std::string("ObservedEvents")},
                  {"PopEnd", std::string("UpperCL")},
                  {"_SpanCL_", std::string("95% Normal Confidence Limits")},
                  {"RefText", std::string("Reference Population")},
                  // Reversed ends, as INDIRECT sends them.
                  {"RefStart", std::string("RefPopTime")},
                  {"RefEnd", std::string("RefCrudeRate")}};
    auto l = kiv::render::layout_table(t);
    ASSERT_EQ(l.spans.size(), 2u);
    ASSERT_EQ(l.spans[0].size(), 2u);
    EXPECT_EQ(l.spans[0][0].first, 2);
    EXPECT_EQ(l.spans[0][0].last, 7);
    EXPECT_EQ(l.spans[0][0].text, "Rates per 100,000");
    EXPECT_EQ(l.spans[0][1].first, 8);
    EXPECT_EQ(l.spans[0][1].last, 9);
    EXPECT_EQ(l.spans[1].at(0).first, 5) << "the CL type belongs to the limits";
    EXPECT_EQ(l.spans[1].at(0).last, 7);
    EXPECT_EQ(l.headings[2], "Observed Events");
    EXPECT_EQ(l.headings[6], "Lower") << "short heading under the CL span";
    EXPECT_EQ(l.headings[9], "Population-Time");

    // A span end naming an absent column: the span covers the present end.
    t.columns.erase(t.columns.begin() + 9);
    l = kiv::render::layout_table(t);
    EXPECT_EQ(l.spans[0][1].first, 8);
    EXPECT_EQ(l.spans[0][1].last, 8);
    // No text, no span.
    t.dynamics.erase(t.dynamics.begin() + 3);
    EXPECT_EQ(kiv::render::layout_table(t).spans.size(), 1u);
}

// Columns run from RateMult (0) to ProbZ (8). The effect span covers RateDiff (3) through StdErr
// (6), ending one before Z, which _StartTest_ names, and the test span covers Z and ProbZ (7 to
// 8). With no _SpanCL_, the inner row holds only the group name over Rate and CompRate, whose
// headings become the _Pop1_ and _Pop2_ texts.
TEST(Layout, EffectTableSplitsAtTheTestAndNamesPopulations) {
    TableOutput t;
    t.path = "Varo.Velmora.Effect";
    for (const char* c : {"RateMult", "Rate", "CompRate", "RateDiff", "LowerCL", "UpperCL", "StdErr", "Z", "ProbZ"})
        t.columns.push_back(numeric(c));
    t.dynamics = {{"_SpanStat_", std::string("Standardized Rate")}, {"_StatStart_", std::string("Rate")},
                  {"_StatEnd_", std::string("CompRate")},           {"_TestEffect_", std::string("Test")},
                  {"_SpanGroup_", std::string("exposure")},         {"_SpanEffect_", std::string("Rate Difference")},
                  {"_StartTest_", std::string("Z")},                {"_Pop1_", std::string("yes")},
                  {"_Pop2_", std::string("no")}};
    const auto l = kiv::render::layout_table(t);
    ASSERT_EQ(l.spans.size(), 2u);
    ASSERT_EQ(l.spans[0].size(), 3u);
    ASSERT_EQ(l.spans[1].size(), 1u) << "no CL text: the group name alone in the inner row";
    EXPECT_EQ(l.spans[1][0].text, "exposure");
    EXPECT_EQ(l.spans[1][0].first, 1);
    EXPECT_EQ(l.spans[1][0].last, 2);
    EXPECT_EQ(l.spans[0][1].text, "Rate Difference");
    EXPECT_EQ(l.spans[0][1].first, 3);
    EXPECT_EQ(l.spans[0][1].last, 6) << "up to the column before Z";
    EXPECT_EQ(l.spans[0][2].first, 7);
    EXPECT_EQ(l.spans[0][2].last, 8);
    EXPECT_EQ(l.headings[1], "yes");
    EXPECT_EQ(l.headings[2], "no");
}

// Every renderer shows ordinary and special missing values as missing.
TEST(Renderers, MissingValuesInEveryRenderer) {
    // One row holds an ordinary missing, a special missing and a text of six blanks. The listing
    // search starts at the value 12 so that headings cannot match. In JSON the ordinary missing
    // becomes null, the special one keeps its text ".A", and the blank text ends up empty.
    kiv::vek::Session s;
    s.begin_step("VELMORA", 1);
    TableOutput t;
    t.path = "Varo.Velmora.Smr";
    t.name = "Smr";
    t.label = "Standardized Morbidity Ratio";
    t.columns = {numeric("ObservedEvents"), numeric("Smr"), numeric("SmrLcl"), character("Type")};
    auto row = numbers({12, special(2), special(3)});
    row.push_back(kiv::vek::text_value("      "));
    t.rows.push_back(row);
    s.deliver(t);
    s.end_step(0);

    const std::string listing = kiv::render::listing_text(s);
    const std::string data_line = listing.substr(listing.find("12"));
    EXPECT_NE(data_line.find("  .  "), std::string::npos) << listing;
    EXPECT_NE(data_line.find(".A"), std::string::npos) << listing;

    const std::string html = kiv::render::report_html("p.kiv", s);
    EXPECT_NE(html.find("<td class=\"num missing\">.</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"num missing\">.A</td>"), std::string::npos);

    const auto doc = nlohmann::json::parse(kiv::render::results_json("p.kiv", s));
    const auto& r = doc["steps"][0]["outputs"][0]["rows"][0];
    EXPECT_EQ(r["ObservedEvents"], 12);
    EXPECT_TRUE(r["Smr"].is_null());
    EXPECT_EQ(r["SmrLcl"], ".A");
    EXPECT_EQ(r["Type"], "");
}

// Splits the listing into lines, then checks alignment by line lengths. The two data rows and the
// heading line end at the same column, and 1234 in the second row ends where 12 ends in the first.
TEST(Renderers, ListingAlignsHeadingsSpansAndValues) {
    kiv::vek::Session s;
    s.begin_step("VELMORA", 1);
    s.set_by({{"sex", "F"}});
    TableOutput t;
    t.path = "Varo.Velmora.Smr";
    t.label = "Standardized Morbidity Ratio";
    t.columns = {numeric("ObservedEvents"), numeric("Smr"), numeric("SmrLcl"), numeric("SmrUcl")};
    t.dynamics = {{"_SpanCL_", std::string("95% Poisson Confidence Limits")}};
    t.rows.push_back(numbers({12, 1.25, 0.6459, 2.1836}));
    t.rows.push_back(numbers({1234, 0.5, 0.4, 0.61}));
    s.deliver(t);
    s.end_step(0);

    const std::string listing = kiv::render::listing_text(s);
    std::vector<std::string> lines;
    for (size_t i = 0, j; i < listing.size(); i = j + 1) {
        j = listing.find('\n', i);
        lines.push_back(listing.substr(i, j - i));
    }
    auto line_with = [&](const std::string& part) {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return l;
        return std::string();
    };
    EXPECT_NE(line_with("sex=F").find("-----"), std::string::npos) << "BY line across the page";
    // Right-aligned numbers: both rows' last value ends where the heading "Upper" ends.
    const std::string r1 = line_with("2.1836"), r2 = line_with("0.6100"), head = line_with("Upper");
    ASSERT_FALSE(r1.empty());
    ASSERT_FALSE(head.empty()) << listing;
    EXPECT_EQ(r1.size(), r2.size());
    EXPECT_EQ(r1.size(), head.size());
    EXPECT_EQ(line_with("1234").find("1234") + 4, r1.find("12") + 2) << listing;
    // The span text sits over its two columns, with a rule from the first to the last.
    std::string rule;
    // The rule is the last line that starts with a blank and holds only blanks and dashes; the BY
    // line has text beside its dashes and so never qualifies. The rule must begin after the end of
    // the SMR heading and no later than Lower, and it must reach the full width of the heading
    // line. The span text must not start left of it.
    for (const auto& l : lines)
        if (!l.empty() && l[0] == ' ' && l.find_first_not_of(" -") == std::string::npos) rule = l;
    const size_t rule_start = rule.find('-');
    EXPECT_LE(rule_start, head.find("Lower"));
    EXPECT_GT(rule_start, head.find("SMR") + 3);
    EXPECT_EQ(rule.size(), head.size()) << listing;
    const std::string span = line_with("Confidence");
    EXPECT_GE(span.find_first_not_of(' '), rule_start);
}

// Escaping is checked in the table label and in the page title built from the file name. Header
// cells carry scope and class, and the CL span becomes a colgroup header over SmrLcl and SmrUcl.
// The second table holds a label cut after the lead byte of a two-byte UTF-8 sequence and a cell
// with the byte 0xFF, and neither may reach the page as is.
TEST(Renderers, HtmlUsesHeaderCellsAndEscapes) {
    kiv::vek::Session s;
    s.begin_step("VELMORA", 1);
    TableOutput t;
    t.path = "Varo.Velmora.Smr";
    t.label = "SMR <all> & \"more\"";
    t.columns = {numeric("ObservedEvents"), numeric("SmrLcl"), numeric("SmrUcl")};
    t.dynamics = {{"_SpanCL_", std::string("95% Limits")}};
    t.rows.push_back(numbers({1, 2, 3}));
    s.deliver(t);
    kiv::vek::TableOutput bad;
    bad.label = std::string("cut \xC3", 5);   // a value cut inside a UTF-8 character
    bad.columns = {character("Type")};
    bad.rows.push_back({kiv::vek::text_value("\xFF")});
    s.deliver(bad);
    s.end_step(0);
    const std::string html = kiv::render::report_html("a<b>.kiv", s);
    EXPECT_NE(html.find("<th scope=\"col\" class=\"num\">Observed Events</th>"), std::string::npos);
    EXPECT_NE(html.find("<th scope=\"colgroup\" colspan=\"2\">95% Limits</th>"), std::string::npos);
    EXPECT_NE(html.find("SMR &lt;all&gt; &amp; &quot;more&quot;"), std::string::npos);
    EXPECT_NE(html.find("<title>a&lt;b&gt;.kiv</title>"), std::string::npos);
    EXPECT_EQ(html.find("\xFF"), std::string::npos) << "invalid UTF-8 is replaced";
    EXPECT_NE(html.find("cut \xEF\xBF\xBD"), std::string::npos);
    // The JSON writer copes with the same bytes.
    EXPECT_NO_THROW({
        const auto parsed = nlohmann::json::parse(kiv::render::results_json("p", s));
        (void)parsed;
    });
}

// CSV fields and numbers: quoted as RFC 4180 requires, numbers that read back
// as the same double, missing values empty, infinities as data-frame CSV readers read them.
TEST(CsvTables, FieldsAndNumbers) {
    // Fields with a comma, a double quote, a line feed or a carriage return come back quoted, with
    // inner quotes doubled. Plain and empty fields stay as they are, and an invalid byte is
    // replaced by the bytes EF BF BD.
    const std::pair<std::string, std::string> fields[] = {
        {"Northshire", "Northshire"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"", ""},
        {"bad \xFF", "bad \xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : fields) EXPECT_EQ(kiv::render::csv_field(in), out) << in;
    const double inf = std::numeric_limits<double>::infinity();
    // The numbers run from whole values through 1/3 with sixteen digits to 2 to the 53rd, which is
    // written in full; 1e20 and 1e-300 appear in exponent form. The loop checks that each finite
    // text reads back through stod as the same double, while infinities are checked only by their
    // text.
    const std::pair<double, std::string> numbers_[] = {
        {12, "12"}, {-3, "-3"}, {0.1, "0.1"}, {759.4971848195, "759.4971848195"},
        {1.0 / 3, "0.3333333333333333"}, {1e-300, "1e-300"}, {9007199254740992.0, "9007199254740992"},
        {1e20, "1e+20"}, {inf, "Inf"}, {-inf, "-Inf"},
    };
    for (const auto& [x, text] : numbers_) {
        EXPECT_EQ(kiv::render::csv_number(x), text) << x;
        if (std::isfinite(x)) {
            EXPECT_EQ(std::stod(text), x) << text;
        }
    }
}

// One file per table kind per step: the BY values lead, the rows of every
// group follow one another, a formatted column follows its values, and a
// column one group's table lacks is empty in that group's rows.
TEST(CsvTables, OneTidyFilePerTableKindPerStep) {
    // Step 1 delivers StrataStats for two BY groups, the second without Type, and step 2 delivers
    // one Smr table. Files are named by the step's position in the session, not by the number
    // passed to begin_step. Each file starts with the BY names, and agegrp_formatted follows
    // agegrp because that column is marked formatted. The comma in "Normal, 95%" forces quotes,
    // rows end in CRLF, and the second group's rows end with an empty Type field.
    kiv::vek::Session s;
    s.begin_step("VELMORA", 1);
    auto table = [](bool with_type) {
        TableOutput t;
        t.name = "StrataStats";
        t.columns = {numeric("agegrp"), numeric("Rate")};
        t.columns[0].formatted = true;
        if (with_type) t.columns.push_back(character("Type"));
        for (int k = 1; k <= 2; ++k) {
            std::vector<Value> row = numbers({double(k), 0.25 * k});
            row[0].formatted = k == 1 ? "<1" : "1-4";
            if (with_type) row.push_back(kiv::vek::text_value("Normal, 95%"));
            t.rows.push_back(row);
        }
        return t;
    };
    s.set_by({{"year", "2019"}, {"sex", "F"}});
    s.deliver(table(true));
    s.set_by({{"year", "2020"}, {"sex", "F"}});
    s.deliver(table(false));
    s.end_step(0);
    s.begin_step("VELMORA", 9);
    TableOutput plain;
    plain.name = "Smr";
    plain.columns = {numeric("Smr")};
    plain.rows.push_back(numbers({1.5}));
    s.deliver(plain);
    s.end_step(0);

    const auto files = kiv::render::csv_tables(s);
    std::map<std::string, std::string> by_name;
    for (const auto& f : files) by_name[f.name] = f.content;
    ASSERT_EQ(by_name.count("tables/step1-StrataStats.csv"), 1u);
    EXPECT_EQ(by_name["tables/step1-StrataStats.csv"],
              "year,sex,agegrp,agegrp_formatted,Rate,Type\r\n"
              "2019,F,1,<1,0.25,\"Normal, 95%\"\r\n"
              "2019,F,2,1-4,0.5,\"Normal, 95%\"\r\n"
              "2020,F,1,<1,0.25,\r\n"
              "2020,F,2,1-4,0.5,\r\n");
    EXPECT_EQ(by_name["tables/step2-Smr.csv"], "Smr\r\n1.5\r\n");
}

// Plot files are named by step, plot kind and BY values, safe as file names
// whatever the values hold, and never twice the same (a BY group that comes
// again with NOTSORTED, values that differ only in unsafe characters).
TEST(PlotFiles, NamedByStepKindAndByValues) {
    // The helper delivers a graph carrying only its name and returns the file name the session
    // gives it. The kind comes from the plot name, and BY pairs follow as name=value, with slash
    // and blank turned into underscores. A name already used gains -2, a value of ".." gains a
    // leading underscore, and a 300-character value is cut to 40.
    kiv::vek::Session s;
    auto plot = [&s](const char* name) {
        kiv::vek::GraphOutput g;
        g.name = name;
        s.deliver(g);
        return std::get<kiv::vek::GraphOutput>(s.current_step()->outputs.back()).file;
    };
    s.begin_step("VELMORA", 1);
    EXPECT_EQ(plot("StrataRatePlot"), "plots/step1-rate.svg");
    s.set_by({{"year", "2020"}, {"region", "North/East side"}});
    EXPECT_EQ(plot("StrataSMRPlot"), "plots/step1-smr-year=2020-region=North_East_side.svg");
    EXPECT_EQ(plot("StrataEffectPlot"), "plots/step1-effect-year=2020-region=North_East_side.svg");
    // North East side differs from North/East side only in an unsafe character, so both clean to
    // the same text and the later file takes the -2 suffix.
    s.set_by({{"year", "2020"}, {"region", "North East side"}});
    EXPECT_EQ(plot("StrataSMRPlot"), "plots/step1-smr-year=2020-region=North_East_side-2.svg");
    s.set_by({{"area", ".."}});
    EXPECT_EQ(plot("StrataDistPlot"), "plots/step1-dist-area=_...svg");
    s.set_by({{"area", std::string(300, 'x')}});
    EXPECT_EQ(plot("StrataRiskPlot"), "plots/step1-risk-area=" + std::string(40, 'x') + ".svg");
    s.end_step(0);
    s.begin_step("VELMORA", 9);
    // Suffixes start fresh in step 2, which is numbered by position even though begin_step got 9.
    EXPECT_EQ(plot("StrataRatePlot"), "plots/step2-rate.svg");
    s.end_step(0);
}

// report.html for any screen: a table of contents whose links reach every
// step, BY group and summary, with the exit status in words; the title out of
// the table's scrolling box; Method and Rate Multiplier said once under the
// title when every row has the same, with the spanned headings moved with the
// columns shown, and kept as columns when the rows differ; a text column
// empty in every row left out.
TEST(Renderers, HtmlContentsAndConstantColumns) {
    kiv::vek::Session s;
    s.begin_step("VELMORA", 3);
    auto strata = [](bool same_method) {
        TableOutput t;
        t.path = "Varo.Velmora.StrataStats";
        t.label = "Strata Information";
        t.columns = {character("Method"), numeric("RateMult"), numeric("StratumIndex"), numeric("ObservedEvents"),
                     numeric("CrudeRate"), numeric("LowerCL"), numeric("UpperCL")};
        t.dynamics = {{"_StrataHeader_", std::string("Rates per 100,000")},
                      {"PopStart", std::string("ObservedEvents")},
                      {"PopEnd", std::string("UpperCL")},
                      {"_SpanCL_", std::string("95% Limits")}};
        for (int k = 1; k <= 2; ++k) {
            std::vector<Value> row = {kiv::vek::text_value(same_method || k == 1 ? "Direct" : "Indirect")};
            for (Value v : numbers({100000, double(k), 10.0 * k, 5.5 * k, 4.0 * k, 7.0 * k})) row.push_back(v);
            t.rows.push_back(row);
        }
        return t;
    };
    s.set_by({{"year", "2019"}});
    TableOutput with_empty = strata(true);
    // An all-empty Population column is put in at index 2 of the first group's table; since it is
    // empty in every row, it must not show as a heading.
    with_empty.columns.insert(with_empty.columns.begin() + 2, character("Population"));
    for (auto& row : with_empty.rows) row.insert(row.begin() + 2, kiv::vek::text_value(""));
    s.deliver(with_empty);
    s.set_by({{"year", "2020"}});
    s.deliver(strata(false));
    s.add_message(908, 1, "ERROR", "Something failed.");
    s.end_step(1008);
    s.begin_step("VELMORA", 12);
    s.end_step(0);
    const std::string html = kiv::render::report_html("p.kiv", s);

    // Contents: every link has its target.
    const size_t nav = html.find("<nav class=\"toc\"");
    ASSERT_NE(nav, std::string::npos);
    const std::string toc = html.substr(nav, html.find("</nav>") - nav);
    for (const char* link : {"#step-1\">PROC VELMORA (line 3)", "#step-1-by-1\">year=2019", "#step-1-by-2\">year=2020",
                             "#step-2\">PROC VELMORA (line 12)", "stopped: data error", "completed"})
        EXPECT_NE(toc.find(link), std::string::npos) << link << "\n" << toc;
    // Each href in the contents is cut out after its seven-character prefix href="# up to the
    // closing quote, and the page must hold an element with that id.
    for (size_t at = toc.find("href=\"#"); at != std::string::npos; at = toc.find("href=\"#", at + 1)) {
        const std::string id = toc.substr(at + 7, toc.find('"', at + 7) - at - 7);
        EXPECT_NE(html.find("id=\"" + id + "\""), std::string::npos) << id;
    }
    EXPECT_LT(nav, html.find("<section class=\"step\""));

    // The first group: constant Method and multiplier under the title, spans moved left by two.
    const size_t first = html.find("id=\"step-1-by-1\"");
    const std::string one = html.substr(first, html.find("id=\"step-1-by-2\"") - first);
    EXPECT_NE(one.find("<div class=\"table-title\" id=\"table-1\">Strata Information<span class=\"constant\">"
                       "Method: Direct \xC2\xB7 Rate Multiplier: 100000</span></div>"),
              std::string::npos)
        << one;
    EXPECT_NE(one.find("<table aria-labelledby=\"table-1\">"), std::string::npos);
    EXPECT_EQ(one.find(">Direct</td>"), std::string::npos);
    EXPECT_EQ(one.find(">Population</th>"), std::string::npos);
    // With Method and RateMult moved under the title and Population dropped, StratumIndex is the
    // first column shown. It gets one empty cell in the span row, and the rate span covers the
    // four columns from ObservedEvents to UpperCL.
    EXPECT_NE(one.find("<tr class=\"span\"><td colspan=\"1\"></td><th scope=\"colgroup\" colspan=\"4\">"
                       "Rates per 100,000</th></tr>"),
              std::string::npos)
        << one;
    EXPECT_NE(one.find("<tr><td class=\"num\">1</td><td class=\"num\">10</td>"), std::string::npos) << one;
    // The second: the methods differ, so Method stays a column; the multiplier still goes.
    const std::string two = html.substr(html.find("id=\"step-1-by-2\""));
    EXPECT_NE(two.find("<span class=\"constant\">Rate Multiplier: 100000</span>"), std::string::npos) << two;
    EXPECT_NE(two.find("<td>Indirect</td>"), std::string::npos);
    EXPECT_NE(two.find("<th scope=\"colgroup\" colspan=\"4\">Rates per 100,000</th>"), std::string::npos);
    // The exit code in words in the step heading too.
    EXPECT_NE(html.find("exit code 1008 (stopped: data error)"), std::string::npos);
}
