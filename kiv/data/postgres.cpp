// PostgreSQL tables and views as data sets, through libpq.
#include "kiv/data/postgres.h"

#include <libpq-fe.h>

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "kiv/data/error.h"
#include "kiv/text.h"

namespace kiv::data {

namespace {

// Type numbers of the built-in types (pg_type.oid; fixed across versions).
constexpr unsigned kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

// Doubles each double quote and wraps the name in quotes, so a"b becomes "a""b" and the catalog's
// case and spaces are kept.
std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The first lines of a libpq message, on one line.
std::string one_line(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // Trailing newlines and spaces are dropped first, then the remaining line breaks and tabs
    // become spaces, so a multi-line libpq error fits one message line.
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

// Lets Result free its PGresult with PQclear when it leaves scope, including when fail() throws.
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

}  // namespace

// Rebuilds the string from libpq's parse rather than editing the text, so the password is hidden
// whether it was given as key=value or in a URI. Options without a value are left out, and the
// parse error is discarded.
std::string mask_conninfo(std::string_view conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(std::string(conninfo).c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) return "(connection string not shown)";
    std::string out;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        if (!out.empty()) out += ' ';
        out += o->keyword;
        out += '=';
        out += std::strcmp(o->keyword, "password") == 0 ? std::string("***") : std::string(o->val);
    }
    PQconninfoFree(options);
    return out;
}

struct DbTable::Conn {
    PGconn* pg = nullptr;
    // Closes the connection however DbTable ends, even when the constructor throws after
    // connecting, because conn_ is already constructed then and is destroyed.
    ~Conn() {
        if (pg != nullptr) PQfinish(pg);
    }
};

// Every message names the display name, the library and the masked connection string, never the
// raw one.
void DbTable::fail(const std::string& what) const {
    throw DataError("", 0, 0, "data set " + display_ + " (library " + library_ + ", PostgreSQL " + conninfo_shown_ +
                                  "): " + what);
}

DbTable::DbTable(const std::string& conninfo, const std::string& library, const std::string& member)
    : conn_(std::make_unique<Conn>()),
      conninfo_shown_(mask_conninfo(conninfo)),
      library_(upper(library)),
      member_(member),
      display_(upper(library) + "." + upper(member)) {
    // A string libpq cannot read is refused before its error, which may
    // quote any part of it, could show a password.
    char* parse_error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parse_error);
    if (parse_error != nullptr) PQfreemem(parse_error);
    if (parsed == nullptr) fail("the connection string is not one libpq can read (key=value pairs or a postgresql:// URI)");
    // The password is kept only so that it can be blanked out of libpq's connection error.
    std::string password;
    for (PQconninfoOption* o = parsed; o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) password = o->val;
    PQconninfoFree(parsed);
    conn_->pg = PQconnectdb(conninfo.c_str());
    if (conn_->pg == nullptr) fail("the connection could not be made (out of memory)");
    if (PQstatus(conn_->pg) != CONNECTION_OK) {
        std::string error = one_line(PQerrorMessage(conn_->pg));
        // Each occurrence is replaced in turn. The empty test comes first because find("") always
        // matches at 0 and would never end the loop.
        for (size_t at; !password.empty() && (at = error.find(password)) != std::string::npos;)
            error.replace(at, password.size(), "***");
        fail("the connection to the database failed: " + error);
    }
    // Numbers as text exactly (the shortest text that reads back as the same
    // value), texts in UTF-8, and quoted strings in WHERE= without escapes.
    for (const char* setting : {"SET extra_float_digits = 1", "SET client_encoding = 'UTF8'",
                                "SET standard_conforming_strings = on"}) {
        Result set(PQexec(conn_->pg, setting));
        if (PQresultStatus(set.get()) != PGRES_COMMAND_OK)
            fail("the session could not be set up: " + one_line(PQresultErrorMessage(set.get())));
    }

    // Only relations visible on the search path count. Among case-insensitive matches an
    // exact-case name wins, then the lower-case one, then the first by name: with Deaths and
    // deaths, "Deaths" picks Deaths and "DEATHS" picks deaths.
    const char* find_sql =
        "SELECT c.oid::text, pg_catalog.quote_ident(n.nspname) || '.' || pg_catalog.quote_ident(c.relname) "
        "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE lower(c.relname) = lower($1) AND c.relkind IN ('r', 'v', 'm', 'p', 'f') "
        "AND pg_catalog.pg_table_is_visible(c.oid) "
        "ORDER BY (c.relname = $1) DESC, (c.relname = lower($1)) DESC, c.relname LIMIT 1";
    // A catalog query with one parameter; its rows.
    auto catalog = [&](const char* sql, const std::string& param) {
        const char* params[1] = {param.c_str()};
        // The value travels as a parameter, not in the SQL text, so any characters in a member
        // name reach the query unchanged.
        Result r(PQexecParams(conn_->pg, sql, 1, nullptr, params, nullptr, nullptr, 0));
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            fail("the catalog could not be read: " + one_line(PQresultErrorMessage(r.get())));
        return r;
    };
    const Result found = catalog(find_sql, member);
    if (PQntuples(found.get()) == 0)
        throw DataError("", 0, 0, "data set " + display_ + " does not exist: library " + library_ +
                                      " has no table or view named " + member);
    // The oid stays text because it only goes back as the next query's parameter; relation_ is
    // already quoted by the server for use after FROM.
    const std::string oid = PQgetvalue(found.get(), 0, 0);
    relation_ = PQgetvalue(found.get(), 0, 1);

    const char* columns_sql =
        "SELECT a.attname, a.atttypid::int8, a.atttypmod, pg_catalog.format_type(a.atttypid, a.atttypmod), "
        "coalesce(pg_catalog.col_description(a.attrelid, a.attnum), '') "
        "FROM pg_catalog.pg_attribute a WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped "
        "ORDER BY a.attnum";
    const Result cols = catalog(columns_sql, oid);
    for (int i = 0; i < PQntuples(cols.get()); ++i) {
        DbColumn c;
        c.name = PQgetvalue(cols.get(), i, 0);
        const unsigned type = unsigned(std::stoul(PQgetvalue(cols.get(), i, 1)));
        // atttypmod is -1 for a type without a modifier, which fails the typmod >= 4 test below.
        const long typmod = std::stol(PQgetvalue(cols.get(), i, 2));
        c.sql_type = PQgetvalue(cols.get(), i, 3);
        c.label = PQgetvalue(cols.get(), i, 4);
        const std::string id = quote_ident(c.name);
        // Integer, floating and numeric types are read as they stand and bool through a cast to
        // int; every other type is read as its text, so dates arrive as character variables.
        if (type == kInt2 || type == kInt4 || type == kInt8 || type == kFloat4 || type == kFloat8 || type == kNumeric) {
            c.type = VarType::Numeric;
            // numeric(p, 0): the scale is the low 16 bits of typmod - 4.
            c.integer = type == kInt2 || type == kInt4 || type == kInt8 ||
                        (type == kNumeric && typmod >= 4 && ((typmod - 4) & 0xffff) == 0);
            c.wide = type == kInt8 || type == kNumeric;
            c.value = id;
        } else if (type == kBool) {
            c.type = VarType::Numeric;   // 1 true, 0 false
            c.value = "(" + id + ")::int";
        } else {
            c.type = VarType::Character;
            c.value = "(" + id + ")::text";
        }
        columns_.push_back(std::move(c));
    }
    if (columns_.empty()) fail("the table has no columns");
}

DbTable::~DbTable() = default;

int DbTable::find(std::string_view name) const {
    // Linear search on lower-cased names; when two catalog names differ only in case, the earlier
    // column wins. The result is 1-based, to match column().
    const std::string want = lower(name);
    for (size_t i = 0; i < columns_.size(); ++i)
        if (lower(columns_[i].name) == want) return int(i + 1);
    return 0;
}

std::string DbTable::number_sql(int column) const { return "(" + this->column(column).value + ")::float8"; }

std::string DbTable::text_sql(int column) const {
    // NULL becomes '' and trailing blanks are removed so "ab " equals "ab"; COLLATE "C" compares
    // by bytes, not by the database's locale.
    return "(rtrim(coalesce(" + this->column(column).value + ", ''), ' ') COLLATE \"C\")";
}

std::string DbTable::order_sql(const std::vector<DbOrder>& order) const {
    std::string sql;
    for (const DbOrder& o : order) {
        sql += sql.empty() ? " ORDER BY " : ", ";
        // column() uses at(), so a number outside 1 to the column count throws std::out_of_range.
        const DbColumn& c = column(o.column);
        // Missing values sort first, as the data set's sort check has them;
        // characters by their bytes, without trailing blanks.
        sql += c.type == VarType::Numeric ? c.value : "rtrim(" + c.value + ", ' ') COLLATE \"C\"";
        // NULLS FIRST ascending and NULLS LAST descending both keep missing values at the low end.
        sql += o.descending ? " DESC NULLS LAST" : " ASC NULLS FIRST";
    }
    return sql;
}

// A cursor without WITH HOLD lives only inside its transaction, so every statement runs in one
// read-only transaction. When batch returns false the loop ends, and the cursor is still closed
// and the transaction committed.
void DbTable::fetch(const std::string& sql, const std::function<bool(void*, int)>& batch) const {
    PGconn* pg = conn_->pg;
    auto run = [&](const std::string& command) {
        Result r(PQexec(pg, command.c_str()));
        const ExecStatusType s = PQresultStatus(r.get());
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            const std::string message = one_line(PQresultErrorMessage(r.get()));
            // Rolling back before throwing leaves the connection out of the aborted transaction,
            // ready for a later fetch.
            Result(PQexec(pg, "ROLLBACK"));
            fail("the query failed: " + message);
        }
        return r;
    };
    run("BEGIN READ ONLY");
    run("DECLARE kiv_rows NO SCROLL CURSOR FOR " + sql);
    const std::string next = "FETCH FORWARD " + std::to_string(kBatchRows) + " FROM kiv_rows";
    while (true) {
        Result r = run(next);
        const int rows = PQntuples(r.get());
        if (rows == 0) break;
        if (!batch(r.get(), rows)) break;
        // A short batch is the last one, which saves a FETCH that would return no rows.
        if (rows < kBatchRows) break;
    }
    run("CLOSE kiv_rows");
    run("COMMIT");
}

std::string DbTable::schema_json() const {
    nlohmann::json vars = nlohmann::json::object();
    for (const DbColumn& c : columns_) {
        nlohmann::json e = {{"type", c.type == VarType::Numeric ? "numeric" : "character"}};
        if (!c.label.empty()) e["label"] = c.label;
        vars[c.name] = e;
    }
    return nlohmann::json{{"variables", vars}}.dump(2) + "\n";
}

namespace {

// Replaces the last extension: "/tmp/a.csv" gives "/tmp/a.schema.json"; with no dot the suffix is
// appended.
std::string schema_path(const std::string& csv) {
    const size_t dot = csv.find_last_of('.');
    return (dot == std::string::npos ? csv : csv.substr(0, dot)) + ".schema.json";
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream state is checked only after writing, which also catches a failed open.
    if (!out) throw DataError(path, 0, 0, "the file could not be written");
}

}  // namespace

void DbTable::write_header(const std::string& path) const {
    std::string line;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) line += ',';
        append_csv_field(line, columns_[i].name);
    }
    write_text(path, line + "\n");
    write_text(schema_path(path), schema_json());
}

int64_t DbTable::write_rows(const std::string& path, const std::string& where,
                            const std::vector<DbOrder>& order) const {
    // The header and sidecar are written before any row is appended, so the file has its header
    // even when the query returns nothing.
    write_header(path);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw DataError(path, 0, 0, "the file could not be written");
    std::string sql = "SELECT ";
    // Values are selected in catalog order, so result column c lines up with columns_[c].
    for (size_t i = 0; i < columns_.size(); ++i) sql += (i ? ", " : "") + columns_[i].value;
    sql += " FROM " + relation_;
    if (!where.empty()) sql += " WHERE " + where;
    sql += order_sql(order);

    int64_t written = 0;
    std::string buf;
    const int n = int(columns_.size());
    fetch(sql, [&](void* result, int rows) {
        auto* r = static_cast<PGresult*>(result);
        for (int i = 0; i < rows; ++i) {
            ++written;
            for (int c = 0; c < n; ++c) {
                if (c) buf += ',';
                // NULL leaves the field empty between commas, which the data set reads as missing.
                if (PQgetisnull(r, i, c)) continue;
                const char* v = PQgetvalue(r, i, c);
                if (columns_[size_t(c)].type == VarType::Numeric) {
                    // NaN and the infinities are no values a data set can hold.
                    if (v[0] == 'N' || v[0] == 'I' || (v[0] == '-' && v[1] == 'I'))
                        fail("column " + columns_[size_t(c)].name + " holds " + v + " in row " +
                             std::to_string(written) + ", which is not a number");
                    buf += v;
                } else {
                    append_csv_field(buf, std::string_view(v, size_t(PQgetlength(r, i, c))));
                }
            }
            buf += '\n';
        }
        // Writing once per batch and clearing keeps at most one batch of rows in memory. A failed
        // write returns false, which ends the fetch, and the flush check below then throws.
        out.write(buf.data(), std::streamsize(buf.size()));
        buf.clear();
        return bool(out);
    });
    if (!out.flush()) throw DataError(path, 0, 0, "the file could not be written");
    return written;
}

int64_t DbTable::aggregate(const std::vector<int>& keys, const std::vector<int>& sums, const std::string& where,
                           const std::vector<DbOrder>& order,
                           const std::function<bool(const Aggregate&)>& row) const {
    // The select items have a fixed order that the reader below walks with one counter c: the
    // keys; a sum and a minimum per summed column; the count; the events flag when there are two
    // or more sums; then the wide flag.
    std::vector<std::string> items;
    std::string group;
    for (size_t i = 0; i < keys.size(); ++i) {
        items.push_back(column(keys[i]).value);
        // Keys are selected as their value expressions but grouped by the plain columns.
        group += (i ? ", " : "") + quote_ident(column(keys[i]).name);
    }
    for (int s : sums) {
        const std::string id = quote_ident(column(s).name);
        // Casting to text keeps sums exact decimals rather than floating-point values.
        items.push_back("(sum(" + id + "))::text");
        items.push_back("(min(" + id + "))::text");
    }
    items.push_back("count(*)");
    // Only the first two summed columns are compared, row by row before grouping. coalesce turns
    // NULL into false when no comparison could be made.
    if (sums.size() >= 2)
        items.push_back("coalesce(bool_or(" + quote_ident(column(sums[0]).name) + " > " +
                        quote_ident(column(sums[1]).name) + "), false)");
    // A whole number above 2^53 anywhere is a warning naming its row when
    // the rows are read: the caller reads them then.
    std::string wide;
    // Every whole number up to 2^53 fits a double exactly. With no wide column the flag is the
    // constant false.
    for (const DbColumn& c : columns_)
        if (c.wide) wide += (wide.empty() ? "" : " OR ") + ("abs(" + quote_ident(c.name) + ") > 9007199254740992");
    items.push_back(wide.empty() ? "false" : "coalesce(bool_or(" + wide + "), false)");
    std::string sql = "SELECT ";
    for (size_t i = 0; i < items.size(); ++i) sql += (i ? ", " : "") + items[i];
    sql += " FROM " + relation_;
    if (!where.empty()) sql += " WHERE " + where;
    // With no keys there is no GROUP BY, so the whole selection gives one aggregate row.
    if (!group.empty()) sql += " GROUP BY " + group;
    sql += order_sql(order);

    int64_t read = 0;
    Aggregate a;
    // One Aggregate is reused for every row, so row() must copy whatever it keeps.
    a.keys.resize(keys.size());
    a.sums.resize(sums.size());
    a.minimums.resize(sums.size());
    fetch(sql, [&](void* result, int rows) {
        auto* r = static_cast<PGresult*>(result);
        for (int i = 0; i < rows; ++i) {
            ++read;
            int c = 0;
            for (size_t k = 0; k < keys.size(); ++k, ++c)
                a.keys[k] = PQgetisnull(r, i, c) ? std::string() : std::string(PQgetvalue(r, i, c), size_t(PQgetlength(r, i, c)));
            for (size_t k = 0; k < sums.size(); ++k) {
                a.sums[k] = PQgetisnull(r, i, c) ? std::string() : PQgetvalue(r, i, c);
                ++c;
                a.minimums[k] = PQgetisnull(r, i, c) ? std::string() : PQgetvalue(r, i, c);
                ++c;
            }
            // count(*) and the coalesced flags are never NULL, so their text is read directly;
            // libpq writes a boolean as t or f.
            a.count = std::stoll(PQgetvalue(r, i, c++));
            a.events_above_total = sums.size() >= 2 && PQgetvalue(r, i, c++)[0] == 't';
            a.wide_numbers = PQgetvalue(r, i, c)[0] == 't';
            if (!row(a)) return false;
        }
        return true;
    });
    return read;
}

}  // namespace kiv::data
