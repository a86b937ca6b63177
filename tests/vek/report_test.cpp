// The report folder: a small run driven through the module's output calls,
// written with write_report and read back; atomic replacement of an earlier
// report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "kiv/render/report.h"
#include "tests/support/files.h"
#include "tests/vek/vek_fixture.h"

namespace fs = std::filesystem;

namespace {

using kivtest::read_file;

// A path that does not exist yet, in a new temporary folder.
fs::path fresh_dir(const std::string& name) { return kivtest::make_temp_dir("kivreport") / name; }

// The current-row fields a table routine binds its columns to.
struct Row {
    // The table routines bind the addresses of these fields and read them on each emitted row.
    // mult starts at 100000 to match the Rate Multiplier.
    double mult = 100000, index = 0, age = 0, events = 0, time = 0, rate = 0, lcl = 0, ucl = 0;
    double ref_time = 0, expected = 0, std_rate = 0, std_se = 0;
    // The char arrays carry no terminator. vek_add_char binds only the first 6 bytes, giving
    // "Direct" and "Normal".
    char method[8] = {'D', 'i', 'r', 'e', 'c', 't', ' ', ' '};
    char type[8] = {'N', 'o', 'r', 'm', 'a', 'l', ' ', ' '};
    // Zero-filled. memcpy writes the five letters of "North" or "South", and the column is bound
    // with width 5.
    char group[8] = {};
};

}  // namespace

// deliver_by_group uses the fixture's session_, manager_ and root_ to produce one BY group's
// outputs. r_ is a member so the bound addresses stay valid across every emitted row.
class ReportTest : public VekFixture {
protected:
    // What a DIRECT run with two populations and two BY groups delivers: the
    // information list, the strata table in the strata group, a graph, the
    // standardized rate table.
    void deliver_by_group(const char* sex, double scale) {
        // Outputs delivered after this carry this BY value, which the test reads back as {"sex":
        // "F"}.
        session_.set_by({{"sex", sex}});
        // Five label and value pairs in this order. The test reads row 0 (Data Set) and row 4
        // (Rate Multiplier, kept numeric as 100000).
        void* info = vek_create_factoid(root_, "Varo.Velmora.StdInfo", "StdInfo", vekmsg(0, 2), vekmsg(0, 2));
        vek_factoid_text(info, text("Data Set"), text("WORK.MORTALITY"));
        vek_factoid_text(info, text("Group Variable"), text("region"));
        vek_factoid_text(info, text("Method"), text("Direct"));
        vek_factoid_number(info, text("Number of Strata"), 2);
        vek_factoid_number(info, text("Rate Multiplier"), 100000);
        vek_finish_factoid(info);
        vek_release(info);

        // The group stays open through the strata table and the graph, which both report group
        // "Strata". It is released before the standardized table, whose group is null.
        void* group = vek_open_group(manager_, text("Strata"), 6, text("Strata Information"));
        void* d = vek_create_data(manager_, "StrataStats", vekmsg(0, 8));
        // Each pair names a dynamic and its value. The test reads dynamics["PopStart"] ==
        // "ObservedEvents".
        vek_set_dynamics(d, {vek_dyn_column("PopStart", "ObservedEvents"), vek_dyn_column("PopEnd", "UpperCL"),
                             vek_dyn_text("_StrataHeader_", text("Study Population Rates per 100,000 Person-Years"))});
        vek_set_dynamics(d, {vek_dyn_text("_SpanCL_", text("95% Normal Confidence Limits"))});
        vek_set_dynamics(d, {vek_dyn_text("RefText", text("Reference Population")),
                             vek_dyn_column("RefEnd", "ExpectedEvents")});
        vek_set_dynamics(d, {vek_dyn_column("RefStart", "RefPopTime")});
        // Column order follows these calls: Method is column 0 and ObservedEvents is column 5
        // (Method, RateMult, region, StratumIndex, agegrp, ObservedEvents). The test checks column
        // 5's label, "Observed Events".
        vek_add_char(d, "Method", r_.method, 6);
        vek_add_numeric(d, "RateMult", &r_.mult);
        vek_add_template_char(d, text("region"), text("region"), r_.group, 5, "Population");
        vek_add_numeric(d, "StratumIndex", &r_.index);
        vek_add_template_numeric(d, text("agegrp"), text("agegrp"), &r_.age, "Strata");
        vek_add_numeric(d, "ObservedEvents", &r_.events);
        vek_add_numeric(d, "PopTime", &r_.time);
        vek_add_numeric(d, "CrudeRate", &r_.rate);
        vek_add_char(d, "Type", r_.type, 6);
        vek_add_numeric(d, "LowerCL", &r_.lcl);
        vek_add_numeric(d, "UpperCL", &r_.ucl);
        vek_add_numeric(d, "RefPopTime", &r_.ref_time);
        vek_add_numeric(d, "ExpectedEvents", &r_.expected);
        vek_end_columns(d);
        // Binding happens after vek_end_columns and before any row is emitted.
        void* out = vek_bind_template(manager_, d, "Varo.Velmora.StrataStats");
        // Two regions times two strata gives the four rows the test expects. For North with k = 1
        // and scale 1: events 10, time 25000, rate 10 / 25000 * 100000 = 40, limits 32 and 50,
        // ref_time 1200000, expected 40 * 1200000 / 100000 = 480.
        for (const char* region : {"North", "South"}) {
            std::memcpy(r_.group, region, 5);
            for (int k = 1; k <= 2; ++k) {
                r_.index = k;
                r_.age = 40 + 10 * k;
                r_.events = 10 * k * scale;
                r_.time = 25000 * k;
                r_.rate = r_.events / r_.time * 100000;
                // Only the last row (South, k = 2) gets special missing limits. The JSON shows its
                // LowerCL as null.
                r_.lcl = k == 2 && region[0] == 'S' ? special_missing(2) : r_.rate * 0.8;
                r_.ucl = k == 2 && region[0] == 'S' ? special_missing(2) : r_.rate * 1.25;
                r_.ref_time = 1200000.0 / k;
                r_.expected = r_.rate * r_.ref_time / 100000;
                vek_emit_row(d);
            }
        }
        vek_finish(d);
        vek_deliver(manager_, out);

        // The phantom table emits one row with StratumID 0. Binding it writes the reply, and a
        // copy of the reply is handed to vek_create_graph.
        double id = 0;
        void* ph = vek_create_data(manager_, "RatePhantom", vekmsg(0, 32));
        vek_add_numeric(ph, "StratumID", &id);
        vek_end_columns(ph);
        uint64_t reply = 0;
        void* pout = vek_bind_phantom(manager_, ph, "Varo.Velmora.RatePhantom", &reply);
        vek_emit_row(ph);
        vek_finish(ph);
        vek_deliver(manager_, pout);
        uint64_t copy = reply;
        // This graph becomes outputs[2], written as plots/step1-rate-sex=F.svg for the first
        // group.
        vek_create_graph(manager_, text("StrataRatePlot"), vekmsg(0, 31), vekmsg(0, 31),
                         "Varo.Velmora.Graphics.StrataRatePlot", &copy);
        vek_release(group);

        // Created after the group release, so its rows have a null group.
        void* v = vek_create_data(manager_, "Velmora", vekmsg(0, 16));
        vek_set_dynamics(v, {vek_dyn_text("_StdEstHeader_", text("Directly Standardized Rates per 100,000"))});
        vek_set_dynamics(v, {vek_dyn_column("PopStart", "ObservedEvents")});
        vek_set_dynamics(v, {vek_dyn_column("PopEnd", "CrudeRate")});
        vek_set_dynamics(v, {vek_dyn_text("RefText", text("Reference Population")),
                             vek_dyn_column("RefStart", "ExpectedEvents")});
        vek_set_dynamics(v, {vek_dyn_column("RefEnd", "RefPopTime")});
        vek_set_dynamics(v, {vek_dyn_column("_StdEstEnd", "UpperCL")});
        vek_set_dynamics(v, {vek_dyn_text("_SpanCL_", text("95% Normal Confidence Limits"))});
        vek_add_char(v, "Method", r_.method, 6);
        vek_add_numeric(v, "RateMult", &r_.mult);
        vek_add_template_char(v, text("region"), text("region"), r_.group, 5, "Population");
        vek_add_numeric(v, "ObservedEvents", &r_.events);
        vek_add_numeric(v, "PopTime", &r_.time);
        vek_add_numeric(v, "CrudeRate", &r_.rate);
        vek_add_numeric(v, "ExpectedEvents", &r_.expected);
        vek_add_numeric(v, "RefPopTime", &r_.ref_time);
        vek_add_numeric(v, "Velmora", &r_.std_rate);
        vek_add_numeric(v, "StdErr", &r_.std_se);
        vek_add_char(v, "Type", r_.type, 6);
        vek_add_numeric(v, "LowerCL", &r_.lcl);
        vek_add_numeric(v, "UpperCL", &r_.ucl);
        vek_end_columns(v);
        void* vout = vek_bind_template(manager_, v, "Varo.Velmora.Velmora");
        // For North with scale 1: rate 30 / 75000 * 100000 = 40. 0.1 + 0.2 is not exactly 0.3, and
        // 41 / 3 does not terminate, so both test full-precision output. South's rate is special
        // missing 3, which the test expects as ".A", and its StdErr is special missing 2, expected
        // as null.
        for (const char* region : {"North", "South"}) {
            std::memcpy(r_.group, region, 5);
            r_.events = 30 * scale;
            r_.time = 75000;
            r_.rate = r_.events / r_.time * 100000;
            r_.expected = 41.0 / 3.0;
            r_.ref_time = 1800000;
            r_.std_rate = region[0] == 'N' ? 0.1 + 0.2 : special_missing(3);
            r_.std_se = region[0] == 'N' ? 4.25 : special_missing(2);
            r_.lcl = r_.std_rate - 8.33;
            r_.ucl = r_.std_rate + 8.33;
            vek_emit_row(v);
        }
        vek_finish(v);
        vek_deliver(manager_, vout);
    }

    // Shared by all three tables of a group. Each assignment before vek_emit_row sets that row's
    // values.
    Row r_;
};

// Groups F and M use scales 1 and 2, so their numbers differ. end_step(4) is the exit code the
// test reads back, shown with the status "completed with warnings".
TEST_F(ReportTest, ResultsJsonHasTheDocumentedShape) {
    vek_manager_title(manager_, vekmsg(0, 1));
    deliver_by_group("F", 1);
    deliver_by_group("M", 2);
    session_.add_message(908, 143, "NOTE", "The reference data set has 2 strata.");
    session_.end_step(4);

    const fs::path out = fresh_dir("vek-report");
    kiv::render::write_report(out, "direct.kiv", session_, "NOTE: log line\n");
    // The plot file names combine the step number with each group's BY value.
    for (const char* f : {"results.json", "listing.txt", "report.html", "log.txt", "plots/step1-rate-sex=F.svg",
                          "plots/step1-rate-sex=M.svg"})
        EXPECT_TRUE(fs::is_regular_file(out / f)) << f;
    EXPECT_EQ(read_file(out / "log.txt"), "NOTE: log line\n");

    const auto doc = nlohmann::json::parse(read_file(out / "results.json"));
    EXPECT_EQ(doc["program"], "direct.kiv");
    ASSERT_EQ(doc["steps"].size(), 1u);
    const auto& step = doc["steps"][0];
    EXPECT_EQ(step["procedure"], "VELMORA");
    EXPECT_EQ(step["line"], 3);
    EXPECT_EQ(step["exit_code"], 4);
    ASSERT_EQ(step["messages"].size(), 1u);
    EXPECT_EQ(step["messages"][0], (nlohmann::json{{"set", 908}, {"number", 143}, {"severity", "NOTE"},
                                                   {"text", "The reference data set has 2 strata."},
                                                   {"where", nullptr}}));
    EXPECT_EQ(step["exit_status"], "completed with warnings");

    const auto& outputs = step["outputs"];
    // Four outputs per group give indexes 0 to 7. The remaining two summary entries are added by
    // the writer, not by deliver_by_group.
    ASSERT_EQ(outputs.size(), 10u) << "per BY group: information, strata table, graph, standardized rates; "
                                      "then the summary across the groups and its forest plot";
    EXPECT_EQ(outputs[8]["group"], "summary");
    EXPECT_EQ(outputs[9]["group"], "summary");
    // Graphs skip the table key check. Every other output must have the listed keys, typed
    // columns, and rows with one entry per column.
    for (const auto& o : outputs) {
        ASSERT_TRUE(o["kind"] == "table" || o["kind"] == "graph");
        ASSERT_TRUE(o["by"].is_object() || o["group"] == "summary");
        if (o["kind"] == "graph") continue;
        for (const char* key : {"path", "name", "label", "group", "by", "dynamics", "columns", "rows"})
            EXPECT_TRUE(o.contains(key)) << key;
        for (const auto& c : o["columns"]) {
            EXPECT_TRUE(c["name"].is_string());
            EXPECT_TRUE(c["label"].is_string());
            EXPECT_TRUE(c["type"] == "numeric" || c["type"] == "character" || c["type"] == "mixed");
        }
        for (const auto& r : o["rows"]) EXPECT_EQ(r.size(), o["columns"].size());
    }

    const auto& info = outputs[0];
    EXPECT_EQ(info["path"], "Varo.Velmora.StdInfo");
    EXPECT_EQ(info["label"], "Standardization Information");
    EXPECT_EQ(info["by"], (nlohmann::json{{"sex", "F"}}));
    EXPECT_TRUE(info["group"].is_null());
    EXPECT_EQ(info["rows"][0], (nlohmann::json{{"Label", "Data Set"}, {"Value", "WORK.MORTALITY"}}));
    EXPECT_EQ(info["rows"][4], (nlohmann::json{{"Label", "Rate Multiplier"}, {"Value", 100000}}));

    const auto& strata = outputs[1];
    EXPECT_EQ(strata["name"], "StrataStats");
    EXPECT_EQ(strata["group"], "Strata");
    EXPECT_EQ(strata["dynamics"]["PopStart"], "ObservedEvents");
    EXPECT_EQ(strata["columns"][0], (nlohmann::json{{"name", "Method"}, {"label", "Method"}, {"type", "character"}}));
    EXPECT_EQ(strata["columns"][5]["label"], "Observed Events");
    EXPECT_EQ(strata["rows"].size(), 4u);
    EXPECT_EQ(strata["rows"][0]["region"], "North");
    // 10 = 10 * k * scale with k = 1 and scale 1.
    EXPECT_EQ(strata["rows"][0]["ObservedEvents"], 10);
    EXPECT_TRUE(strata["rows"][3]["LowerCL"].is_null());

    const auto& graph = outputs[2];
    EXPECT_EQ(graph["kind"], "graph");
    EXPECT_EQ(graph["name"], "StrataRatePlot");
    EXPECT_EQ(graph["template"], "Varo.Velmora.Graphics.StrataRatePlot");
    EXPECT_EQ(graph["file"], "plots/step1-rate-sex=F.svg");
    EXPECT_EQ(graph["group"], "Strata");

    const auto& velmora = outputs[3];
    EXPECT_TRUE(velmora["group"].is_null());
    const auto& north = velmora["rows"][0];
    // Exact equality holds only if the writer prints enough digits for the double to read back
    // unchanged.
    EXPECT_EQ(north["Velmora"].get<double>(), 0.1 + 0.2) << "full precision, round trip";
    EXPECT_EQ(north["ExpectedEvents"].get<double>(), 41.0 / 3.0);
    EXPECT_EQ(velmora["rows"][1]["Velmora"], ".A");
    EXPECT_TRUE(velmora["rows"][1]["StdErr"].is_null());
    // outputs[4] to [7] repeat the layout for group M, so [7] is M's standardized table.
    EXPECT_EQ(outputs[7]["by"], (nlohmann::json{{"sex", "M"}}));

    // The listing and the page carry the same tables.
    const std::string listing = read_file(out / "listing.txt");
    EXPECT_NE(listing.find("The VELMORA Procedure"), std::string::npos);
    EXPECT_NE(listing.find(" sex=M "), std::string::npos);
    const std::string html = read_file(out / "report.html");
    EXPECT_NE(html.find("<svg"), std::string::npos) << "plots inline";
    EXPECT_NE(html.find("<th scope=\"row\">Data Set</th>"), std::string::npos);
}

// The first report has one BY group and exit code 0. Its results.json is kept byte for byte for
// comparison.
TEST_F(ReportTest, FailedWriteLeavesTheEarlierReport) {
    deliver_by_group("F", 1);
    session_.end_step(0);
    const fs::path out = fresh_dir("vek-atomic");
    kiv::render::write_report(out, "first.kiv", session_, "first log\n");
    const std::string first_json = read_file(out / "results.json");

    // A file that cannot be written halfway through the set: nothing may change.
    kiv::vek::Session other;
    other.begin_step("VELMORA", 9);
    other.end_step(2);
    // other holds one step with no outputs, so its rendered set has no plot files.
    const auto files = kiv::render::render_report("second.kiv", other, "second log\n");
    int written = 0;
    EXPECT_THROW(kiv::render::ReportFolder(out).publish(files,
                                                        [&](const char* step) {
                                                            // Counts only "written" steps and throws on the
                                                            // second, so at least one new file is already on
                                                            // disk when publish fails.
                                                            if (std::string(step) == "written" && ++written == 2)
                                                                throw std::runtime_error("cannot write report.html");
                                                        }),
                 std::runtime_error);
    EXPECT_EQ(read_file(out / "results.json"), first_json);
    EXPECT_EQ(read_file(out / "log.txt"), "first log\n");
    EXPECT_TRUE(fs::exists(out / "plots/step1-rate-sex=F.svg"));
    // Temporary folders are named after the folder plus ".kiv-tmp-". None may remain after the
    // failure.
    for (const auto& e : fs::directory_iterator(out.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(out.filename().string() + ".kiv-tmp-"), std::string::npos)
            << "left behind: " << e.path();

    // Once it can be written, the new report replaces the old one, plots included.
    kiv::render::write_report(out, "second.kiv", other, "second log\n");
    EXPECT_EQ(nlohmann::json::parse(read_file(out / "results.json"))["program"], "second.kiv");
    // Replacing swaps the whole folder, so the earlier plots folder does not survive next to the
    // new files.
    EXPECT_FALSE(fs::exists(out / "plots")) << "plots of the earlier run are gone";
}
