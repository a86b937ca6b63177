// The summary across BY groups.
#include "kiv/vek/by_summary.h"

#include <cmath>
#include <string_view>

namespace kiv::vek {

namespace {

// Where a table keeps its estimate and limits: column indexes, or -1.
struct Source {
    // Column indexes into TableOutput::columns, with -1 meaning the table has no such column.
    int estimate = -1, lower = -1, upper = -1, population = -1;
    int reference = -1;   // the reference population's crude rate or risk, when the table has it
};

Source source_of(const TableOutput& t) {
    Source s;
    // Factoid tables never supply an estimate, so they stay all -1 and are skipped by the summary.
    if (t.factoid) return s;
    if (t.name == "Velmora" || t.name == "StdRisk") {   // the standardized rate or risk
        s.estimate = t.column_index(t.name);
        s.lower = t.column_index("LowerCL");
        s.upper = t.column_index("UpperCL");
        s.reference = t.column_index(t.name == "Velmora" ? "RefCrudeRate" : "RefCrudeRisk");
        // The population column is found by its template column, not its name. If several match,
        // the last one wins.
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i].template_column == "Population") s.population = int(i);
    } else if (t.name == "Smr") {
        s.estimate = t.column_index("Smr");
        s.lower = t.column_index("SmrLcl");
        s.upper = t.column_index("SmrUcl");
    } else if (t.name == "Effect") {
        // The ratio or difference: the column after the compared rate.
        int comp = t.column_index("CompRate");
        if (comp < 0) comp = t.column_index("CompRisk");
        // The estimate is taken only when a column really follows CompRate (or CompRisk, when
        // there is no CompRate).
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

std::optional<AdjustedEffect> adjusted_effect(const TableOutput& t) {
    if (t.name != "Effect") return std::nullopt;
    const Source s = source_of(t);
    // Only the first row is read.
    if (s.estimate < 0 || t.rows.empty()) return std::nullopt;
    const auto& r = t.rows.front();
    // An index that is -1, out of range, or at a non-number cell gives NaN.
    auto number = [&r](int i) {
        return i >= 0 && size_t(i) < r.size() && r[size_t(i)].kind == Value::Kind::Number ? r[size_t(i)].number
                                                                                             : NAN;
    };
    AdjustedEffect a;
    a.estimate = number(s.estimate);
    // Only the estimate must be finite; the limits may stay NaN.
    if (!std::isfinite(a.estimate)) return std::nullopt;
    a.lower = number(s.lower);
    a.upper = number(s.upper);
    // "RateRatio" -> "Adjusted rate ratio", "RiskDiff" -> "Adjusted risk difference".
    a.label = "Adjusted";
    const std::string& name = t.columns[size_t(s.estimate)].name;
    // Each capital letter starts a new lower-case word: "RateRatio" becomes "Adjusted rate ratio",
    // and "RiskDiff" becomes "Adjusted risk diff".
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] >= 'A' && name[i] <= 'Z') a.label += ' ';
        a.label += char(name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]);
    }
    // A label ending in " diff" gets "erence" appended, so "Adjusted risk diff" becomes "Adjusted
    // risk difference".
    if (a.label.size() > 5 && a.label.compare(a.label.size() - 5, 5, " diff") == 0) a.label += "erence";
    return a;
}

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
        // Skips graphs, tables without BY values, tables with by_group 0, and tables that
        // source_of gives no estimate.
        if (t == nullptr || t->by.empty() || t->by_group == 0) continue;
        const Source s = source_of(*t);
        if (s.estimate < 0) continue;
        // The first eligible table fixes the columns: its BY names, then Population, Statistic,
        // the four numeric columns, and Table. Later tables with a different BY count are skipped.
        if (first_by == nullptr) {
            first_by = &t->by;
            for (const auto& [name, value] : t->by) sum.columns.push_back(text_column(name));
            sum.columns.push_back(text_column("Population"));
            sum.columns.push_back(text_column("Statistic"));
            for (const char* n : {"Estimate", "LowerCL", "UpperCL", "Reference"}) {
                Column c;
                c.name = n;
                sum.columns.push_back(c);
            }
            sum.columns.push_back(text_column("Table"));   // last: long, and the statistic says what it holds
        } else if (t->by.size() != first_by->size()) {
            continue;   // the BY variables are the same in every group of a step
        }
        const Column& est = t->columns[size_t(s.estimate)];
        // Starts as the estimate column's name ("SMR" for the SMR table). Standardized rows
        // overwrite it below.
        std::string statistic = t->name == "Smr" ? "SMR" : est.name;   // RateRatio, RateDiff, ...
        const int method = t->column_index("Method");
        for (const auto& r : t->rows) {
            // A missing Value stands in for any column the table lacks.
            auto cell = [&r](int i) { return i >= 0 && size_t(i) < r.size() ? r[size_t(i)] : Value{}; };
            std::vector<Value> row;
            for (const auto& [name, value] : t->by) row.push_back(text_value(value));
            Value pop = cell(s.population);
            // With no population column at all, the cell is empty text. A population column whose
            // cell is missing stays missing.
            if (pop.kind == Value::Kind::Missing && s.population < 0) pop = text_value("");
            row.push_back(pop);
            Value reference;   // missing: no reference value
            if (t->name == "Velmora" || t->name == "StdRisk") {
                const Value m = cell(method);
                // Decided per row from the Method cell: "Indirect" gives ISR, anything else gives
                // Standardized.
                const bool isr = m.kind == Value::Kind::Text && m.text == "Indirect";
                statistic = isr ? "ISR" : "Standardized";
                reference = cell(s.reference);
            } else if (statistic == "SMR" || statistic.find("Ratio") != std::string::npos) {
                reference = number_value(1);
            } else if (statistic.find("Diff") != std::string::npos) {
                reference = number_value(0);
            }
            row.push_back(text_value(statistic));
            row.push_back(cell(s.estimate));
            row.push_back(cell(s.lower));
            row.push_back(cell(s.upper));
            row.push_back(reference);
            // Uses the table's label, or its name when the label is empty.
            row.push_back(text_value(t->label.empty() ? t->name : t->label));
            sum.rows.push_back(std::move(row));
        }
    }
    if (sum.rows.empty()) return std::nullopt;
    return sum;
}

}  // namespace kiv::vek
