// Data set options: the text between the parentheses after a data set name
// in DATA= or REFDATA=, as in
//
//   data=mortality(where=(year >= 2019 and region in ('Northshire')) rename=(pyears=py))
//   refdata=std.us2000(ages=0 1 5 15 25 35 45 55 65 75 85)
//
// WHERE= keeps the rows its expression is true for; RENAME=(old=new ...),
// KEEP= and DROP= (variable lists, with or without parentheses) change the
// variables the procedure sees; AGES=(a1 ... ak) sums the rows of a data set
// with age, age_hi and stdpop into the bands that start at a1, ..., ak.
//
// The options make a new data set that reads the source's records as they
// are read: WHERE= skips the rows it leaves out before anything else sees
// them (so BY groups, sort checks and variable types see only the rows kept,
// and a row WHERE= leaves out cannot break the sort order), and the
// variables are renamed, kept or dropped. AGES= sums the rows into bands
// held in memory. WHERE= is applied first, then AGES=, RENAME=, KEEP=, DROP=.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kiv/data/dataset.h"

namespace kiv::data {

// An error in the options' text, at a line and column of the program.
class OptionError : public std::runtime_error {
public:
    OptionError(int line, int column, const std::string& what)
        : std::runtime_error(what), line_(line), column_(column) {}
    int line() const { return line_; }
    int column() const { return column_; }

private:
    int line_, column_;
};

struct WhereNode;  // the compiled expression (dsoptions.cpp)

struct DataSetOptions {
    struct Name {
        std::string text;
        int line = 0, column = 0;
    };
    bool has_where = false;
    std::shared_ptr<const WhereNode> where;   // parsed, not yet bound to a data set
    std::vector<std::pair<Name, Name>> rename;
    bool has_keep = false, has_drop = false;
    std::vector<Name> keep, drop;
    bool has_ages = false;
    std::vector<std::pair<double, Name>> ages;  // bounds with where they were written
    int line = 0, column = 0;                   // of the options' first character
};

// The names of the options this host knows, as messages list them.
inline constexpr char kKnownDataSetOptions[] = "WHERE=, RENAME=, KEEP=, DROP=, AGES=";

// Parses the options' text, whose first character is at (line, column) of
// the program. Throws OptionError.
DataSetOptions parse_data_set_options(const std::string& text, int line, int column);

// Applies the options to an open data set: a data set under the source's
// name that reads the source's file (with the schema's labels and formats of
// the variables kept), learned by one scan of the rows kept. Messages about
// its rows name the source's file and lines. Throws OptionError for a
// variable that is not there, a comparison of a variable with a constant of
// the other type and the AGES= errors; DataError for the data.
std::unique_ptr<DataSet> apply_data_set_options(DataSet& source, const DataSetOptions& options);

// The same; `path` is not used (the options once wrote a file there).
std::unique_ptr<DataSet> apply_data_set_options(DataSet& source, const DataSetOptions& options,
                                                const std::string& path);

// The columns of a database table as where_sql sees them.
struct SqlColumns {
    std::function<int(const std::string&)> find;      // a variable's number; 0 when there is none
    std::function<bool(int)> numeric;                  // whether it is numeric
    std::function<std::string(int)> number_sql;        // its value as a double, NULL when missing
    std::function<std::string(int)> text_sql;          // its text without trailing blanks, '' when missing
};

// The WHERE= expression of `options` as an SQL condition that holds for
// exactly the rows the expression keeps (missing values sort before every
// number, comparisons are never unknown), for a table whose variables
// `columns` describes. Empty when there is no WHERE=; nullopt when the
// expression has what SQL cannot say exactly (the special missing values
// ._ and .A to .Z), or names a variable the table does not have.
std::optional<std::string> where_sql(const DataSetOptions& options, const SqlColumns& columns);

// A data set made by options has no file of its own: its messages already
// name the source's file and lines. So this always returns false, leaving
// `source` and `line` as they are (for callers that translated lines).
bool options_source_line(const std::string& path, std::string& source, long& line);

// An empty name, for the three-argument apply_data_set_options.
std::string options_file_path();

}  // namespace kiv::data
