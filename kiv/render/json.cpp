// The results.json renderer.
#include "kiv/render/json.h"

#include <cmath>
#include <map>

#include "kiv/cli/version.h"
#include "kiv/vek/session.h"

namespace kiv::render {

using nlohmann::ordered_json;

namespace {

// An ordinary missing value ('.') becomes null, and any other missing value becomes its text from
// missing_text. Numbers are handled after the switch.
ordered_json value_json(const vek::Value& v) {
    switch (v.kind) {
    case vek::Value::Kind::Missing:
        return v.missing == '.' ? ordered_json(nullptr) : ordered_json(vek::missing_text(v));
    case vek::Value::Kind::Text: return v.text;
    case vek::Value::Kind::Number: break;
    }
    const double x = v.number;
    if (!std::isfinite(x)) return nullptr;   // JSON has no infinities; row() says why
    // Whole numbers below 2^53 in magnitude are written as integers, so 3.0 prints as 3 while 2.5
    // and 1e20 stay doubles. Negative zero stays a double to keep its sign.
    if (x == std::floor(x) && std::fabs(x) < 9007199254740992.0 && !(x == 0 && std::signbit(x)))
        return int64_t(x);
    return x;
}

ordered_json by_json(const vek::ByValues& by) {
    // No BY variables gives null rather than an empty object; otherwise names map to values in
    // their order.
    if (by.empty()) return nullptr;
    ordered_json o = ordered_json::object();
    for (const auto& [name, value] : by) o[name] = value;
    return o;
}

ordered_json group_json(const std::optional<std::string>& g) {
    return g ? ordered_json(*g) : ordered_json(nullptr);
}

}  // namespace

std::string JsonRenderer::text() const {
    // Output is indented by two spaces and not forced to ASCII. Invalid UTF-8 is replaced instead
    // of making dump throw.
    return doc_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void JsonRenderer::begin_report(const std::string& program) {
    // A fresh document per report, with an empty steps array that finish_step appends to.
    doc_ = ordered_json::object();
    doc_["program"] = program;
    doc_["version"] = kVersion;
    doc_["steps"] = ordered_json::array();
}

void JsonRenderer::begin_step(const vek::Step& step) {
    step_ = ordered_json::object();
    step_["procedure"] = step.procedure;
    step_["line"] = step.line;
    step_["exit_code"] = step.exit_code;
    // The exit status in words is written only for steps that ended.
    if (step.ended) step_["exit_status"] = vek::exit_words(step.exit_code);
    if (!step.titles.empty()) step_["titles"] = step.titles;
    ordered_json messages = ordered_json::array();
    for (const vek::StepMessage& m : step.messages) {
        ordered_json where = nullptr;
        const vek::MessageWhere& w = m.where;
        // where stays null unless the message has a source line or BY values. data_set is null
        // when empty, and column is given only when positive.
        if (w.line > 0 || !w.by.empty()) {
            where = ordered_json::object();
            if (w.line > 0) {
                where["data_set"] = w.data_set.empty() ? ordered_json(nullptr) : ordered_json(w.data_set);
                where["file"] = w.file;
                where["line"] = w.line;
                if (w.column > 0) where["column"] = w.column;
            }
            where["by"] = by_json(w.by);
        }
        messages.push_back({{"set", m.set}, {"number", m.number}, {"severity", m.severity}, {"text", m.text},
                            {"where", std::move(where)}});
    }
    step_["messages"] = std::move(messages);
    step_["outputs"] = ordered_json::array();
}

// The layout is ignored: JSON keeps stored values, not formatted cells.
void JsonRenderer::begin_table(const vek::TableOutput& t, const TableLayout&) {
    table_ = ordered_json::object();
    table_["kind"] = "table";
    table_["path"] = t.path;
    table_["name"] = t.name;
    table_["label"] = t.label;
    table_["group"] = group_json(t.group);
    table_["by"] = by_json(t.by);
    ordered_json dyn = ordered_json::object();
    for (const auto& [name, value] : t.dynamics)
        std::visit([&dyn, &name = name](const auto& v) { dyn[name] = v; }, value);
    table_["dynamics"] = std::move(dyn);
    // An effect's direction in words: which population is over (or minus) which.
    if (std::string d = t.dynamic_text("_Direction_"); !d.empty()) table_["direction"] = d;

    keys_.clear();
    std::map<std::string, int> seen;
    ordered_json columns = ordered_json::array();
    for (const vek::Column& c : t.columns) {
        std::string key = c.name;
        // Repeated column names get a count suffix so every row key is distinct; for example A, A,
        // A give A, A_2, A_3. keys_ keeps this order for row().
        if (int n = ++seen[c.name]; n > 1) key += "_" + std::to_string(n);
        keys_.push_back(key);
        std::string type = c.numeric ? "numeric" : "character";
        if (t.factoid && c.name == "Value") {
            bool numbers = false, texts = false;
            for (const auto& r : t.rows)
                if (r.size() > 1) (r[1].kind == vek::Value::Kind::Text ? texts : numbers) = true;
            type = numbers && texts ? "mixed" : numbers ? "numeric" : "character";
        }
        ordered_json col = {{"name", key}, {"label", t.factoid ? c.name : column_label(c)}, {"type", type}};
        if (!c.template_column.empty()) col["template_column"] = c.template_column;
        // This names the companion key that row() fills with the formatted text.
        if (c.formatted) col["formatted"] = key + "_formatted";
        columns.push_back(std::move(col));
    }
    table_["columns"] = std::move(columns);
    table_["rows"] = ordered_json::array();
}

void JsonRenderer::row(const std::vector<vek::Value>& values, const std::vector<std::string>&) {
    ordered_json r = ordered_json::object();
    // Values beyond the known columns are dropped.
    for (size_t i = 0; i < values.size() && i < keys_.size(); ++i) {
        r[keys_[i]] = value_json(values[i]);
        const vek::Value& v = values[i];
        if (v.kind == vek::Value::Kind::Number && !std::isfinite(v.number)) {
            if (!table_.contains("nonfinite")) table_["nonfinite"] = ordered_json::array();
            // The row number is one-based: the count of rows already stored plus one, since this
            // row is pushed only afterwards.
            table_["nonfinite"].push_back({{"row", table_["rows"].size() + 1},
                                           {"column", keys_[i]},
                                           {"value", std::isnan(v.number) ? "NaN"
                                                     : v.number > 0    ? "Infinity"
                                                                       : "-Infinity"}});
        }
        // A GROUP or STRATA value keeps its stored value; its formatted text beside it.
        if (!values[i].formatted.empty()) r[keys_[i] + "_formatted"] = values[i].formatted;
    }
    table_["rows"].push_back(std::move(r));
}

// The table joins the current step's outputs; begin_step must have opened the step.
void JsonRenderer::finish_table() { step_["outputs"].push_back(std::move(table_)); }

void JsonRenderer::graph(const vek::GraphOutput& g) {
    // Only the graph's identity and its file are recorded, not its data.
    step_["outputs"].push_back({{"kind", "graph"},
                                {"name", g.name},
                                {"template", g.template_path},
                                {"label", g.label},
                                {"group", group_json(g.group)},
                                {"by", by_json(g.by)},
                                {"file", g.file}});
}

void JsonRenderer::finish_step(const vek::Step&) { doc_["steps"].push_back(std::move(step_)); }

// The document is complete once the last step is appended.
void JsonRenderer::finish_report() {}

std::string results_json(const std::string& program, const vek::Session& session) {
    JsonRenderer r;
    render_session(program, session, r);
    return r.text();
}

}  // namespace kiv::render
