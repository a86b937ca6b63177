// The session's bookkeeping: steps, BY values, delivery, and the values of
// the report model.
#include "kiv/vek/session.h"

#include "kiv/vek/by_summary.h"

#include <cmath>
#include <cstdio>

#include "abi/missing.h"
#include "kiv/text.h"
#include "kiv/vek/objects.h"

namespace kiv::vek {

// ---------------------------------------------------------------------------
// Values

Value number_value(double v) {
    // Missing values keep only a one-byte tag: when ::missing_text gives a two-byte form such as
    // ".A", its second byte is stored; any other form is recorded as '.'.
    Value out;
    if (!is_missing(v)) {
        out.kind = Value::Kind::Number;
        out.number = v;
        return out;
    }
    out.kind = Value::Kind::Missing;
    const std::string_view text = ::missing_text(v);
    out.missing = text.size() == 2 ? text[1] : '.';
    return out;
}

// Trailing blanks and NUL bytes are stripped first, so a fixed-width field "ab  " becomes "ab". A
// value of only blanks becomes empty text, but it is still of kind Text and never Missing.
Value text_value(std::string_view bytes) {
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.remove_suffix(1);
    Value out;
    out.kind = Value::Kind::Text;
    out.text.assign(bytes);
    return out;
}

// This reverses number_value's tag: '.' prints as "." and the tag 'A' prints as ".A".
std::string missing_text(const Value& v) {
    if (v.missing == '.') return ".";
    return std::string(".") + v.missing;
}

std::string where_prefix(const MessageWhere& where) {
    std::string by;
    for (const auto& [name, value] : where.by) by += (by.empty() ? "" : " ") + name + "=" + value;
    if (where.line > 0)
        return where.file + " line " + std::to_string(where.line) +
               (where.column > 0 ? ", column " + std::to_string(where.column) : std::string()) +
               (by.empty() ? "" : " (BY " + by + ")") + ": ";
    return by.empty() ? std::string() : "BY " + by + ": ";
}

std::string message_line(const StepMessage& m) {
    // An empty severity drops the "NOTE: " style prefix, so the line starts with the location or
    // the text itself.
    return (m.severity.empty() ? std::string() : m.severity + ": ") + where_prefix(m.where) + m.text;
}

std::string exit_words(int code) {
    switch (code) {
    case 0: return "completed";
    case 4: return "completed with warnings";
    case 120: return "stopped: output error";
    case 1008: return "stopped: data error";
    case 1012: return "ended with errors";
    case 1016: return "stopped: parser set-up error";
    case 1020: return "stopped: a variable could not be bound";
    case 1024: return "stopped: too many errors";
    case 1028: return "stopped: out of memory";
    case 3000: return "stopped: statement error";
    // Any code not listed here, including negative ones, reads as a generic stop.
    default: return "stopped: error";
    }
}

const DynamicValue* TableOutput::dynamic(std::string_view name) const {
    // This is a linear scan that returns the first entry with the name. The pointer stays valid
    // only while `dynamics` is not changed.
    for (const auto& [n, v] : dynamics)
        if (n == name) return &v;
    return nullptr;
}

std::string TableOutput::dynamic_text(std::string_view name) const {
    const DynamicValue* v = dynamic(name);
    // A missing dynamic and a dynamic that holds a non-string alternative both give "", so callers
    // cannot tell them apart from an empty text.
    if (v == nullptr) return {};
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    return {};
}

int TableOutput::column_index(std::string_view name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return int(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Session

namespace {
// This is set by begin_step. The destructor clears it only when it still points at the session
// being destroyed, so destroying an older session leaves a newer one active.
Session* g_active = nullptr;

// Letters, digits, '-' and '_' only: safe as part of a file name.
std::string file_safe(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        out += ok ? c : '_';
    }
    // Each byte maps to exactly one byte, so the length is kept; only an empty name falls back to
    // "graph".
    return out.empty() ? std::string("graph") : out;
}

// A BY value as part of a file name: letters, digits, '.', '-' and '_' kept,
// anything else '_', at most 40 bytes, never "." or "..".
std::string value_safe(const std::string& value) {
    std::string out;
    for (char c : value.substr(0, 40)) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        out += ok ? c : '_';
    }
    // When the value is empty or all dots, a '_' is put in front: "" becomes "_" and ".." becomes
    // "_..", so the part can never name the current or parent directory.
    return out.empty() || out.find_first_not_of('.') == std::string::npos ? "_" + out : out;
}

// The kind of a plot from its graph name: "StrataRatePlot" -> "rate",
// "StrataSMRPlot" -> "smr", "BySummaryPlot" -> "summary".
std::string plot_kind(const std::string& name) {
    std::string k = name;
    if (k == "BySummaryPlot") return "summary";
    // A name that is exactly "Strata" or "Plot" keeps that text. "StrataRatePlotHoriz" loses
    // "Strata" but does not end in "Plot", so it becomes "rateplothoriz".
    if (k.rfind("Strata", 0) == 0 && k.size() > 6) k = k.substr(6);
    if (k.size() > 4 && k.compare(k.size() - 4, 4, "Plot") == 0) k.resize(k.size() - 4);
    return lower(file_safe(k));
}
}  // namespace

std::string Session::plot_file(const std::string& graph_name, const ByValues& by) {
    // During a step, steps_.size() is the 1-based number of the current step.
    std::string base = "step" + std::to_string(steps_.size()) + "-" + plot_kind(graph_name);
    for (const auto& [name, value] : by) base += "-" + file_safe(name).substr(0, 40) + "=" + value_safe(value);
    if (base.size() > 200) base.resize(200);   // file names have at most 255 bytes
    std::string file = "plots/" + base + ".svg";
    // plot_files_ spans the whole run, so a second identical name becomes "...-2.svg", then "-3",
    // and so on. A name cut at 200 bytes can also collide here.
    for (int n = 2; !plot_files_.insert(file).second; ++n) file = "plots/" + base + "-" + std::to_string(n) + ".svg";
    return file;
}

Session::Session() = default;

Session::~Session() {
    // The object system is released while every other member is still alive, because it was built
    // with a reference to this session. Otherwise lookup_ and other members declared after it
    // would be destroyed first.
    objects_.reset();
    if (g_active == this) g_active = nullptr;
}

Session* Session::active() { return g_active; }

void Session::begin_step(std::string procedure, int line) {
    // The open step keeps whatever exit code it already holds.
    if (in_step_) end_step(steps_.back().exit_code);
    Step s;
    s.procedure = std::move(procedure);
    s.line = line;
    // Titles are copied now, so a later set_titles changes only the steps that begin after it.
    s.titles = titles_;
    steps_.push_back(std::move(s));
    in_step_ = true;
    by_.clear();
    by_group_ = 0;
    lookup_ = nullptr;
    objects_ = std::make_unique<ObjectSystem>(*this);
    g_active = this;
}

// The pointer refers into steps_ and is invalidated by the next begin_step's push_back.
Step* Session::current_step() { return in_step_ ? &steps_.back() : nullptr; }

void Session::add_message(int set, int number, std::string severity, std::string text, MessageWhere where) {
    if (Step* s = current_step())
        s->messages.push_back({set, number, std::move(severity), std::move(text), std::move(where)});
}

void Session::set_by(ByValues by) {
    by_ = std::move(by);
    // Every call counts as a new group, even when the values repeat the previous ones or are
    // empty.
    ++by_group_;
}

void Session::end_step(int exit_code) {
    if (!in_step_) return;
    // Each effect plot gets the adjusted effect of its BY group's effect table.
    std::vector<Output>& outputs = steps_.back().outputs;
    // When several tables share the plot's BY group and values, the last one for which
    // adjusted_effect gives a value wins.
    for (Output& o : outputs) {
        auto* g = std::get_if<GraphOutput>(&o);
        if (g == nullptr || g->name != "StrataEffectPlot") continue;
        for (const Output& other : outputs)
            if (const auto* t = std::get_if<TableOutput>(&other); t && t->by_group == g->by_group && t->by == g->by)
                if (auto a = adjusted_effect(*t)) g->adjusted = std::move(*a);
    }
    // After the last BY group: the summary across the groups, and its forest plot.
    if (std::optional<TableOutput> sum = by_summary(steps_.back())) {
        if (graphics_) {
            // The plot copies *sum into g.data before *sum is moved into the outputs; reversing
            // these steps would leave the plot with moved-from data.
            GraphOutput g;
            g.name = "BySummaryPlot";
            g.template_path = "Kiv.Graphics.ForestPlot";
            g.label = sum->label;
            g.group = sum->group;
            // The summary plot's file name carries no BY values, because it covers all the groups.
            g.file = plot_file(g.name, {});
            g.data = *sum;
            steps_.back().outputs.push_back(std::move(*sum));
            steps_.back().outputs.push_back(std::move(g));
        } else {
            steps_.back().outputs.push_back(std::move(*sum));
        }
    }
    steps_.back().exit_code = exit_code;
    steps_.back().ended = true;
    in_step_ = false;
    lookup_ = nullptr;
    // The objects are dropped only after the summary and effect links are added, so end_step's own
    // work does not depend on them.
    objects_.reset();
    by_.clear();
}

void Session::label_columns(TableOutput& t) const {
    if (!lookup_) return;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        Column& c = t.columns[i];
        // Only columns from the "Strata" and "Population" templates are touched. An existing label
        // is replaced only when it is empty or just repeats the column name.
        if (c.template_column != "Strata" && c.template_column != "Population") continue;
        const std::optional<VariableView> v = lookup_(c.name);
        if (!v) continue;
        if (!v->label.empty() && (c.label.empty() || c.label == c.name)) c.label = v->label;
        if (!v->format) continue;
        for (auto& row : t.rows) {
            if (i >= row.size()) continue;
            // When the format gives nullopt, the cell's formatted text is left as it was. The
            // column is marked formatted as soon as any one cell gets text.
            if (std::optional<std::string> text = v->format(row[i])) {
                row[i].formatted = std::move(*text);
                c.formatted = true;
            }
        }
    }
}

void Session::deliver(Output output) {
    Step* s = current_step();
    if (s == nullptr) return;
    if (auto* t = std::get_if<TableOutput>(&output)) {
        // Labels are applied before stamping, while lookup_ still describes the current step.
        label_columns(*t);
        t->by = by_;
        // Output delivered with no BY values shares group 0, so end_step's group match also pairs
        // such tables and plots.
        t->by_group = by_.empty() ? 0 : by_group_;
    } else if (auto* g = std::get_if<GraphOutput>(&output)) {
        g->by = by_;
        g->by_group = by_.empty() ? 0 : by_group_;
        g->file = plot_file(g->name, by_);
    }
    s->outputs.push_back(std::move(output));
}

}  // namespace kiv::vek
