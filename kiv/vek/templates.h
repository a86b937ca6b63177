// Host templates: how each delivered table is shown. One template per table
// path (title, spanned headings from the dynamics, headings taken from
// dynamics), plus the column styles shared by all tables (a readable heading
// and a display format per column name). The data lives in templates.cpp.
#pragma once
#include <string_view>
#include <vector>

namespace kiv::vek {

// Display formats of numeric columns (see kiv/render/format.h).
enum class Format {
    Best,           // shortest form in a field of 8 (the default for unknown columns)
    Count,          // counts and sizes: no decimals when whole, else 2
    Integer,        // indices and multipliers
    Estimate,       // rates, limits, ratios: 4 decimals, more for small values
    Proportion,     // 4 decimals
    Statistic,      // test statistics: 2 decimals
    PValue,         // 4 decimals, "<.0001" below 0.0001
};

struct ColumnStyle {
    const char* name;
    const char* label;
    Format format;
    const char* short_label = nullptr;   // the heading under a spanned heading, when shorter
};

// A heading over a run of columns. `text`, `first` and `last` are written:
//   text:   "$Dyn" the text of dynamic Dyn, else the literal text
//   column: "$Dyn" the column named by dynamic Dyn; "A|B" the first of these
//           columns that is present; "<$Dyn" the column before the one Dyn names
// A span whose text is empty or whose columns are all absent is not shown.
// When only one end is present the span covers that column; when the ends
// come in reverse order they are swapped. Level 0 is the outermost row.
struct SpanRule {
    int level;
    const char* text;
    const char* first;
    const char* last;
};

// A column whose heading is the text of a dynamic (e.g. "Rate" headed by the
// first population's value).
struct HeadingRule {
    const char* column;
    const char* dynamic;
};

struct TableTemplate {
    const char* path;
    bool phantom;                       // plot data, not shown as a table
    const char* subtitle;               // "$Dyn": a line under the title, or null
    std::vector<SpanRule> spans;
    std::vector<HeadingRule> headings;
};

// A graph template: which plot it draws from its phantom data and how. The
// strata axis carries the strata (positions 1..n, labelled by "_XTicks" or by
// number); the value axis the estimates. The vertical templates draw the
// strata axis vertically (one stratum under the other), the "Horiz" ones
// horizontally. Texts here are used when the data sets no dynamic for them.
enum class GraphKind {
    Rate,       // points per stratum and population, limit bars, crude-rate lines
    Dist,       // bars from Prop_l to Prop_u per stratum and population
    Smr,        // SMR points with limit bars and the line at 1
    Effect,     // effects with limit bars, the crude effect and the line at 0 or 1
};

struct GraphTemplate {
    const char* path;
    GraphKind kind;
    bool strata_horizontal;     // a "Horiz" template
    const char* value_label;    // value-axis label without "_YLabel"
    const char* estimate_label; // legend of the points when they have no population
    const char* line_label;     // legend of the crude lines without "_Effect"
};

// The template of a table path, or null when the host has none.
const TableTemplate* find_template(std::string_view path);
// The graph template of a path, or null.
const GraphTemplate* find_graph_template(std::string_view path);
// Whether a graph template path is known.
bool known_graph_template(std::string_view path);
// The style of a column name, or null.
const ColumnStyle* column_style(std::string_view name);

}  // namespace kiv::vek
