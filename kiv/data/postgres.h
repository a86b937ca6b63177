// A PostgreSQL table or view as a data set.
//
// The catalog gives the variables: numeric types are numbers, every other
// type is character (its text), a column's comment is the variable's label.
// The rows are fetched through a cursor in batches (memory stays flat in
// rows) and written to a CSV file with a schema sidecar in the run's scratch
// folder, which is then opened as any data set: SQL NULL and an empty text
// are missing values there. Rows come in the order asked for (the BY
// variables), with missing values first as the data set's sort check wants.
//
//   DbTable t("host=/run/pg dbname=registry", "REG", "deaths");   // throws DataError
//   t.write_rows(path, "", {{t.find("year"), false}});
//   auto ds = DataSet::open(path, t.name());
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/data/schema.h"

namespace kiv::data {

// The connection string with the value of password= hidden, for messages.
std::string mask_conninfo(std::string_view conninfo);

struct DbColumn {
    std::string name;        // as in the catalog
    VarType type = VarType::Numeric;
    bool integer = false;    // an integer type: sums of its values are exact
    bool wide = false;       // bigint or numeric: may hold whole numbers above 2^53
    std::string sql_type;    // "integer", "character varying(20)", ...
    std::string label;       // the column's comment
    std::string value;       // SQL giving its value as the CSV's text
};

// One ORDER BY entry: a column (1-based) and its direction.
struct DbOrder {
    int column = 0;
    bool descending = false;
};

class DbTable {
public:
    // Connects and finds the member: a table, view or materialized view on the
    // connection's search path, its name matched without regard to case.
    // Throws DataError naming the library and the member.
    DbTable(const std::string& conninfo, const std::string& library, const std::string& member);
    ~DbTable();
    DbTable(const DbTable&) = delete;
    DbTable& operator=(const DbTable&) = delete;

    const std::string& name() const { return display_; }     // "REG.DEATHS"
    const std::string& library() const { return library_; }  // "REG"
    const std::vector<DbColumn>& columns() const { return columns_; }
    const DbColumn& column(int number) const { return columns_.at(size_t(number - 1)); }
    // The number of a column (without regard to case), 0 when there is none.
    int find(std::string_view name) const;

    // SQL for WHERE clauses: the value as float8 (NULL when missing), and as
    // text without trailing blanks in byte order ('' when missing).
    std::string number_sql(int column) const;
    std::string text_sql(int column) const;

    // Writes the CSV file and schema sidecar of the whole data set: every
    // row for which `where` (SQL; empty: every row) holds, in `order`. The
    // number of rows written. Throws DataError.
    int64_t write_rows(const std::string& path, const std::string& where, const std::vector<DbOrder>& order) const;
    // Writes the header line and schema only: the variables without rows.
    void write_header(const std::string& path) const;

    // One row per distinct value of `keys` with the sums of `sums` and the
    // number of rows, of the rows for which `where` holds, in `order` (which
    // uses key columns only). Each row reaches `row` as the key values (CSV
    // text: "" for NULL), the sums (exact decimal text, "" when every value
    // is NULL), the row count, and per summed column the smallest value
    // ("" when none). `row` returns false to stop. The number of rows read.
    struct Aggregate {
        std::vector<std::string> keys, sums, minimums;
        int64_t count = 0;
        bool events_above_total = false;   // some row has sums[0] > sums[1]
        bool wide_numbers = false;         // some row has a whole number above 2^53 in any column
    };
    int64_t aggregate(const std::vector<int>& keys, const std::vector<int>& sums, const std::string& where,
                      const std::vector<DbOrder>& order, const std::function<bool(const Aggregate&)>& row) const;

    // The schema sidecar's text: types and labels.
    std::string schema_json() const;

    // Rows fetched per batch.
    static constexpr int kBatchRows = 10000;

private:
    struct Conn;
    // Runs `sql` through a cursor, batch by batch; `batch` gets each result.
    void fetch(const std::string& sql, const std::function<bool(void* result, int rows)>& batch) const;
    [[noreturn]] void fail(const std::string& what) const;
    std::string order_sql(const std::vector<DbOrder>& order) const;

    std::unique_ptr<Conn> conn_;
    std::string conninfo_shown_;
    std::string library_, member_, display_;
    std::string relation_;   // quoted schema.name
    std::vector<DbColumn> columns_;
};


}  // namespace kiv::data
