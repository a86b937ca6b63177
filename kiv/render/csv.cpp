// The CSV files of the report's tables.
#include "kiv/render/csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <variant>

#include "kiv/render/text_util.h"
#include "kiv/text.h"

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
    // An empty name gives "table"; a name of other characters keeps its length in underscores, so
    // "a b!" becomes "a_b_".
    return out.empty() ? std::string("table") : out;
}

std::string cell(const vek::Value& v) {
    switch (v.kind) {
    // An ordinary missing value ('.') gives an empty field; any other missing code is written as
    // vek::missing_text gives it.
    case vek::Value::Kind::Missing: return v.missing == '.' ? std::string() : vek::missing_text(v);
    case vek::Value::Kind::Text: return v.text;
    case vek::Value::Kind::Number: return csv_number(v.number);
    }
    return {};
}

// The column names of a table as results.json gives them: a repeated name
// gets a suffix ("Type_2").
std::vector<std::string> json_keys(const vek::TableOutput& t) {
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    for (const vek::Column& c : t.columns) {
        std::string key = c.name;
        // seen counts each original name, so columns Type, N, Type give keys Type, N, Type_2, and
        // a third Type gives Type_3.
        if (const int n = ++seen[c.name]; n > 1) key += "_" + std::to_string(n);
        keys.push_back(std::move(key));
    }
    return keys;
}

// One table kind of a step: its tables over the BY groups, written as one
// file (the rows are read from the tables as they are written).
struct Sheet {
    std::string name;
    // Pointers into the session's outputs, which must outlive every call to text().
    std::vector<const vek::TableOutput*> tables;

    std::string text() const {
        // The columns: the BY variables, then every table column in the order first met.
        std::vector<std::string> by_names, keys;
        std::map<std::string, size_t> key_at;
        std::set<std::string> formatted;   // keys followed by NAME_formatted
        for (const vek::TableOutput* t : tables) {
            for (const auto& [name, value] : t->by)
                if (std::find(by_names.begin(), by_names.end(), name) == by_names.end()) by_names.push_back(name);
            const std::vector<std::string> k = json_keys(*t);
            for (size_t i = 0; i < k.size(); ++i) {
                // emplace fails for a key already met, so keys keeps first-met order across all
                // the sheet's tables and key_at gives each key its one position.
                if (key_at.emplace(k[i], keys.size()).second) keys.push_back(k[i]);
                // A key counts as formatted if any table marks that column so, and then the
                // NAME_formatted field exists in the rows of every table.
                if (t->columns[i].formatted) formatted.insert(k[i]);
            }
        }
        // Field positions: the BY values, then each key and its formatted text.
        std::vector<size_t> field_of_key(keys.size());
        std::vector<std::string> header;
        // A BY name that is also a column key gets "_by", so BY Sex beside a column Sex gives the
        // fields Sex_by and Sex.
        for (const std::string& b : by_names) header.push_back(key_at.count(b) ? b + "_by" : b);
        for (size_t k = 0; k < keys.size(); ++k) {
            // A key's formatted field, when it has one, is always the next field, which the row
            // loop writes at at[i] + 1.
            field_of_key[k] = header.size();
            header.push_back(keys[k]);
            if (formatted.count(keys[k])) header.push_back(keys[k] + "_formatted");
        }

        std::string out;
        auto line = [&out](const std::vector<std::string>& cells) {
            for (size_t i = 0; i < cells.size(); ++i) {
                if (i) out += ',';
                out += csv_field(cells[i]);
            }
            out += "\r\n";
        };
        line(header);
        std::vector<std::string> cells;
        for (const vek::TableOutput* t : tables) {
            // Where this table's columns go.
            const std::vector<std::string> k = json_keys(*t);
            std::vector<size_t> at;
            for (const std::string& key : k) at.push_back(field_of_key[key_at.at(key)]);
            for (const auto& values : t->rows) {
                // Every field starts empty, so a column or BY variable that this table lacks stays
                // empty in its rows.
                cells.assign(header.size(), std::string());
                for (size_t b = 0; b < by_names.size(); ++b)
                    for (const auto& [name, value] : t->by)
                        if (name == by_names[b]) cells[b] = value;
                // A row with fewer values than columns leaves the remaining fields empty; values
                // beyond the table's columns are dropped.
                for (size_t i = 0; i < values.size() && i < at.size(); ++i) {
                    cells[at[i]] = cell(values[i]);
                    if (!values[i].formatted.empty() && formatted.count(k[i])) cells[at[i] + 1] = values[i].formatted;
                }
                line(cells);
            }
        }
        return out;
    }
};

}  // namespace

std::string csv_number(double x) {
    if (std::isnan(x)) return {};
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    // Whole numbers below 2^53 in magnitude print as integers, so 12.0 gives "12"; negative zero
    // is left to to_chars so that its sign is kept.
    if (x == std::floor(x) && std::fabs(x) < 9007199254740992.0 && !(x == 0 && std::signbit(x)))
        return std::to_string(int64_t(x));
    char buf[64];
    // Other values take the shortest text that reads back as the same double, such as "0.1" or
    // "1e+300".
    const auto res = std::to_chars(buf, buf + sizeof buf, x);   // shortest round-trip form
    return std::string(buf, res.ptr);
}

std::string csv_field(const std::string& raw) {
    std::string out;
    // The text passes through valid_utf8 before append_csv_field decides on quoting and doubles
    // inner quotes.
    append_csv_field(out, valid_utf8(raw));
    return out;
}

std::vector<ReportFile> csv_tables(const vek::Session& session) {
    std::vector<ReportFile> files;
    std::set<std::string> used;
    // Every step is counted, including those without tables, so file numbers follow the session's
    // steps and may skip.
    int step_number = 0;
    for (const vek::Step& step : session.steps()) {
        ++step_number;
        std::vector<Sheet> sheets;
        for (const vek::Output& o : step.outputs) {
            const auto* t = std::get_if<vek::TableOutput>(&o);
            if (t == nullptr) continue;
            // Tables are grouped by name within the step: the sheets keep the order in which their
            // names were first met, and each sheet keeps its tables in output order.
            auto it = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.name == t->name; });
            if (it == sheets.end()) {
                sheets.push_back({});
                sheets.back().name = t->name;
                it = sheets.end() - 1;
            }
            it->tables.push_back(t);
        }
        for (const Sheet& s : sheets) {
            const std::string base = "tables/step" + std::to_string(step_number) + "-" + file_safe(s.name);
            std::string name = base + ".csv";
            // used spans the whole session, so two names that file_safe maps alike, such as "A B"
            // and "A_B", give stepN-A_B.csv and then stepN-A_B-2.csv, -3 and so on.
            for (int n = 2; !used.insert(name).second; ++n) name = base + "-" + std::to_string(n) + ".csv";
            files.push_back({name, s.text()});
        }
    }
    return files;
}

}  // namespace kiv::render
