// Whole runs of kiv with plots: which graphs PLOTS=, ONLY, NONE and ALL
// produce for each method, graphics switched off on the command line or by
// OPTIONS NOGRAPHICS, and where the graphs go: results.json, OUT/plots/*.svg
// and inline SVG in report.html.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/run_helpers.h"

namespace {

using nlohmann::json;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

// Two regions, three age groups; a standard population.
const char* const kStudy =
    "region,agegrp,deaths,pyears\n"
    "North,1,4,2000\nNorth,2,12,3000\nNorth,3,30,1500\n"
    "South,1,9,3000\nSouth,2,10,2000\nSouth,3,20,1000\n";
// These are the North rows of the study without the `region` column. Indirect cases read it as
// `data=north` with a POPULATION statement that has no GROUP=.
const char* const kNorth = "agegrp,deaths,pyears\n1,4,2000\n2,12,3000\n3,30,1500\n";
// Three age groups match the study. `stdpop` serves DIRECT's `reference total=stdpop`, and
// `deaths` and `pyears` serve INDIRECT's rate reference.
const char* const kReference = "agegrp,stdpop,deaths,pyears\n1,10000,30,10000\n2,30000,120,20000\n3,5000,100,4000\n";

// Holds one run and its parsed results.json. The helpers below read only the first step.
struct Plots {
    clitest::Run run;
    json doc;

    // `at` throws if `steps` is empty or missing, so a malformed document stops the test instead
    // of reading garbage.
    const json& step() const { return doc.at("steps").at(0); }
    // Graph names are kept in the order results.json lists them. Comparing the result with a Names
    // vector therefore checks order as well as membership.
    Names graphs() const {
        Names out;
        for (const json& o : step().at("outputs"))
            if (o.at("kind") == "graph") out.push_back(o.at("name").get<std::string>());
        return out;
    }
    // `value` defaults both fields to 0, so a message without a set or number never matches the
    // nonzero pairs the tests ask for.
    bool logged(int set, int number) const {
        for (const json& m : step().at("messages"))
            if (m.value("set", 0) == set && m.value("number", 0) == number) return true;
        return false;
    }
};

// `before` is placed ahead of the PROC step (used for OPTIONS statements). `data` and `population`
// default to the two-region study with GROUP=.
Plots run(const std::string& proc, const std::string& args = "", const std::string& before = "",
          const char* data = "study", const char* population = "group=region event=deaths total=pyears") {
    const auto dir = clitest::temp_dir();
    clitest::write_file(dir / "study.csv", kStudy);
    clitest::write_file(dir / "north.csv", kNorth);
    clitest::write_file(dir / "ref.csv", kReference);
    // Any `proc` text containing `method=mh` gets neither `refdata=` nor a REFERENCE statement.
    const bool reference = proc.find("method=mh") == std::string::npos;
    // The REFERENCE statement is chosen by the substring `indirect`. For example,
    // run("method=direct plots=dist") builds `proc velmora data=study refdata=ref method=direct
    // plots=dist;`, then `population group=region event=deaths total=pyears;`, `reference
    // total=stdpop;`, `strata agegrp;` and `run;`.
    const std::string program = before + "proc velmora data=" + data + (reference ? " refdata=ref " : " ") + proc +
                                ";\n   population " + population + ";\n" +
                                (reference ? (proc.find("indirect") != std::string::npos
                                                  ? "   reference event=deaths total=pyears;\n"
                                                  : "   reference total=stdpop;\n")
                                           : "") +
                                "   strata agegrp;\nrun;\n";
    Plots p;
    p.run = clitest::run_kiv(program, args, dir);
    const auto results = dir / "out" / "results.json";
    EXPECT_TRUE(fs::exists(results)) << p.run.log;
    // Without results.json, doc gets one step with empty outputs and messages. `graphs()` and
    // `logged()` then report nothing instead of throwing, and the EXPECT above has already
    // recorded the failure.
    p.doc = fs::exists(results) ? json::parse(clitest::read_file(results))
                                : json{{"steps", json::array({json{{"outputs", json::array()}, {"messages", json::array()}}})}};
    return p;
}

}  // namespace

// The plots each PLOTS= request gives, by method.
TEST(PlotsCli, RequestsGiveTheirPlots) {
    struct Case {
        const char* proc;
        Names graphs;
    };
    // PLOTS=ALL gives these three for both DIRECT and MH. INDIRECT swaps the effect plot for the
    // SMR plot.
    const Names rate_dist_effect = {"StrataRatePlot", "StrataDistPlot", "StrataEffectPlot"};
    // A bare PLOTS= request adds to the default rate plot, as in `plots=dist` giving rate and
    // dist. PLOTS(ONLY)= replaces the default with just the named plots.
    const Case cases[] = {
        {"method=direct", {"StrataRatePlot"}},
        {"method=direct plots=none", {}},
        {"method=direct plots=dist", {"StrataRatePlot", "StrataDistPlot"}},
        {"method=direct plots(only)=dist", {"StrataDistPlot"}},
        {"method=direct plots(only)=(rate effect)", {"StrataRatePlot", "StrataEffectPlot"}},
        {"method=direct plots=all", rate_dist_effect},
        {"method=direct stat=risk plots(only)=risk", {"StrataRiskPlot"}},
        {"method=mh plots=all", rate_dist_effect},
        {"method=indirect plots=all", {"StrataRatePlot", "StrataDistPlot", "StrataSMRPlot"}},
        {"method=indirect plots(only)=smr", {"StrataSMRPlot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc);
        // Indirect cases switch to the North-only data set with no GROUP=. Every other case uses
        // the default two-region run.
        const bool indirect = std::string(c.proc).find("indirect") != std::string::npos;
        const Plots p = indirect ? run(c.proc, "", "", "north", "event=deaths total=pyears") : run(c.proc);
        // Every request in this table must end with process status 0, with no warning or error.
        EXPECT_EQ(p.run.status, 0) << p.run.log;
        EXPECT_EQ(p.graphs(), c.graphs);
    }
}

// Refused combinations: NONE with other requests is a note; an SMR plot
// without INDIRECT and an effect plot with it are warnings.
TEST(PlotsCli, ConflictingRequests) {
    struct Case {
        const char* proc;
        int set, number;
        int status;
        Names graphs;
    };
    // The NONE case yields a note, status 0 and no graphs. The two 115 cases end with status 1 yet
    // still draw the rate plot that was validly requested alongside.
    const Case cases[] = {
        {"method=direct plots=(none rate)", 210, 1100, 0, {}},
        {"method=direct plots(only)=(smr rate)", 908, 115, 1, {"StrataRatePlot"}},
        {"method=indirect plots(only)=(effect rate)", 908, 115, 1, {"StrataRatePlot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc);
        const bool indirect = std::string(c.proc).find("indirect") != std::string::npos;
        const Plots p = indirect ? run(c.proc, "", "", "north", "event=deaths total=pyears") : run(c.proc);
        EXPECT_EQ(p.run.status, c.status) << p.run.log;
        EXPECT_TRUE(p.logged(c.set, c.number));
        EXPECT_EQ(p.graphs(), c.graphs);
    }
}

// Graphics off: no plots; asking for plots anyway is a warning (exit status 1),
// not asking is silent. The tables are still there.
TEST(PlotsCli, GraphicsOff) {
    struct Case {
        const char* proc;
        const char* args;
        const char* before;
        bool warned;
    };
    // Graphics are turned off in two ways: by `--no-graphics` or by an OPTIONS NOGRAPHICS
    // statement. The third case asks for no plots and must stay silent. The last case turns
    // graphics back on with both `--graphics` and a later `options graphics;`.
    const Case cases[] = {
        {"method=direct plots=all", "--no-graphics", "", true},
        {"method=direct plots=all", "", "options nographics;\n", true},
        {"method=direct", "--no-graphics", "", false},
        {"method=direct plots=all", "--graphics", "options nographics;\noptions graphics;\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.before);
        const Plots p = run(c.proc, c.args, c.before);
        EXPECT_EQ(p.logged(210, 1104), c.warned);
        // Only the last case restores graphics. It expects a clean run and the three PLOTS=ALL
        // graphs, then skips the graphics-off checks below.
        if (std::string(c.before).find("options graphics") != std::string::npos) {
            EXPECT_EQ(p.run.status, 0) << p.run.log;
            EXPECT_EQ(p.graphs().size(), 3u);
            continue;
        }
        // A warned case ends with status 1 and an unwarned one with 0. Either way no graph is
        // listed, the `plots` directory is never created, and table outputs remain.
        EXPECT_EQ(p.run.status, c.warned ? 1 : 0) << p.run.log;
        EXPECT_TRUE(p.graphs().empty());
        EXPECT_FALSE(fs::exists(p.run.dir / "out" / "plots"));
        EXPECT_FALSE(p.step().at("outputs").empty()) << "the tables are still delivered";
    }
}

// Each graph is listed in results.json with its template and file, written
// to OUT/plots/ as SVG and shown inline in report.html; STRATA=HORIZONTAL
// picks the horizontal templates; BY groups get a graph each.
TEST(PlotsCli, GraphsInTheReport) {
    // STRATA=HORIZONTAL together with ALL must give three graphs, each using its horizontal
    // template.
    const Plots p = run("method=direct plots(strata=horizontal)=all");
    ASSERT_EQ(p.run.status, 0) << p.run.log;
    const fs::path out = p.run.dir / "out";
    const std::string html = clitest::read_file(out / "report.html");
    size_t graphs = 0;
    for (const json& o : p.step().at("outputs")) {
        if (o.at("kind") != "graph") continue;
        ++graphs;
        const std::string name = o.at("name");
        // Each template name is the graph name with a `Horiz` suffix, for example `StrataRatePlot`
        // gives `Varo.Velmora.Graphics.StrataRatePlotHoriz`.
        EXPECT_EQ(o.at("template"), "Varo.Velmora.Graphics." + name + "Horiz");
        EXPECT_EQ(o.at("group"), "Strata");
        const fs::path file = out / o.at("file").get<std::string>();
        ASSERT_TRUE(fs::exists(file)) << file;
        const std::string svg = clitest::read_file(file);
        // `rfind` with position 0 matches only at the start, so the file must begin with the SVG
        // root element.
        EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
        EXPECT_NE(svg.find(">agegrp</text>"), std::string::npos) << name;
        // The SVG's first line must appear verbatim in the report, which shows the graph is
        // embedded and not merely linked.
        EXPECT_NE(html.find(svg.substr(0, svg.find('\n'))), std::string::npos) << name << " is not inline";
    }
    EXPECT_EQ(graphs, 3u);
    // `plots` must hold exactly the three listed files and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(out / "plots"), fs::directory_iterator{}), 3);
    size_t inline_svgs = 0;
    // Counting every `<svg ` occurrence ensures the report inlines exactly the three graphs, with
    // no duplicates and no extra SVG.
    for (size_t at = html.find("<svg "); at != std::string::npos; at = html.find("<svg ", at + 1)) ++inline_svgs;
    EXPECT_EQ(inline_svgs, 3u);

    // BY groups: one set of plots each, stamped with the BY values.
    const auto dir = clitest::temp_dir();
    // Two years with three age groups each and no region column, so the POPULATION statement below
    // has no GROUP=.
    clitest::write_file(dir / "study.csv", "year,agegrp,deaths,pyears\n2019,1,4,2000\n2019,2,12,3000\n2019,3,20,900\n"
                                           "2020,1,5,2100\n2020,2,13,2900\n2020,3,22,950\n");
    clitest::write_file(dir / "ref.csv", kReference);
    const clitest::Run r = clitest::run_kiv("proc velmora data=study refdata=ref method=direct;\n"
                                            "   population event=deaths total=pyears;\n"
                                            "   reference total=stdpop;\n   strata agegrp;\n   by year;\nrun;\n",
                                            "", dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const json doc = json::parse(clitest::read_file(dir / "out" / "results.json"));
    Names by;
    // `dump()` gives JSON text, so a year stored as the string "2019" yields `"2019"` with quotes.
    // The expected list therefore requires string BY values: one graph per year in BY order, then
    // the summary graph last.
    for (const json& o : doc["steps"][0]["outputs"])
        if (o["kind"] == "graph") by.push_back(o["group"] == "summary" ? "summary" : o["by"]["year"].dump());
    EXPECT_EQ(by, (Names{"\"2019\"", "\"2020\"", "summary"}));
}
