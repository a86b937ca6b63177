// The shipped examples as a new user sees them: value labels and variable
// labels in the tables and plots of the direct example, and the direction of
// every effect of the Mantel-Haenszel example.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/run_helpers.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Example {
    clitest::Run run;
    json step;
    std::string listing, html;
    fs::path out;

    std::vector<json> outputs(const std::string& name) const {
        std::vector<json> found;
        for (const json& o : step.at("outputs"))
            if (o.value("name", "") == name) found.push_back(o);
        return found;
    }
    std::string svg(const json& graph) const { return clitest::read_file(out / graph.at("file").get<std::string>()); }
};

// Runs a copy of the example program beside the shipped data.
Example run_example(const std::string& name) {
    Example e;
    const fs::path dir = clitest::temp_dir();
    for (const char* f :
         {"mortality.csv", "mortality.schema.json", "us2000std.csv", "us2000std.schema.json", "national.csv"})
        fs::copy_file(fs::path(KIV_EXAMPLES_DIR) / f, dir / f);
    e.run = clitest::run_kiv(clitest::read_file(fs::path(KIV_EXAMPLES_DIR) / name), "", dir);
    e.out = dir / "out";
    e.step = json::parse(clitest::read_file(e.out / "results.json")).at("steps").at(0);
    e.listing = clitest::read_file(e.out / "listing.txt");
    e.html = clitest::read_file(e.out / "report.html");
    return e;
}

}  // namespace

TEST(DirectExample, TablesShowAgeGroupLabelsAndPlotsTheVariableLabel) {
    const Example e = run_example("direct.kiv");
    ASSERT_EQ(e.run.status, 0) << e.run.log;
    const std::vector<json> stats = e.outputs("StrataStats");
    ASSERT_EQ(stats.size(), 2u);  // one per year
    const json& t = stats[0];
    // The column keeps the variable's name, headed by its label.
    json column;
    for (const json& c : t.at("columns"))
        if (c.at("name") == "agegrp") column = c;
    EXPECT_EQ(column.value("label", ""), "Age group (years)");
    EXPECT_EQ(column.value("formatted", ""), "agegrp_formatted");
    // Codes 1..11 stored, labels beside them.
    const json& rows = t.at("rows");
    ASSERT_EQ(rows.size(), 22u);
    EXPECT_EQ(rows[0].at("agegrp"), 1);
    EXPECT_EQ(rows[0].at("agegrp_formatted"), "<1");
    EXPECT_EQ(rows[10].at("agegrp"), 11);
    EXPECT_EQ(rows[10].at("agegrp_formatted"), "85+");
    EXPECT_EQ(rows[1].at("agegrp_formatted"), "1-4");
    // The stratum effect table too.
    const std::vector<json> effects = e.outputs("StrataEffect");
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(effects[0].at("rows").at(10).at("agegrp_formatted"), "85+");

    // Listing and HTML show the labels, not the codes, under the label heading.
    for (const std::string* text : {&e.listing, &e.html}) {
        EXPECT_NE(text->find("85+"), std::string::npos);
        EXPECT_NE(text->find("15-24"), std::string::npos);
    }
    EXPECT_NE(e.listing.find("Northshire        1  <1 "), std::string::npos) << e.listing.substr(0, 4000);
    EXPECT_NE(e.html.find("<td>85+</td>"), std::string::npos);
    EXPECT_NE(e.html.find(">Age group (years)</th>"), std::string::npos);

    // Every plot titles its strata axis with the variable label.
    size_t graphs = 0;
    for (const json& o : e.step.at("outputs")) {
        if (o.value("kind", "") != "graph" || o["group"] == "summary") continue;   // not a strata plot
        ++graphs;
        EXPECT_NE(e.svg(o).find(">Age group (years)</text>"), std::string::npos) << o.at("name");
    }
    EXPECT_EQ(graphs, 6u);
}

TEST(MhExample, EffectsStateTheirDirection) {
    const Example e = run_example("mh.kiv");
    ASSERT_EQ(e.run.status, 0) << e.run.log;
    const std::string direction = "Rate Ratio: region=Northshire / region=Southvale";
    // Population order (INTERNAL: Northshire before Southvale) decides the ratio.
    for (const char* name : {"Effect", "StrataEffect"}) {
        const std::vector<json> tables = e.outputs(name);
        ASSERT_EQ(tables.size(), 2u) << name;
        EXPECT_EQ(tables[0].value("direction", ""), direction) << name;
    }
    const json effect = e.outputs("Effect")[0];
    EXPECT_LT(effect.at("rows").at(0).at("RateRatio").get<double>(), 1.0);
    EXPECT_NE(e.listing.find(direction), std::string::npos);
    EXPECT_NE(e.html.find("<span class=\"subtitle\">" + direction + "</span>"), std::string::npos);

    // The effect plot's value axis says it.
    const std::vector<json> plots = e.outputs("StrataEffectPlot");
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_NE(e.svg(plots[0]).find(direction), std::string::npos);

    // EXPOSED= names the population of the attributable fractions; they
    // follow from the ratio of that population to the other.
    const std::vector<json> af = e.outputs("AttrFraction");
    ASSERT_EQ(af.size(), 2u);
    const std::string af_header = "Exposed population: Southvale (Rate Ratio: region=Southvale / region=Northshire)";
    bool found = false;
    for (const auto& [name, value] : af[0].at("dynamics").items())
        found = found || (value.is_string() && value.get<std::string>() == af_header);
    EXPECT_TRUE(found) << af[0].at("dynamics").dump();
    EXPECT_NE(e.listing.find(af_header), std::string::npos);
}

// ORDER=DATA puts the population met first over the other.
TEST(MhExample, OrderSetsTheDirection) {
    const fs::path dir = clitest::temp_dir();
    clitest::write_file(dir / "smoke.csv",
                        "smoker,agegrp,deaths,pyears\n"
                        "yes,1,20,1000\nyes,2,40,1000\nno,1,10,1000\nno,2,25,1000\n");
    const std::string program =
        "proc velmora data=smoke method=mh(af) effect=ratio;\n"
        "   population group(order=ORDER exposed='yes')=smoker event=deaths total=pyears;\n"
        "   strata agegrp;\n"
        "run;\n";
    struct Case {
        const char* order;
        const char* direction;
    } cases[] = {
        {"internal", "Rate Ratio: smoker=no / smoker=yes"},
        {"data", "Rate Ratio: smoker=yes / smoker=no"},
    };
    for (const Case& c : cases) {
        std::string p = program;
        p.replace(p.find("ORDER"), 5, c.order);
        const clitest::Run r = clitest::run_kiv(p, "--no-graphics", dir);
        ASSERT_EQ(r.status, 0) << r.log;
        const json step = json::parse(clitest::read_file(dir / "out" / "results.json")).at("steps").at(0);
        for (const json& o : step.at("outputs"))
            if (o.value("name", "") == "Effect") {
                EXPECT_EQ(o.value("direction", ""), c.direction) << c.order;
                const double ratio = o.at("rows").at(0).at("RateRatio");
                EXPECT_EQ(ratio > 1, std::string(c.order) == "data") << c.order;
            }
    }
}

// The tables of every shipped example as CSV: Python's csv module reads each
// file back and finds results.json's headers and values, cell by cell.
TEST(Examples, TablesAsCsvMatchResultsJson) {
    for (const char* name : {"direct.kiv", "indirect.kiv", "mh.kiv"}) {
        const Example e = run_example(name);
        ASSERT_EQ(e.run.status, 0) << name << "\n" << e.run.log;
        const std::string cmd = "python3 " + (fs::path(KIV_TESTS_DIR) / "cli" / "csv_matches_json.py").string() +
                                " " + e.out.string() + " >" + (e.out.parent_path() / "check.txt").string() + " 2>&1";
        const int rc = std::system(cmd.c_str());
        EXPECT_EQ(rc, 0) << name << "\n" << clitest::read_file(e.out.parent_path() / "check.txt");
        if (std::string(name) != "direct.kiv") continue;
        // The BY variable leads; a formatted variable keeps its code, its label beside it.
        const std::string stats = clitest::read_file(e.out / "tables" / "step1-StrataStats.csv");
        EXPECT_EQ(stats.rfind("year,", 0), 0u) << stats.substr(0, 200);
        EXPECT_NE(stats.find(",agegrp,agegrp_formatted,"), std::string::npos) << stats.substr(0, 200);
        EXPECT_NE(stats.find("\r\n2019,Direct,100000,Northshire,1,1,<1,"), std::string::npos) << stats.substr(0, 400);
    }
}

// The effect plots of the Mantel-Haenszel example: one file per year named by
// it, each drawing the year's adjusted ratio from its effect table beside the
// crude one, on a log axis.
TEST(MhExample, EffectPlotsDrawTheAdjustedRatio) {
    const Example e = run_example("mh.kiv");
    ASSERT_EQ(e.run.status, 0) << e.run.log;
    const std::vector<json> plots = e.outputs("StrataEffectPlot");
    const std::vector<json> effects = e.outputs("Effect");
    ASSERT_EQ(plots.size(), 2u);
    ASSERT_EQ(effects.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string year = effects[i].at("by").at("year");
        EXPECT_EQ(plots[i].at("file"), "plots/step1-effect-year=" + year + ".svg");
        const std::string svg = e.svg(plots[i]);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%g", effects[i].at("rows").at(0).at("RateRatio").get<double>());
        EXPECT_NE(svg.find("solid line: Adjusted rate ratio " + std::string(ratio) + " ("), std::string::npos)
            << year << "\n" << svg.substr(0, 1200);
        EXPECT_NE(svg.find(">Adjusted rate ratio</text>"), std::string::npos);
        EXPECT_NE(svg.find("(log scale)</text>"), std::string::npos);
    }
}
