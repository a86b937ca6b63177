// A fixture for the plot routines: a running step with a report session, the
// output root and manager, and a procedure state as the option setup and the
// estimation leave it: RATE per 100000, METHOD=DIRECT, two populations of
// "region", one STRATA variable "agegrp", and a stratum list built by hand.
// The delivered graph and its phantom rows are read back from the session.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "kiv/catalog/catalog.h"
#include "kiv/vek/session.h"
#include "tests/support/procedure_fixture.h"
#include "velmora/host/services.h"
#include "velmora/module/stages.h"
#include "velmora/output/vek_calls.h"

namespace plottest {

using kiv::vek::GraphOutput;
using kiv::vek::TableOutput;
using kiv::vek::Value;

// What the estimation left in one stratum.
struct Stratum {
    std::vector<std::string> values;   // formatted value of each STRATA variable
    double rate[2] = {kMissing, kMissing};
    double lcl[2] = {kMissing, kMissing};
    double ucl[2] = {kMissing, kMissing};
    double prop[2] = {kMissing, kMissing};
    double time[2] = {kMissing, kMissing};
    double ref_rate = kMissing, ref_prop = kMissing;
    double smr = kMissing, smr_lcl = kMissing, smr_ucl = kMissing;
};

// A cell as text: "." when missing, numbers in %.6g, texts as they are.
inline std::string cell_text(const Value& v) {
    if (v.kind == Value::Kind::Missing) return ".";
    if (v.kind == Value::Kind::Text) return v.text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v.number);
    return buf;
}

// Every row of a table, its cells joined by commas.
inline std::vector<std::string> rows_text(const TableOutput& t) {
    std::vector<std::string> out;
    for (const auto& row : t.rows) {
        std::string s;
        for (size_t i = 0; i < row.size(); ++i) s += (i ? "," : "") + cell_text(row[i]);
        out.push_back(s);
    }
    return out;
}

}  // namespace plottest

class PlotsTest : public ProcedureFixture {
protected:
    static constexpr int kFmtWidth = 12;

    void SetUp() override {
        ProcedureFixture::SetUp();
        if (HasFatalFailure()) return;

        RatState& p = state_;
        p.alpha = 0.05;
        p.stat = kRate;
        p.method = kDirect;
        p.npop = 2;
        p.refdata = &reference_handle_;
        p.mult = 100000;
        p.mult_d = 100000;
        p.mult_digits = 5;
        set_text(p.mult_text, "100000");
        p.bar_offset = 0.1;
        p.plot_display = kDisplayLevel;
        p.plot_strata_axis = kAxisVertical;
        p.plot_cl = kClNormal;
        p.plot_smr_cl = kClNormal;
        p.limits_min = p.limits_max = kMissing;
        p.prop_max = 0;
        p.pop_crude[0] = p.pop_crude[1] = p.ref_crude = kMissing;

        give_labels();
        set_text(p.pop_label[kPopFirst], "Study Population (region=North)");
        set_text(p.pop_label[kPopSecond], "Study Population (region=South)");
        set_text(p.pop_label[kPopReference], "Reference Population");
        set_text(p.pop_namevalue[kPopFirst], "region=North");
        set_text(p.pop_namevalue[kPopSecond], "region=South");
        p.label[kLabelPopulation].len = p.pop_label[kPopFirst].len;
        p.label[kLabelDistPopulation].len = p.pop_label[kPopFirst].len;
        set_strata({"agegrp"});
    }
    // The STRATA variables, each kFmtWidth characters wide; the joined axis label.
    void set_strata(const std::vector<std::string>& names) {
        RatState& p = state_;
        p.nstrata = int(names.size());
        std::string joined;
        for (size_t k = 0; k < names.size(); ++k) {
            set_text(p.strata_names[k], names[k].c_str());
            p.fmt_offset[k] = int(k) * kFmtWidth;
            p.fmt_width[k] = kFmtWidth;
            joined += (k ? " * " : "") + names[k];
        }
        p.fmt_total = p.nstrata * kFmtWidth;
        axis_label_ = joined;
        p.strata_axis_label = axis_label_.data();
        p.strata_axis_label_len = int(axis_label_.size());
    }

    // Appends a stratum to the key-ordered list.
    RatStratum* add(const plottest::Stratum& in) {
        RatStratum* s = append_stratum();
        s->fmt_key = static_cast<char*>(rat_alloc(&state_, state_.fmt_total));
        std::memset(s->fmt_key, ' ', size_t(state_.fmt_total));
        for (size_t k = 0; k < in.values.size(); ++k)
            std::memcpy(s->fmt_key + state_.fmt_offset[k], in.values[k].data(),
                        std::min<size_t>(in.values[k].size(), kFmtWidth));
        for (int j = 0; j < 2; ++j) {
            s->pop[j].rate = in.rate[j];
            s->pop[j].lcl = in.lcl[j];
            s->pop[j].ucl = in.ucl[j];
            s->pop[j].prop = in.prop[j];
            s->pop[j].time = in.time[j];
            s->pop[j].events = s->pop[j].se = s->pop[j].expected = kMissing;
        }
        s->ref_rate = in.ref_rate;
        s->ref_prop = in.ref_prop;
        s->smr = in.smr;
        s->smr_lcl = in.smr_lcl;
        s->smr_ucl = in.smr_ucl;
        return s;
    }

    size_t output_count() const { return step().outputs.size(); }
    const plottest::GraphOutput& graph(size_t i = 0) const {
        return std::get<plottest::GraphOutput>(step().outputs.at(i));
    }
    // The phantom rows of graph i.
    const plottest::TableOutput& phantom(size_t i = 0) const { return *graph(i).data; }
    std::vector<std::string> rows(size_t i = 0) const { return plottest::rows_text(phantom(i)); }

    // The text of a dynamic, a number for numeric dynamics ("" when absent).
    std::string dyn(const std::string& name, size_t i = 0) const {
        const kiv::vek::DynamicValue* v = phantom(i).dynamic(name);
        if (v == nullptr) return "";
        if (const auto* s = std::get_if<std::string>(v)) return *s;
        char buf[64];
        if (const auto* n = std::get_if<int64_t>(v)) std::snprintf(buf, sizeof buf, "%lld", (long long)*n);
        else std::snprintf(buf, sizeof buf, "%.6g", std::get<double>(*v));
        return buf;
    }

    int reference_handle_ = 0;
    std::string axis_label_;
};
