// The host's VEK objects driven by the module's output calls: rows read at
// emit time, empty tables, dynamics, factoids, groups, plots, the graphics
// query, and how failures reach the step (zvekexit).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kiv/vek/objects.h"
#include "tests/vek/vek_fixture.h"
#include "velmora/output/wobmth.h"

using kiv::vek::Value;

namespace {
// Reports whether any message logged in the step context contains the fragment; the failure tests
// use it to find a status string wherever it sits in the logged line.
bool logged_text(const kiv::runner::StepContext& ctx, const std::string& part) {
    for (const auto& m : ctx.messages)
        if (m.text.find(part) != std::string::npos) return true;
    return false;
}
}  // namespace

// Rows follow the bound fields as they stand at each emit: the values 1 and 2 set before emitting
// never show, the first row reads 3 and "Direct", and the 99 set after the last emit is absent
// from the table.
TEST_F(VekFixture, RowShowsTheBoundFieldsAtEmitTime) {
    double events = 1;
    char method[8];
    std::memcpy(method, "Before  ", 8);
    void* data = vek_create_data(manager_, "Velmora", vekmsg(0, 16));
    vek_add_numeric(data, "ObservedEvents", &events);
    vek_add_char(data, "Method", method, 8);
    vek_end_columns(data);
    events = 2;
    void* out = vek_bind_template(manager_, data, "Varo.Velmora.Velmora");
    events = 3;
    std::memcpy(method, "Direct  ", 8);
    vek_emit_row(data);
    // A missing value in the bound numeric field becomes a missing cell whose code is '.'.
    events = kMissing;
    vek_emit_row(data);
    events = 99;    // after the last row: not shown
    vek_finish(data);
    vek_deliver(manager_, out);

    ASSERT_EQ(output_count(), 1u);
    const auto& t = table(0);
    EXPECT_EQ(t.path, "Varo.Velmora.Velmora");
    EXPECT_EQ(t.name, "Velmora");
    EXPECT_EQ(t.label, "Standardized Rate Estimates");
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][0].number, 3);
    EXPECT_EQ(t.rows[0][1].text, "Direct") << "character values lose their trailing blanks";
    EXPECT_TRUE(t.rows[1][0].is_missing());
    EXPECT_EQ(t.rows[1][0].missing, '.');
}

// With no row emitted, finish and deliver still produce one table that has no rows but keeps its
// single declared column.
TEST_F(VekFixture, EmptyTableIsStillDelivered) {
    double x = 0;
    void* data = vek_create_data(manager_, "StrataStats", vekmsg(0, 8));
    vek_add_numeric(data, "ObservedEvents", &x);
    vek_end_columns(data);
    void* out = vek_bind_template(manager_, data, "Varo.Velmora.StrataStats");
    vek_finish(data);
    vek_deliver(manager_, out);
    ASSERT_EQ(output_count(), 1u);
    EXPECT_TRUE(table(0).rows.empty());
    EXPECT_EQ(table(0).columns.size(), 1u);
}

// The data object is created and its columns ended once, then bound, filled and delivered once per
// BY group. Each bind takes the BY values the session holds at that moment, so the two tables
// carry sex=F and sex=M along with the values 1.5 and 0.5 emitted after their own bind.
TEST_F(VekFixture, RunLevelDataObjectIsReboundForEachByGroup) {
    double smr = 0;
    void* data = vek_create_data(manager_, "Smr", vekmsg(0, 18));
    vek_add_numeric(data, "Smr", &smr);
    vek_end_columns(data);
    for (const char* sex : {"F", "M"}) {
        session_.set_by({{"sex", sex}});
        void* out = vek_bind_template(manager_, data, "Varo.Velmora.Smr");
        smr = sex[0] == 'F' ? 1.5 : 0.5;
        vek_emit_row(data);
        vek_finish(data);
        vek_deliver(manager_, out);
    }
    ASSERT_EQ(output_count(), 2u);
    EXPECT_EQ(table(0).by, (kiv::vek::ByValues{{"sex", "F"}}));
    EXPECT_EQ(table(1).by, (kiv::vek::ByValues{{"sex", "M"}}));
    EXPECT_EQ(table(0).rows.at(0).at(0).number, 1.5);
    EXPECT_EQ(table(1).rows.at(0).at(0).number, 0.5);
}

// Pairs set in any call, before or after binding, all reach the table, and a name set again keeps
// one entry with the later value. Seven pairs in the first call, PopEnd reset to UpperCL and
// _AttrFracHeader_ added late make the expected eight, with PopStart still first.
TEST_F(VekFixture, DynamicsInOneCallOrSeveralLaterOnesWin) {
    double x = 0;
    void* data = vek_create_data(manager_, "Effect", text("Effect"));
    vek_set_dynamics(data, {vek_dyn_column("PopStart", "ObservedEvents"), vek_dyn_column("PopEnd", "CrudeRate"),
                            vek_dyn_text("_SpanCL_", vekmsgs(908, 47)), vek_dyn_int("_TMax", 3),
                            vek_dyn_double("_XMin", 0.1), vek_dyn_column("RefText", "x"),
                            vek_dyn_column("_Pop1_", "seventh")});
    vek_add_numeric(data, "Rate", &x);
    vek_end_columns(data);
    vek_set_dynamics(data, {vek_dyn_column("PopEnd", "UpperCL")});
    void* out = vek_bind_template(manager_, data, "Varo.Velmora.Effect");
    vek_set_dynamics(data, {vek_dyn_column("_AttrFracHeader_", "late")});   // after binding
    vek_finish(data);
    vek_deliver(manager_, out);

    const auto& t = table(0);
    ASSERT_EQ(t.dynamics.size(), 8u);
    EXPECT_EQ(t.dynamics[0].first, "PopStart");
    EXPECT_EQ(t.dynamic_text("PopEnd"), "UpperCL");
    EXPECT_EQ(t.dynamic_text("_SpanCL_"), "Rate") << "catalogue text through vekmsgs";
    EXPECT_EQ(std::get<int64_t>(*t.dynamic("_TMax")), 3);
    EXPECT_EQ(std::get<double>(*t.dynamic("_XMin")), 0.1);
    EXPECT_EQ(t.dynamic_text("_Pop1_"), "seventh") << "the seventh pair went in a second call";
    EXPECT_EQ(t.dynamic_text("_AttrFracHeader_"), "late");
}

// Template columns take a name, a label and a template column name. The numeric one, named and
// labelled by the same six-byte text, gets the format BEST8., and the character value "North " is
// read with its trailing blank removed.
TEST_F(VekFixture, TemplateColumnsKeepTheirLabelAndFormat) {
    double age = 40;
    char region[6];
    std::memcpy(region, "North ", 6);
    void* data = vek_create_data(manager_, "StrataStats", text("Strata"));
    void* age_name = vektxt("agegrp  ", 6);
    vek_add_template_numeric(data, age_name, age_name, &age, "Strata");
    vek_add_template_char(data, text("region"), text("Region of residence"), region, 6, "Population");
    vek_end_columns(data);
    void* out = vek_bind_template(manager_, data, "Varo.Velmora.StrataStats");
    vek_emit_row(data);
    vek_finish(data);
    vek_deliver(manager_, out);
    const auto& c = table(0).columns;
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].name, "agegrp");
    EXPECT_TRUE(c[0].numeric);
    EXPECT_EQ(c[0].format, "BEST8.");
    EXPECT_EQ(c[0].template_column, "Strata");
    EXPECT_EQ(c[1].label, "Region of residence");
    EXPECT_FALSE(c[1].numeric);
    EXPECT_EQ(table(0).rows[0][1].text, "North");
}

// A factoid is made from root_ rather than manager_ and collects label and value pairs from
// blank-padded 16-byte buffers; the trailing blanks are gone in the delivered rows. Nothing is
// delivered until vek_finish_factoid.
TEST_F(VekFixture, FactoidRowsFinishAndRelease) {
    void* f = vek_create_factoid(root_, "Varo.Velmora.StdInfo", "StdInfo", vekmsg(0, 2), vekmsg(0, 2));
    char label[16], value[16];
    std::memset(label, ' ', sizeof label);
    std::memset(value, ' ', sizeof value);
    std::memcpy(label, "Data Set", 8);
    std::memcpy(value, "WORK.DEATHS", 11);
    vek_factoid_text(f, vektxt(label, 16), vektxt(value, 16));
    // The label buffer is blanked again before the second label is copied in, so the 16-byte text
    // holds only the new words and padding.
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, "Rate Multiplier", 15);
    // A number row keeps the value as a number, shown with zero decimals for 100000.
    vek_factoid_number(f, vektxt(label, 16), 100000);
    EXPECT_EQ(output_count(), 0u) << "delivered when finished";
    vek_finish_factoid(f);
    vek_release(f);

    ASSERT_EQ(output_count(), 1u);
    const auto& t = table(0);
    EXPECT_TRUE(t.factoid);
    EXPECT_EQ(t.label, "Standardization Information");
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][0].text, "Data Set");
    EXPECT_EQ(t.rows[0][1].text, "WORK.DEATHS");
    EXPECT_EQ(t.rows[1][1].number, 100000);
    EXPECT_EQ(t.rows[1][1].decimals, 0);
    // A released object knows no method any more.
    EXPECT_EQ(exit_code_of([&] { vek_finish_factoid(f); }), 120);
}

// Tables delivered while the group handle is open carry its name and label; the table delivered
// after vek_release has no group. The name buffer is 256 blanks with "Strata" in front, and only
// six bytes of it are passed as text.
TEST_F(VekFixture, GroupHoldsWhatIsDeliveredWhileItIsOpen) {
    auto deliver = [&](const char* name) {
        double x = 1;
        void* data = vek_create_data(manager_, name, text(name));
        vek_add_numeric(data, "Smr", &x);
        vek_end_columns(data);
        void* out = vek_bind_template(manager_, data, "Varo.Velmora.Smr");
        vek_emit_row(data);
        vek_finish(data);
        vek_deliver(manager_, out);
    };
    char name[256];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "Strata", 6);
    void* group = vek_open_group(manager_, vektxt(name, 6), 6, text("Strata Information"));
    deliver("Inside");
    vek_release(group);
    deliver("After");
    ASSERT_EQ(output_count(), 2u);
    EXPECT_EQ(table(0).group, std::optional<std::string>("Strata"));
    EXPECT_EQ(table(0).group_label, "Strata Information");
    EXPECT_FALSE(table(1).group.has_value());
}

// The title and the graphics answer both come from the session: vekmsg(0, 1) yields the procedure
// title, and the query returns 0 or 1 following the graphics flag at the time of each call.
TEST_F(VekFixture, ManagerTitleAndGraphicsQuery) {
    vek_manager_title(manager_, vekmsg(0, 1));
    EXPECT_EQ(step().procedure_title, "The VELMORA Procedure");
    session_.set_graphics(false);
    EXPECT_EQ(vek_query_graphics(manager_), 0);
    session_.set_graphics(true);
    EXPECT_EQ(vek_query_graphics(manager_), 1);
}

// The phantom data object gives the graph its three rows, and the delivered phantom does not count
// as an output. reply goes to vek_bind_phantom by address, and the address of a copy of it goes to
// vek_create_graph. With graphics off, the whole sequence adds nothing, the phantom included.
TEST_F(VekFixture, GraphDrawsFromItsPhantomData) {
    auto plot = [&] {
        double id = 0;
        void* data = vek_create_data(manager_, "RatePhantom", vekmsg(0, 32));
        vek_add_numeric(data, "StratumID", &id);
        vek_end_columns(data);
        uint64_t reply = 0;
        void* out = vek_bind_phantom(manager_, data, "Varo.Velmora.RatePhantom", &reply);
        // The loop variable is the bound field, so the three emitted rows read 1, 2 and 3.
        for (id = 1; id <= 3; ++id) vek_emit_row(data);
        vek_finish(data);
        vek_deliver(manager_, out);
        uint64_t copy = reply;
        vek_create_graph(manager_, text("StrataRatePlot"), vekmsg(0, 31), vekmsg(0, 31),
                         "Varo.Velmora.Graphics.StrataRatePlot", &copy);
    };
    plot();
    ASSERT_EQ(output_count(), 1u) << "the phantom is not a table of its own";
    const auto& g = graph(0);
    EXPECT_EQ(g.name, "StrataRatePlot");
    EXPECT_EQ(g.template_path, "Varo.Velmora.Graphics.StrataRatePlot");
    EXPECT_EQ(g.file, "plots/step1-rate.svg");
    ASSERT_TRUE(g.data.has_value());
    EXPECT_EQ(g.data->rows.size(), 3u);

    session_.set_graphics(false);
    plot();
    EXPECT_EQ(output_count(), 1u) << "no graph while graphics are off";
}

// A status the procedure cannot go on with ends the step with exit code 120,
// after zvekexit has logged it.
TEST_F(VekFixture, FailedCallsEndTheStepThroughZvekexit) {
    // x is the bound field for the cases that add a numeric column. Each case pairs a description,
    // the failing call and the status expected in the log.
    double x = 0;
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* status;
    };
    const Case cases[] = {
        {"method no class of the chain knows", [&] { vek_emit_row(manager_); }, "0x80008001"},
        {"row before the table is bound",
         [&] {
             void* d = vek_create_data(manager_, "T", text("T"));
             vek_add_numeric(d, "Smr", &x);
             vek_end_columns(d);
             vek_emit_row(d);
         },
         "0x80008004"},
        {"column after the last one",
         [&] {
             void* d = vek_create_data(manager_, "T", text("T"));
             vek_end_columns(d);
             vek_add_numeric(d, "Smr", &x);
         },
         "0x80008004"},
        {"binding something that is not a data object",
         [&] { vek_bind_template(manager_, manager_, "Varo.Velmora.Smr"); }, "0x80008003"},
        {"a text handle the host never made",
         [&] { vek_create_data(manager_, "T", &x); }, "0x80008002"},
        {"an unknown object kind",
         [&] {
             // Builds the method records for a create call by hand: component "vek" and kind
             // "table" as counted texts, whose lengths 3 and 5 match the strings, plus a slot for
             // the new handle. The status wobmth returns then goes through vek_check like that of
             // any other call.
             MethodRecord r[3]{};
             r[0] = {A_COMPONENT, T_COUNTED, {}, 0, 3, uint64_t(uintptr_t("vek"))};
             r[1] = {A_KIND, T_COUNTED, {}, 0, 5, uint64_t(uintptr_t("table"))};
             r[2] = {A_OUT_HANDLE, T_HANDLE, {}, 0, 0, 0};
             vek_check(wobmth(manager_, nullptr, M_CREATE, 3, r));
         },
         "0x80008005"},
    };
    for (const Case& c : cases) {
        // Messages are cleared before each case so that logged_text finds only this case's status.
        // Two cases share the same status string, and without clearing, the second could pass on
        // the first's log.
        ctx_.messages.clear();
        EXPECT_EQ(exit_code_of(c.call), 120) << c.what;
        EXPECT_TRUE(logged_text(ctx_, c.status)) << c.what;
    }
}

// Binding to Varo.Velmora.NoSuchTemplate logs a status, but the caller goes on: emit, finish and
// deliver still run, the table is delivered under that path with its one row, and exit_code_of
// gives -1 rather than 120.
TEST_F(VekFixture, ToleratedStatusLetsTheCallerGoOn) {
    double x = 7;
    void* data = vek_create_data(manager_, "Custom", text("Custom table"));
    vek_add_numeric(data, "Smr", &x);
    vek_end_columns(data);
    void* out = nullptr;
    EXPECT_EQ(exit_code_of([&] {
                  out = vek_bind_template(manager_, data, "Varo.Velmora.NoSuchTemplate");
                  vek_emit_row(data);
                  vek_finish(data);
                  vek_deliver(manager_, out);
              }),
              -1);
    EXPECT_TRUE(logged_text(ctx_, "0x8001F835")) << "zvekexit logs the status first";
    ASSERT_EQ(output_count(), 1u);
    EXPECT_EQ(table(0).path, "Varo.Velmora.NoSuchTemplate");
    EXPECT_EQ(table(0).rows.size(), 1u);
}
