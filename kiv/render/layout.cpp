// Applying templates to delivered tables, and the display formats.
#include "kiv/render/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kiv::render {

using vek::Format;
using vek::TableOutput;
using vek::Value;

namespace {

// Fixed-point text with `decimals` places, rounded the way printf's %f rounds.
std::string printf_fixed(double v, int decimals) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // A negative value that rounds to zero is shown without its sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

// Magnitudes of 1e15 or more never count as whole, so best() shows them in %g form rather than as
// a long run of digits.
bool is_whole(double v) { return std::fabs(v) < 1e15 && v == std::floor(v); }

// The shortest form that fits in `width` characters (at least one significant digit).
std::string best(double v, int width) {
    // A whole number that fits is printed as an integer. Otherwise the %g precision drops from
    // `width` down to 1 until the text fits. E.g. 123456789 at width 8: "123456789" is 9
    // characters, p=8 gives "1.2345679e+08", and p=3 gives "1.23e+08", which fits.
    if (is_whole(v)) {
        std::string s = printf_fixed(v, 0);
        if (int(s.size()) <= width) return s;
    }
    std::string last;
    for (int p = std::max(width, 1); p >= 1; --p) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*g", p, v);
        last = buf;
        if (int(last.size()) <= width) return last;
    }
    // If even one significant digit is too wide, the p=1 form is returned anyway.
    return last;
}

// Four decimals, except for nonzero magnitudes below 0.001.
std::string estimate(double v) {
    const double a = std::fabs(v);
    if (a == 0 || a >= 0.001) return printf_fixed(v, 4);
    // Small values keep four significant digits.
    const int decimals = std::min(12, 3 - int(std::floor(std::log10(a))));
    // E.g. 0.00012345: floor(log10) is -4, so 3+4 = 7 decimals give "0.0001235". The cap of 12
    // decimals limits the places shown for very small values.
    return printf_fixed(v, decimals);
}

// BESTw. -> width w; 0 when the format is not a BEST format.
int best_width(const std::string& format) {
    // There must be at least one character after "BEST". atoi reads the leading digits, so
    // "BEST12." gives 12, and a width outside 1..32 gives 0.
    if (format.size() < 5 || format.compare(0, 4, "BEST") != 0) return 0;
    int w = std::atoi(format.c_str() + 4);
    return (w >= 1 && w <= 32) ? w : 0;
}

// numeric is false for columns whose values arrive already formatted, and the listing right-aligns
// only numeric columns. A BEST format on the column wins over its registered style; with neither,
// the CellFormat defaults stay.
CellFormat column_format(const vek::Column& c) {
    CellFormat f;
    f.numeric = c.numeric && !c.formatted;
    if (int w = best_width(c.format)) {
        f.format = Format::Best;
        f.width = w;
    } else if (const vek::ColumnStyle* s = vek::column_style(c.name)) {
        f.format = s->format;
    }
    return f;
}

// "$Dyn" -> the dynamic's text; anything else is literal.
std::string resolve_text(const TableOutput& t, const char* ref) {
    // A null reference yields empty text, which callers treat as absent.
    if (ref == nullptr) return {};
    if (ref[0] == '$') return t.dynamic_text(ref + 1);
    return ref;
}

// A column position from a span end (see vek::SpanRule), or -1.
int resolve_column(const TableOutput& t, const char* ref) {
    // "<Name" resolves Name and steps one column left, so Name at position 0 or unresolved gives
    // -1.
    if (ref == nullptr || *ref == 0) return -1;
    if (ref[0] == '<') {
        const int i = resolve_column(t, ref + 1);
        return i > 0 ? i - 1 : -1;
    }
    if (ref[0] == '$') {
        const std::string name = t.dynamic_text(ref + 1);
        return name.empty() ? -1 : t.column_index(name);
    }
    // Otherwise the reference is a bar-separated list of alternatives: "A|B" returns A's position
    // if the table has A, else B's.
    std::string_view rest = ref;
    while (!rest.empty()) {
        const size_t bar = rest.find('|');
        const std::string name(rest.substr(0, bar));
        if (int i = t.column_index(name); i >= 0) return i;
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return -1;
}

}  // namespace

std::string column_label(const vek::Column& c) {
    if (!c.label.empty()) return c.label;
    if (const vek::ColumnStyle* s = vek::column_style(c.name)) return s->label;
    return c.name;
}

TableLayout layout_table(const TableOutput& t) {
    TableLayout l;
    // Falls back to the table's name when it has no label.
    l.title = t.label.empty() ? t.name : t.label;
    l.factoid = t.factoid;
    const vek::TableTemplate* tpl = vek::find_template(t.path);

    for (const vek::Column& c : t.columns) {
        l.headings.push_back(column_label(c));
        l.formats.push_back(column_format(c));
    }
    // A factoid table ignores its template, and every column is shown as non-numeric text.
    if (t.factoid) {
        for (CellFormat& f : l.formats) f.numeric = false;
        return l;
    }
    if (tpl == nullptr) return l;

    if (tpl->subtitle != nullptr) {
        std::string s = resolve_text(t, tpl->subtitle);
        // A subtitle equal to the title would only repeat it.
        if (!s.empty() && s != l.title) l.subtitles.push_back(s);
    }
    for (const vek::HeadingRule& h : tpl->headings) {
        const int i = t.column_index(h.column);
        const std::string text = t.dynamic_text(h.dynamic);
        // Relies on headings holding one entry per column, filled above.
        if (i >= 0 && !text.empty()) l.headings[size_t(i)] = text;
    }
    for (const vek::SpanRule& rule : tpl->spans) {
        const std::string text = resolve_text(t, rule.text);
        if (text.empty()) continue;
        int first = resolve_column(t, rule.first);
        int last = resolve_column(t, rule.last);
        // A missing end takes the other end's position, making a one-column span, and reversed
        // ends are swapped.
        if (first < 0 && last < 0) continue;
        if (first < 0) first = last;
        if (last < 0) last = first;
        if (first > last) std::swap(first, last);
        // Levels grow on demand up to rule.level. A level no rule filled stays empty and is erased
        // below, so later levels shift to lower indices.
        if (int(l.spans.size()) <= rule.level) l.spans.resize(size_t(rule.level) + 1);
        auto& level = l.spans[size_t(rule.level)];
        const bool overlaps = std::any_of(level.begin(), level.end(), [&](const SpanCell& s) {
            return !(last < s.first || first > s.last);
        });
        // On one level the earlier rule wins: a span touching any column already spanned there is
        // dropped.
        if (!overlaps) level.push_back({first, last, text});
    }
    std::erase_if(l.spans, [](const auto& level) { return level.empty(); });
    // Under a spanned heading a column takes its short heading, if it has one
    // and its heading did not come from a dynamic.
    std::vector<bool> from_dynamic(t.columns.size(), false);
    for (const vek::HeadingRule& h : tpl->headings)
        if (int i = t.column_index(h.column); i >= 0 && !t.dynamic_text(h.dynamic).empty())
            from_dynamic[size_t(i)] = true;
    for (const auto& level : l.spans)
        for (const SpanCell& s : level)
            for (int i = s.first; i <= s.last; ++i) {
                const vek::Column& c = t.columns[size_t(i)];
                const vek::ColumnStyle* style = vek::column_style(c.name);
                if (!from_dynamic[size_t(i)] && c.label.empty() && style && style->short_label)
                    l.headings[size_t(i)] = style->short_label;
            }
    // Sorted left to right, because the listing lays out each level by increasing column offset.
    for (auto& level : l.spans)
        std::sort(level.begin(), level.end(),
                  [](const SpanCell& a, const SpanCell& b) { return a.first < b.first; });
    return l;
}

// Precedence: pre-formatted text first, then missing and character values, then explicit per-value
// decimals, then the column's format.
std::string format_value(const Value& v, const CellFormat& f) {
    if (!v.formatted.empty()) return v.formatted;
    switch (v.kind) {
    case Value::Kind::Missing: return vek::missing_text(v);
    case Value::Kind::Text: return v.text;
    case Value::Kind::Number: break;
    }
    const double x = v.number;
    // An infinite result (a ratio over zero) has no value to show: the missing symbol.
    if (!std::isfinite(x)) return ".";
    if (v.decimals >= 0) return printf_fixed(x, v.decimals);
    switch (f.format) {
    // E.g. 12 shows as "12" and 12.5 as "12.50".
    case Format::Count: return is_whole(x) ? printf_fixed(x, 0) : printf_fixed(x, 2);
    case Format::Integer: return is_whole(x) ? printf_fixed(x, 0) : best(x, 8);
    case Format::Estimate: return estimate(x);
    case Format::Proportion: return printf_fixed(x, 4);
    case Format::Statistic: return printf_fixed(x, 2);
    // E.g. 0.00003 shows as "<.0001" and 0.0456 as "0.0456".
    case Format::PValue: return x < 0.0001 ? std::string("<.0001") : printf_fixed(x, 4);
    case Format::Best: break;
    }
    return best(x, f.width);
}

std::vector<std::string> format_row(const TableLayout& layout, const std::vector<Value>& row) {
    std::vector<std::string> out;
    out.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i)
        out.push_back(format_value(row[i], i < layout.formats.size() ? layout.formats[i] : CellFormat{}));
    return out;
}

std::string by_text(const vek::ByValues& by) {
    std::string s;
    // Pairs appear in ByValues iteration order, joined by single blanks; empty BY values give an
    // empty string.
    for (const auto& [name, value] : by) {
        if (!s.empty()) s += ' ';
        s += name + '=' + value;
    }
    return s;
}

}  // namespace kiv::render
