// How a delivered table is shown: its template applied to the table's
// columns and dynamics (headings, spanned headings, display formats), and the
// display text of each cell. Shared by the listing and HTML renderers.
#pragma once
#include <string>
#include <vector>

#include "kiv/vek/report_model.h"
#include "kiv/vek/templates.h"

namespace kiv::render {

// A heading over columns first..last (positions in TableLayout::columns).
struct SpanCell {
    int first;
    int last;
    std::string text;
};

// The display format of one column.
struct CellFormat {
    bool numeric = true;
    vek::Format format = vek::Format::Best;
    int width = 8;      // of Best
};

struct TableLayout {
    std::string title;
    std::vector<std::string> subtitles;
    bool factoid = false;                   // label/value list without column headings
    std::vector<std::string> headings;      // one per column, in table order
    std::vector<CellFormat> formats;        // one per column
    std::vector<std::vector<SpanCell>> spans;   // rows of spanned headings, outermost first
};

// The layout of a table: its template's title, spans and headings, or a plain
// layout (column labels, default formats) when the path has no template.
TableLayout layout_table(const vek::TableOutput& table);

// The display text of a value: "." for missing (".A" for special missing),
// numbers in the column's format, character values as they are.
std::string format_value(const vek::Value& v, const CellFormat& f);

// The display texts of a row.
std::vector<std::string> format_row(const TableLayout& layout, const std::vector<vek::Value>& row);

// "sex=F age=40-49": the BY line of a BY group.
std::string by_text(const vek::ByValues& by);

// The full label of a column for machine-readable output: its own label, the
// template's heading, or its name.
std::string column_label(const vek::Column& c);

}  // namespace kiv::render
