// The CSV files of the report's tables.
#include "kiv/render/csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <variant>

#include "kiv/render/text_util.h"

namespace kiv::render {
namespace {

// Letters, digits, '-' and '_' only: a table name as part of a file name.
std::string file_safe(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        out += ok ? c : '_';
    }
    return out.empty() ? std::string("table") : out;
}

std::string cell(const vek::Value& v) {
    switch (v.kind) {
    case vek::Value::Kind::Missing: return v.missing == '.' ? std::string() : vek::missing_text(v);
    case vek::Value::Kind::Text: return v.text;
    case vek::Value::Kind::Number: return csv_number(v.number);
    }
    return {};
}

// The rows of one table kind of a step, gathered over its BY groups.
struct Sheet {
    std::string name;
    std::vector<std::string> by_names;      // the BY variables, in BY order
    std::vector<std::string> keys;          // the table's columns, as results.json names them
    std::map<std::string, size_t> key_at;
    std::vector<std::map<std::string, std::string>> rows;   // by name or key -> field
    std::set<std::string> formatted;        // keys with a NAME_formatted column

    void add(const vek::TableOutput& t) {
        for (const auto& [name, value] : t.by)
            if (std::find(by_names.begin(), by_names.end(), name) == by_names.end()) by_names.push_back(name);
        std::vector<std::string> table_keys;
        std::map<std::string, int> seen;
        for (const vek::Column& c : t.columns) {
            std::string key = c.name;
            if (const int n = ++seen[c.name]; n > 1) key += "_" + std::to_string(n);
            table_keys.push_back(key);
            if (key_at.emplace(key, keys.size()).second) keys.push_back(key);
            if (c.formatted) formatted.insert(key);
        }
        for (const auto& values : t.rows) {
            std::map<std::string, std::string> r;
            for (const auto& [name, value] : t.by) r["\x01" + name] = value;
            for (size_t i = 0; i < values.size() && i < table_keys.size(); ++i) {
                r[table_keys[i]] = cell(values[i]);
                if (!values[i].formatted.empty()) r[table_keys[i] + "\x02"] = values[i].formatted;
            }
            rows.push_back(std::move(r));
        }
    }

    std::string text() const {
        // The header: a BY variable that has the name of a table column is "NAME_by".
        std::vector<std::pair<std::string, std::string>> fields;   // heading, row key
        for (const std::string& b : by_names) fields.emplace_back(key_at.count(b) ? b + "_by" : b, "\x01" + b);
        for (const std::string& k : keys) {
            fields.emplace_back(k, k);
            if (formatted.count(k)) fields.emplace_back(k + "_formatted", k + "\x02");
        }
        std::string out;
        auto line = [&out](const std::vector<std::string>& cells) {
            for (size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + csv_field(cells[i]);
            out += "\r\n";
        };
        std::vector<std::string> cells;
        for (const auto& f : fields) cells.push_back(f.first);
        line(cells);
        for (const auto& r : rows) {
            cells.clear();
            for (const auto& f : fields) {
                const auto it = r.find(f.second);
                cells.push_back(it == r.end() ? std::string() : it->second);
            }
            line(cells);
        }
        return out;
    }
};

}  // namespace

std::string csv_number(double x) {
    if (std::isnan(x)) return {};
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    if (x == std::floor(x) && std::fabs(x) < 9007199254740992.0 && !(x == 0 && std::signbit(x)))
        return std::to_string(int64_t(x));
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x);   // shortest round-trip form
    return std::string(buf, res.ptr);
}

std::string csv_field(const std::string& raw) {
    const std::string text = valid_utf8(raw);
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<ReportFile> csv_tables(const vek::Session& session) {
    std::vector<ReportFile> files;
    std::set<std::string> used;
    int step_number = 0;
    for (const vek::Step& step : session.steps()) {
        ++step_number;
        std::vector<Sheet> sheets;
        for (const vek::Output& o : step.outputs) {
            const auto* t = std::get_if<vek::TableOutput>(&o);
            if (t == nullptr) continue;
            auto it = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.name == t->name; });
            if (it == sheets.end()) {
                sheets.push_back({});
                sheets.back().name = t->name;
                it = sheets.end() - 1;
            }
            it->add(*t);
        }
        for (const Sheet& s : sheets) {
            const std::string base = "tables/step" + std::to_string(step_number) + "-" + file_safe(s.name);
            std::string name = base + ".csv";
            for (int n = 2; !used.insert(name).second; ++n) name = base + "-" + std::to_string(n) + ".csv";
            files.push_back({name, s.text()});
        }
    }
    return files;
}

}  // namespace kiv::render
