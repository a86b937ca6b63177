// The report model: what a run delivered, step by step, in the order it was
// delivered. The VEK object system fills it; the renderers only read it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::vek {

// One cell: a number, a text, or a missing value. Missing values keep their
// code: '.' for the ordinary missing value, '_' for ._ and 'A'..'Z' for .A-.Z.
struct Value {
    enum class Kind : uint8_t { Missing, Number, Text };
    Kind kind = Kind::Missing;
    char missing = '.';
    int decimals = -1;      // a fixed number of decimals the producer asked for; -1: none
    double number = 0;
    std::string text;       // character values, without trailing blanks
    std::string formatted;  // the value through its variable's value format; empty when it has none

    bool is_missing() const { return kind == Kind::Missing; }
};

// A double as host and module exchange it (abi/missing.h): any NaN is missing
// and keeps the code in its byte 5 (code 1 = ._, 2 = ., 3..28 = .A-.Z). NaNs
// without such a code, such as the default NaN of a failed computation, are
// ordinary missing values.
Value number_value(double v);
Value text_value(std::string_view bytes);   // trailing blanks removed
// ".", "._", ".A" ... for a missing value.
std::string missing_text(const Value& v);

// BY variables and their formatted values, in BY order.
using ByValues = std::vector<std::pair<std::string, std::string>>;

// A dynamic (template variable): a text, or a number for the plot dynamics.
using DynamicValue = std::variant<std::string, int64_t, double>;

struct Column {
    std::string name;
    std::string label;            // the column's own label (template columns); empty otherwise
    bool numeric = true;
    std::string format;           // display format sent with the column ("BEST8."), if any
    std::string template_column;  // "Strata", "Population", or empty
    bool formatted = false;       // its values carry the texts of a value format
};

// A delivered table: a data object's rows under a template, or a factoid list.
struct TableOutput {
    std::string path;             // template path, e.g. "Varo.Velmora.StrataStats"
    std::string name;             // object name, e.g. "StrataStats"
    std::string label;            // object label: the table's title
    std::optional<std::string> group;   // name of the output group it was delivered in
    std::string group_label;
    ByValues by;
    int64_t by_group = 0;         // number of its BY group in the step (from 1); 0 without BY
    std::vector<std::pair<std::string, DynamicValue>> dynamics;   // in the order first set
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    bool factoid = false;         // a label/value list: columns "Label" and "Value"

    // The value of a dynamic, or null.
    const DynamicValue* dynamic(std::string_view name) const;
    // The text of a dynamic ("" when absent or not a text).
    std::string dynamic_text(std::string_view name) const;
    // Index of a column, or -1.
    int column_index(std::string_view name) const;
};

// The adjusted (standardized) effect of a BY group, drawn across its effect
// plot beside the crude effect: the estimate of the group's effect table.
struct AdjustedEffect {
    std::string label;            // "Adjusted rate ratio"
    double estimate = 0;
    double lower = 0, upper = 0;  // NaN when the table has no limit
};

// A delivered graph: the phantom data it draws from and where its SVG goes.
struct GraphOutput {
    std::string name;             // e.g. "StrataRatePlot"
    std::string template_path;    // e.g. "Varo.Velmora.Graphics.StrataRatePlot"
    std::string label;
    std::string second_label;
    std::optional<std::string> group;
    ByValues by;
    int64_t by_group = 0;
    std::string file;             // relative to the report folder: "plots/step1-rate-year=2020.svg"
    std::optional<TableOutput> data;    // the phantom data object's rows, when sent
    std::optional<AdjustedEffect> adjusted;   // effect plots: the group's adjusted effect, when delivered
};

using Output = std::variant<TableOutput, GraphOutput>;

// One line of the log that belongs to a step.
// Where a message was issued: the row being read (line 0: none) and the BY
// group (by_group 0: none).
struct MessageWhere {
    std::string data_set;         // "WORK.MORTALITY"
    std::string file;             // "mortality.csv"
    long line = 0;
    long column = 0;
    int64_t by_group = 0;         // as the outputs' by_group
    ByValues by;
};

struct StepMessage {
    int set = 0;
    int number = 0;
    std::string severity;         // "NOTE", "WARNING", "ERROR" (or "" for plain text)
    std::string text;             // without its location
    MessageWhere where;
};

// The message's location as it heads the message: "mortality.csv line 8
// (BY year=2020): ", "BY year=2020: ", or "".
std::string where_prefix(const MessageWhere& where);
// The message as the log shows it: severity, location, text.
std::string message_line(const StepMessage& m);
// The step's exit code in words: "ok", "warning", "stopped: data error", ...
std::string exit_words(int exit_code);

// One procedure step of the program.
struct Step {
    std::string procedure;        // "VELMORA"
    int line = 0;                 // program line of the PROC statement
    int exit_code = 0;
    bool ended = false;           // end_step was called
    std::string procedure_title;  // sent by the procedure's output manager
    std::vector<std::string> titles;    // TITLE statements in force when the step began
    std::vector<StepMessage> messages;
    std::vector<Output> outputs;  // in delivery order
};

}  // namespace kiv::vek
