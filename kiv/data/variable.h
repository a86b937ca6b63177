// A data set's variables as the reader knows them, and the BY variables.
#pragma once
#include <string>
#include <string_view>

#include "kiv/data/schema.h"
#include "kiv/data/values.h"

namespace kiv::data {

class RowSource;

struct Variable {
    std::string name;        // as in the header line
    std::string label;       // from the schema; empty when none
    VarType type = VarType::Numeric;
    int length = 0;          // character: bytes of the longest value (at least 1); numeric: 0
    bool has_format = false; // the schema attaches a value format
    int format_width = 0;    // width of the formatted value (format's, else 16 or length)
    ValueFormat format;      // value labels when has_format
    // For a character variable whose values would otherwise all read as
    // numbers: the first line, and its value, that is not a number.
    long text_line = 0;
    std::string text_value;
};

// The name given to a first column whose header is empty (the row names of
// a file written by a data-frame CSV writer).
inline constexpr char kRowNamesColumn[] = "rownames";

// A BY variable: its number (1-based) and direction.
struct ByVar {
    int number = 0;
    bool descending = false;
};

// A value for a message: in double quotes, cut after 37 characters.
inline std::string quoted(std::string_view s) {
    if (s.size() > 40) return "\"" + std::string(s.substr(0, 37)) + "...\"";
    return "\"" + std::string(s) + "\"";
}

// Field `column` of r's current record, of numeric variable v, as a number.
// The opening scan found every value of v to be a number: one that is not
// means the file changed while it was read, a DataError at the field.
double numeric_field(const RowSource& r, size_t column, std::string_view field, const Variable& v);

}  // namespace kiv::data
