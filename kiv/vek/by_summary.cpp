// The summary across BY groups.
#include "kiv/vek/by_summary.h"

#include <algorithm>
#include <string_view>

namespace kiv::vek {

namespace {

// Where a table keeps its estimate and limits: column indexes, or -1.
struct Source {
    int estimate = -1, lower = -1, upper = -1, population = -1;
};

Source source_of(const TableOutput& t) {
    Source s;
    if (t.factoid) return s;
    if (t.name == "Velmora" || t.name == "StdRisk") {   // standardized rates, or risks (STAT=RISK)
        s.estimate = t.column_index(t.name);
        s.lower = t.column_index("LowerCL");
        s.upper = t.column_index("UpperCL");
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i].template_column == "Population") s.population = int(i);
    } else if (t.name == "Smr") {
        s.estimate = t.column_index("Smr");
        s.lower = t.column_index("SmrLcl");
        s.upper = t.column_index("SmrUcl");
    } else if (t.name == "Effect") {
        // The ratio or difference: the column after the compared rate (or risk).
        const int comp = std::max(t.column_index("CompRate"), t.column_index("CompRisk"));
        if (comp >= 0 && size_t(comp + 1) < t.columns.size()) s.estimate = comp + 1;
        s.lower = t.column_index("LowerCL");
        s.upper = t.column_index("UpperCL");
    }
    return s;
}

Column text_column(std::string name, std::string label = {}) {
    Column c;
    c.name = std::move(name);
    c.label = std::move(label);
    c.numeric = false;
    return c;
}

}  // namespace

std::optional<TableOutput> by_summary(const Step& step) {
    TableOutput sum;
    sum.path = "Kiv.BySummary";
    sum.name = "BySummary";
    sum.label = "Summary across BY groups";
    sum.group = "summary";
    sum.group_label = "Summary across BY groups";
    const ByValues* first_by = nullptr;
    for (const Output& out : step.outputs) {
        const auto* t = std::get_if<TableOutput>(&out);
        if (t == nullptr || t->by.empty() || t->by_group == 0) continue;
        const Source s = source_of(*t);
        if (s.estimate < 0) continue;
        if (first_by == nullptr) {
            first_by = &t->by;
            for (const auto& [name, value] : t->by) sum.columns.push_back(text_column(name));
            sum.columns.push_back(text_column("Population"));
            sum.columns.push_back(text_column("Table"));
            sum.columns.push_back(text_column("Statistic"));
            for (const char* n : {"Estimate", "LowerCL", "UpperCL"}) {
                Column c;
                c.name = n;
                sum.columns.push_back(c);
            }
        } else if (t->by.size() != first_by->size()) {
            continue;   // the BY variables are the same in every group of a step
        }
        const Column& est = t->columns[size_t(s.estimate)];
        std::string statistic = t->name == "Smr" ? "SMR" : est.name;   // RateRatio, RateDiff, ...
        const int method = t->column_index("Method");
        for (const auto& r : t->rows) {
            auto cell = [&r](int i) { return i >= 0 && size_t(i) < r.size() ? r[size_t(i)] : Value{}; };
            std::vector<Value> row;
            for (const auto& [name, value] : t->by) row.push_back(text_value(value));
            Value pop = cell(s.population);
            if (pop.kind == Value::Kind::Missing && s.population < 0) pop = text_value("");
            row.push_back(pop);
            row.push_back(text_value(t->label.empty() ? t->name : t->label));
            if (t->name == "Velmora" || t->name == "StdRisk") {
                const Value m = cell(method);
                statistic = m.kind == Value::Kind::Text && m.text == "Indirect" ? "ISR" : "Standardized";
            }
            row.push_back(text_value(statistic));
            row.push_back(cell(s.estimate));
            row.push_back(cell(s.lower));
            row.push_back(cell(s.upper));
            sum.rows.push_back(std::move(row));
        }
    }
    if (sum.rows.empty()) return std::nullopt;
    return sum;
}

}  // namespace kiv::vek
