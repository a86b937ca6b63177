// The standardization information table: which rows appear, in which order,
// and how labels and values are handed over.
#include "tests/tables/tables_fixture.h"

using tabletest::resource;

namespace {

struct InfoCase {
    const char* name;
    int stat;
    bool group;
    bool reference;
    std::vector<int> labels;   // expected label messages, in order
};

class InfoTest : public TablesTest {
protected:
    // Fills the fields the table reads. The group and reference flags decide whether a group count
    // and a reference data set are present; the rest is the same for every case.
    void prepare(const InfoCase& c) {
        RatState& p = state_;
        p.stat = c.stat;
        p.method = kDirect;
        set_text(p.data_info, "WORK.DEATHS");
        p.ngroup = c.group ? 1 : 0;
        set_text(p.group_name, "region");
        p.refdata = c.reference ? &reference_ : nullptr;
        set_text(p.ref_info, "REF.US2000STD");
        p.nstrata_found = 3;
        p.label_width = 30;
        p.value_width = 20;
    }
    // Declaring set_text here hides the base overloads, so the text-field version is forwarded
    // back to TablesTest.
    template <int N>
    static void set_text(RatText<N>& t, const char* s) { TablesTest::set_text(t, s); }
    // Data set names are blank-filled across the whole name buffer, with the text's own length
    // kept beside them.
    static void set_text(KivDataSetInfo& d, const char* s) {
        std::memset(d.name, ' ', sizeof d.name);
        d.name_length = int16_t(std::strlen(s));
        std::memcpy(d.name, s, std::strlen(s));
    }
    // Only its address is used, as a non-null reference data pointer.
    int reference_ = 0;
};

TEST_F(InfoTest, RowsFollowStatisticGroupAndReference) {
    // Across the cases, label 72 appears only with a group, 73 only with a reference data set and
    // 95 only for RATE. The other four rows are always there in the same order.
    const InfoCase cases[] = {
        {"all present, RATE", kRate, true, true, {71, 72, 73, 103, 102, 104, 95}},
        {"nothing optional, RATE", kRate, false, false, {71, 103, 102, 104, 95}},
        {"nothing optional, RISK", kRisk, false, false, {71, 103, 102, 104}},
        {"reference only, RISK", kRisk, false, true, {71, 73, 103, 102, 104}},
    };
    size_t n = 0;
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c);
        ASSERT_EQ(srattab(&state_), 0);
        // Each call adds exactly one table, so the count climbs with the case number.
        ASSERT_EQ(tables(), ++n);
        const auto& t = last();
        EXPECT_TRUE(t.factoid);
        EXPECT_EQ(t.path, "Varo.Velmora.StdInfo");
        EXPECT_EQ(t.name, "StdInfo");
        ASSERT_EQ(t.rows.size(), c.labels.size());
        for (size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(t.rows[i][0].text, resource(c.labels[i])) << i;
    }
}

TEST_F(InfoTest, ValuesOfEveryRow) {
    prepare({"", kRate, true, true, {}});
    srattab(&state_);
    const auto& t = last();
    ASSERT_EQ(t.rows.size(), 7u);
    EXPECT_EQ(t.rows[0][1].text, "WORK.DEATHS");
    EXPECT_EQ(t.rows[1][1].text, "region");
    EXPECT_EQ(t.rows[2][1].text, "REF.US2000STD");
    EXPECT_EQ(t.rows[3][1].text, resource(66));
    EXPECT_EQ(t.rows[4][1].text, resource(47));
    // Counts are numbers with no decimals.
    EXPECT_EQ(t.rows[5][1].kind, tabletest::Value::Kind::Number);
    // The value is the nstrata_found set in prepare.
    EXPECT_EQ(t.rows[5][1].number, 3);
    EXPECT_EQ(t.rows[5][1].decimals, 0);
    EXPECT_EQ(t.rows[6][1].number, 100000);
    EXPECT_EQ(t.rows[6][1].decimals, 0);
}
}  // namespace
