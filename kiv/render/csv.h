// The tables of the report as CSV: OUT/tables/stepN-NAME.csv, one tidy file
// per table kind (NAME, the table's name in results.json) per step, so that
// the results load into a spreadsheet or a data frame with one call.
//
//   - The BY variables lead, one column each (their formatted values), then
//     the table's columns under their names in results.json (a repeated name
//     gets the same suffix, "Type_2"); a column whose values carry the texts
//     of a value format is followed by NAME_formatted.
//   - One line per table row, the rows of every BY group in delivery order;
//     a column that a group's table lacks is empty in its rows.
//   - Numbers at full precision: whole numbers as integers, others in the
//     shortest form that reads back as the same double; an ordinary missing
//     value is an empty field, a special one its code (".A"); infinities are
//     Inf and -Inf.
//   - RFC 4180: comma-separated, CR LF line ends, a field holding a comma, a
//     quote, CR or LF in double quotes with inner quotes doubled; UTF-8
//     (invalid sequences made U+FFFD) without a byte order mark.
#pragma once
#include <string>
#include <vector>

#include "kiv/render/report_folder.h"
#include "kiv/vek/session.h"

namespace kiv::render {

// A number as the CSV files write it.
std::string csv_number(double x);
// A field quoted when RFC 4180 requires it.
std::string csv_field(const std::string& text);

// The CSV files of every step's tables, named "tables/stepN-NAME.csv".
std::vector<ReportFile> csv_tables(const vek::Session& session);

}  // namespace kiv::render
