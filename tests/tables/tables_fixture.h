// A fixture for the table routines: a running step with a report session,
// the output root and manager, a procedure state as the option setup and the
// estimation would leave it (one numeric STRATA variable "agegrp", an
// optional character GROUP variable "region"), and a stratum list built by
// hand. Delivered tables are read back from the session.
#pragma once
#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "kiv/catalog/catalog.h"
#include "kiv/vek/session.h"
#include "tests/support/procedure_fixture.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/output/tables.h"
#include "velmora/output/vek_calls.h"

namespace tabletest {

using kiv::vek::TableOutput;
using kiv::vek::Value;

inline std::string resource(int n) { return kiv::catalog::text(908, n); }

// Per population of a stratum: what the estimation left in RatPopStats.
struct PopRow {
    double events = kMissing, time = kMissing, rate = kMissing, se = kMissing;
    double lcl = kMissing, ucl = kMissing, expected = kMissing, prop = kMissing;
};

struct StratumRow {
    double age;                 // numeric STRATA value
    const char* formatted;      // its formatted value
    PopRow pop[2];
    double weight = kMissing, ref_rate = kMissing, ref_prop = kMissing;
    double smr = kMissing, smr_se = kMissing, smr_lcl = kMissing, smr_ucl = kMissing;
};

}  // namespace tabletest

class TablesTest : public ProcedureFixture {
protected:
    static constexpr int kFmtWidth = 8;
    static constexpr int kGroupWidth = 9;

    void SetUp() override {
        ProcedureFixture::SetUp();
        if (HasFatalFailure()) return;

        RatState& p = state_;
        p.alpha = 0.05;
        p.stat = kRate;
        p.method = kDirect;
        p.npop = 1;
        p.cl_kind = kClNormal;
        p.has_events = p.has_time = p.has_rate = 1;
        p.mult = 100000;
        p.mult_d = 100000;
        p.mult_digits = 5;
        set_text(p.mult_text, "100000");
        p.wt_total = kMissing;

        give_labels();
        set_label(4, "Direct");
        set_label(0, "Normal");
        p.label[kLabelAfParameter].len = int16_t(std::max(resource_len(105), resource_len(106)));
        p.label[kLabelAfType].len = int16_t(std::max(p.label[kLabelClType].len, int16_t(resource_len(101))));

        p.nstrata = 1;
        set_text(p.strata_names[0], "agegrp");
        p.strata_type[0] = 1;
        p.strata_order = kOrderInternal;
        p.fmt_offset[0] = 0;
        p.fmt_width[0] = kFmtWidth;
        p.fmt_total = kFmtWidth;
        p.char_total = 0;
        p.cur_num_key = static_cast<double*>(rat_alloc(&p, 8));
        p.cur_fmt_key = static_cast<char*>(rat_alloc(&p, kFmtWidth));
        p.cur_char_key = static_cast<char*>(rat_alloc(&p, 1));
    }
    // Two study populations of a character GROUP variable "region".
    void two_populations(const char* first = "North", const char* second = "South") {
        RatState& p = state_;
        p.npop = 2;
        p.ngroup = 1;
        set_text(p.group_name, "region");
        p.group_type = 2;
        p.group_char_len = kGroupWidth;
        p.group_fmt_width = kGroupWidth;
        p.cur_group_char = static_cast<char*>(rat_alloc(&p, kGroupWidth));
        p.pop_char = static_cast<char*>(rat_alloc(&p, 3 * kGroupWidth));
        p.pop_fmt = static_cast<char*>(rat_alloc(&p, 3 * kGroupWidth));
        std::memset(p.pop_char, ' ', 3 * kGroupWidth);
        std::memcpy(p.pop_char, first, std::strlen(first));
        std::memcpy(p.pop_char + kGroupWidth, second, std::strlen(second));
        std::memcpy(p.pop_fmt, p.pop_char, 3 * kGroupWidth);
    }

    // Appends a stratum to the key-ordered list; index and keys as the input stages set them.
    RatStratum* add(const tabletest::StratumRow& in) {
        RatStratum* s = append_stratum();
        s->num_key = static_cast<double*>(rat_alloc(&state_, 8));
        s->num_key[0] = in.age;
        s->fmt_key = static_cast<char*>(rat_alloc(&state_, kFmtWidth));
        std::memset(s->fmt_key, ' ', kFmtWidth);
        std::memcpy(s->fmt_key, in.formatted, std::strlen(in.formatted));
        s->char_key = static_cast<char*>(rat_alloc(&state_, 1));
        for (int j = 0; j < 2; ++j) {
            const tabletest::PopRow& b = in.pop[j];
            s->pop[j] = RatPopStats{b.events, b.time, b.rate, b.se, b.lcl, b.ucl, b.expected, b.prop};
        }
        s->weight = in.weight;
        s->ref_rate = in.ref_rate;
        s->ref_prop = in.ref_prop;
        s->smr = in.smr;
        s->smr_se = in.smr_se;
        s->smr_lcl = in.smr_lcl;
        s->smr_ucl = in.smr_ucl;
        return s;
    }

    // Label record i with a text, its length set to the text's.
    void set_label(int i, const char* text) {
        std::memset(state_.label[i].text, ' ', kLabelBuffer);
        std::memcpy(state_.label[i].text, text, std::strlen(text));
        state_.label[i].len = int16_t(std::strlen(text));
    }
    static int resource_len(int n) { return int(tabletest::resource(n).size()); }

    // --- reading back ---------------------------------------------------------
    size_t tables() const { return step().outputs.size(); }
    const tabletest::TableOutput& table(size_t i = 0) const {
        return std::get<tabletest::TableOutput>(step().outputs.at(i));
    }
    const tabletest::TableOutput& last() const { return table(tables() - 1); }

    static std::vector<std::string> names(const tabletest::TableOutput& t) {
        std::vector<std::string> out;
        for (const auto& c : t.columns) out.push_back(c.name);
        return out;
    }
    // A numeric cell; NaN when the cell is missing.
    static double num(const tabletest::TableOutput& t, size_t row, const char* column) {
        const int c = t.column_index(column);
        EXPECT_GE(c, 0) << "no column " << column;
        if (c < 0) return std::nan("");
        const tabletest::Value& v = t.rows.at(row).at(size_t(c));
        if (v.is_missing()) return std::nan("");
        EXPECT_EQ(v.kind, tabletest::Value::Kind::Number) << column;
        return v.number;
    }
    static bool missing(const tabletest::TableOutput& t, size_t row, const char* column) {
        const int c = t.column_index(column);
        EXPECT_GE(c, 0) << "no column " << column;
        return c >= 0 && t.rows.at(row).at(size_t(c)).is_missing();
    }
    static std::string text(const tabletest::TableOutput& t, size_t row, const char* column) {
        const int c = t.column_index(column);
        EXPECT_GE(c, 0) << "no column " << column;
        return c < 0 ? "" : t.rows.at(row).at(size_t(c)).text;
    }
};
