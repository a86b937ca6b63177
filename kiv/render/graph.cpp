// The graph templates' drawing. A graph's phantom data is read into a chart
// (series, points, limit bars, distribution bars, crude lines, the reference
// line, axis ranges and texts), the chart is laid out for its orientation,
// and the layout is written as SVG.
//
// Reading the phantom rows: the rows before the first break row (every number
// missing) only fix the axis ranges; after them a row with Est draws a point,
// a row with LowerCL/UpperCL a limit bar, a row with Prop_u a distribution
// bar, and consecutive rows with XRef/YRef a line, each at the row's strata
// position (StratumID, else StratumIndex) in the series of its Population.
#include "kiv/render/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <variant>

#include "kiv/catalog/catalog.h"
#include "kiv/render/axis.h"
#include "kiv/render/forest.h"
#include "kiv/render/layout.h"
#include "kiv/render/text_util.h"
#include "kiv/vek/templates.h"

namespace kiv::render {

using vek::GraphKind;
using vek::GraphTemplate;
using vek::TableOutput;
using vek::Value;

std::string xml_escape(const std::string& raw) {
    const std::string s = printable_utf8(raw);
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Parses adjacent apostrophe-quoted items, e.g. 'it''s''x' → {"it's"... wait: an item closes only
// at an apostrophe followed by another apostrophe, by the end, or by nothing but blanks. For
// 'it's''x', the apostrophe after "it" is followed by "s", so it does not close, and the result is
// {"it's", "x"}. Items separated by spaces are read as one item that keeps the inner apostrophes
// and space. An empty or all-blank text, or a malformed one, gives an empty vector.
std::vector<std::string> split_ticks(const std::string& text) {
    auto blank_from = [&](size_t i) { return text.find_first_not_of(' ', i) == std::string::npos; };
    std::vector<std::string> out;
    size_t i = text.find_first_not_of(' ');
    while (i != std::string::npos && i < text.size()) {
        if (text[i] != '\'') return {};   // not a tick text
        // The item ends at an apostrophe followed by the next item's or by the end.
        size_t k = i;
        do {
            k = text.find('\'', k + 1);
            if (k == std::string::npos) return {};   // unterminated
        } while (!(k + 1 == text.size() || text[k + 1] == '\'' || blank_from(k + 1)));
        out.push_back(text.substr(i + 1, k - i - 1));
        i = blank_from(k + 1) ? std::string::npos : k + 1;
    }
    return out;
}

std::vector<std::pair<double, double>> text_corners(const GraphText& t) {
    const double a0 = t.anchor == 's' ? 0 : t.anchor == 'm' ? -t.width / 2 : -t.width;
    const double a1 = a0 + t.width;
    const double b0 = -0.8 * t.size, b1 = 0.24 * t.size;
    const double th = t.angle * std::numbers::pi / 180, c = std::cos(th), s = std::sin(th);
    std::vector<std::pair<double, double>> out;
    for (auto [a, b] : {std::pair{a0, b0}, std::pair{a1, b0}, std::pair{a1, b1}, std::pair{a0, b1}})
        out.emplace_back(t.x + a * c - b * s, t.y + a * s + b * c);
    return out;
}

namespace {

const char kFont[] = "DejaVu Sans, Helvetica, Arial, sans-serif";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Study populations in this order; the reference population in grey.
const char* const kPalette[] = {"#1f5fa6", "#d1495b", "#2a9d8f", "#8a5cb8", "#e08a1e"};
const char kReferenceColour[] = "#6b7785";
const char kInk[] = "#1d2329";
const char kMuted[] = "#4a5560";

// ---------------------------------------------------------------------------
// Text measures: a generous estimate of each character's advance in ems, so
// that a text's box is never smaller than what a browser draws.

double char_em(uint32_t c) {
    if (c == ' ') return 0.33;
    if (c < 128) {
        const char ch = char(c);
        if (std::string_view("il.,:;'|!`").find(ch) != std::string_view::npos) return 0.31;
        if (std::string_view("fjrt()[]{}-\"/\\").find(ch) != std::string_view::npos) return 0.43;
        if (ch >= '0' && ch <= '9') return 0.64;
        if (std::string_view("mwMW%@").find(ch) != std::string_view::npos) return 1.0;
        if (ch >= 'A' && ch <= 'Z') return 0.74;
        if (ch >= 'a' && ch <= 'z') return 0.62;
        return 0.7;
    }
    return 0.8;
}

double text_width(const std::string& s, double size) {
    double em = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = uint8_t(s[i]);
        if ((c & 0xC0) == 0x80) continue;   // continuation byte
        em += char_em(c < 0x80 ? c : 0x100);
    }
    return em * size;
}

// The text cut (with an ellipsis) to at most max_width.
std::string fit_text(const std::string& s, double size, double max_width) {
    if (text_width(s, size) <= max_width) return s;
    std::string cut = s;
    while (!cut.empty()) {
        do cut.pop_back();
        while (!cut.empty() && (uint8_t(cut.back()) & 0xC0) == 0x80);
        if (!cut.empty() && (uint8_t(cut.back()) & 0xC0) == 0xC0) cut.pop_back();
        if (text_width(cut, size) + 0.8 * size <= max_width) break;
    }
    return cut + "\xE2\x80\xA6";
}

std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// ---------------------------------------------------------------------------
// The value axis: a range widened to round numbers with a round step.

struct Scale {
    double lo = 0, hi = 1, step = 0.2;
    int decimals = 1;
    bool log = false;   // a log axis: ticks at readable values (axis.h)
    // Where v is along the axis, from 0 (lo) to 1 (hi).
    double fraction(double v) const { return log ? std::log(v / lo) / std::log(hi / lo) : (v - lo) / (hi - lo); }
    // Whether v can be drawn on the axis (a log axis has no place for 0 or less).
    bool holds(double v) const { return std::isfinite(v) && (!log || v > 0); }
    std::vector<double> ticks() const {
        if (log) return log_ticks(lo, hi);
        std::vector<double> t;
        for (int i = 0;; ++i) {
            const double v = lo + i * step;
            if (v > hi + step * 1e-6) break;
            t.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
        }
        return t;
    }
    std::string label(double v) const {
        if (log) return tick_text(v);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        std::string s = buf;
        if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
        return s;
    }
};

// A log axis for ratios: the positive data range and a little room beyond it.
Scale log_scale(double vmin, double vmax) {
    Scale s;
    s.log = true;
    if (!(vmin > 0) || !(vmax >= vmin) || !std::isfinite(vmax)) vmin = 0.5, vmax = 2;
    if (vmax / vmin < 1.0001) vmin /= 1.25, vmax *= 1.25;
    const double pad = std::pow(vmax / vmin, 0.05);
    s.lo = vmin / pad;
    s.hi = vmax * pad;
    return s;
}

Scale nice_scale(double vmin, double vmax) {
    if (!(vmin <= vmax)) vmin = 0, vmax = 1;
    if (vmax - vmin < 1e-12 * std::max(1.0, std::fabs(vmax))) {
        const double d = vmin == 0 ? 1 : std::fabs(vmin) * 0.1;
        vmin -= d;
        vmax += d;
    }
    // A little room beyond the data, but never below zero for data that is not.
    const double pad = (vmax - vmin) * 0.04;
    const double lo_data = vmin >= 0 ? std::max(0.0, vmin - pad) : vmin - pad;
    const double hi_data = vmax + pad;
    const double raw = (hi_data - lo_data) / 5;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    const double nice = f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10;
    Scale s;
    s.step = nice * mag;
    s.lo = std::floor(lo_data / s.step + 1e-9) * s.step;
    s.hi = std::ceil(hi_data / s.step - 1e-9) * s.step;
    s.decimals = std::max(0, -int(std::floor(std::log10(s.step) + 1e-9)) + (nice == 2.5 ? 1 : 0));
    return s;
}

// ---------------------------------------------------------------------------
// The chart read from a graph's phantom data.

struct Series {
    std::string name;
    bool reference = false;
    std::string colour;
};
struct Point { double x, y; int series; };
struct Limits { double x, lo, hi; int series; };   // lo or hi may be NaN
struct Column { double x, lo, hi; int series; };
struct Line { double x0, x1, y; int series; };

struct Chart {
    const GraphTemplate* tpl = nullptr;
    int n = 0;
    double xmin = 0.5, xmax = 1.5;
    std::vector<std::string> ticks;
    std::string x_label, y_label, cl_label, line_label, estimate_label;
    std::vector<Series> series;
    std::vector<int> order;          // series in legend order
    std::vector<Point> points;
    std::vector<Limits> limits;
    std::vector<Column> columns;
    std::vector<Line> lines;
    std::optional<double> baseline;
    bool log_axis = false;           // ratios (SMR, rate or risk ratio) on a log scale
    double column_width = 0.15;      // distribution bars, in strata units
                                     // (1.5 x the axis offset, or what the series allow)
    double vmin = std::numeric_limits<double>::infinity();
    double vmax = -std::numeric_limits<double>::infinity();

    void widen(double v) {
        if (!std::isfinite(v) || (log_axis && v <= 0)) return;
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
    }
};

std::optional<double> cell(const std::vector<Value>& row, int col) {
    if (col < 0 || size_t(col) >= row.size()) return std::nullopt;
    const Value& v = row[size_t(col)];
    if (v.kind != Value::Kind::Number || !std::isfinite(v.number)) return std::nullopt;
    return v.number;
}

bool break_row(const TableOutput& t, const std::vector<Value>& row) {
    for (size_t i = 0; i < row.size() && i < t.columns.size(); ++i)
        if (t.columns[i].numeric && !row[i].is_missing()) return false;
    return true;
}

std::optional<double> dyn_number(const TableOutput& t, std::string_view name) {
    const vek::DynamicValue* v = t.dynamic(name);
    if (v == nullptr) return std::nullopt;
    if (const auto* i = std::get_if<int64_t>(v)) return double(*i);
    if (const auto* d = std::get_if<double>(v); d != nullptr && std::isfinite(*d)) return *d;
    return std::nullopt;
}

std::string dyn_text(const TableOutput& t, std::string_view name, const char* fallback) {
    std::string s = t.dynamic_text(name);
    return s.empty() ? std::string(fallback) : s;
}

Chart read_chart(const vek::GraphOutput& g, const GraphTemplate& tpl) {
    const TableOutput& t = *g.data;
    Chart c;
    c.tpl = &tpl;
    int cx = t.column_index("StratumID");
    if (cx < 0) cx = t.column_index("StratumIndex");
    const int cindex = t.column_index("StratumIndex"), cpop = t.column_index("Population");
    const int cest = t.column_index("Est"), clo = t.column_index("LowerCL"), chi = t.column_index("UpperCL");
    const int cxr = t.column_index("XRef"), cyr = t.column_index("YRef");
    const int cpl = t.column_index("Prop_l"), cpu = t.column_index("Prop_u");

    c.log_axis = tpl.kind == GraphKind::Smr ||
                 (tpl.kind == GraphKind::Effect && dyn_number(t, "_Ratio").value_or(0) != 0);

    // The axis rows: everything before the first break row.
    size_t first = 0;
    for (size_t i = 0; i < t.rows.size(); ++i)
        if (break_row(t, t.rows[i])) {
            first = i;
            break;
        }
    double axis_lo = kNaN, axis_hi = kNaN;
    int highest = 0;
    for (size_t i = 0; i < t.rows.size(); ++i) {
        const auto& row = t.rows[i];
        if (i < first) {
            for (int col : {cest, clo, chi, cyr, cpl, cpu})
                if (auto v = cell(row, col)) c.widen(*v);
            if (auto x = cell(row, cx)) {
                axis_lo = std::isnan(axis_lo) ? *x : std::min(axis_lo, *x);
                axis_hi = std::isnan(axis_hi) ? *x : std::max(axis_hi, *x);
            }
        } else if (auto k = cell(row, cindex)) {
            highest = std::max(highest, int(std::lround(*k)));
        }
    }
    c.n = int(dyn_number(t, "_TMax").value_or(highest));
    c.n = std::clamp(c.n, 0, 100000);
    c.xmin = dyn_number(t, "_XMin").value_or(std::isnan(axis_lo) ? 0.5 : axis_lo);
    c.xmax = dyn_number(t, "_XMax").value_or(std::isnan(axis_hi) ? c.n + 0.5 : axis_hi);
    if (!(c.xmax > c.xmin)) c.xmin = 0.5, c.xmax = std::max(1, c.n) + 0.5;
    if (c.xmin > 0 && c.xmin < 0.5) c.column_width = 1.5 * c.xmin;

    c.ticks = split_ticks(t.dynamic_text("_XTicks"));
    const bool blank = std::all_of(c.ticks.begin(), c.ticks.end(), [](const std::string& s) {
        return s.find_first_not_of(' ') == std::string::npos;
    });
    if (int(c.ticks.size()) != c.n || blank) {   // unreadable, or no strata values at all
        c.ticks.clear();
        for (int i = 1; i <= c.n; ++i) c.ticks.push_back(std::to_string(i));
    }
    c.x_label = dyn_text(t, "_XLabel", "Stratum");
    c.y_label = dyn_text(t, "_YLabel", tpl.value_label);
    c.cl_label = dyn_text(t, "_ClLabel", "Confidence limits");
    c.line_label = tpl.kind == GraphKind::Effect ? dyn_text(t, "_Effect", tpl.line_label) : tpl.line_label;
    c.estimate_label = tpl.kind == GraphKind::Effect ? dyn_text(t, "_TLabel", tpl.estimate_label)
                                                     : tpl.estimate_label;
    if (tpl.kind == GraphKind::Smr) c.baseline = 1.0;
    if (tpl.kind == GraphKind::Effect) c.baseline = dyn_number(t, "_Ratio").value_or(0) != 0 ? 1.0 : 0.0;
    if (c.baseline) c.widen(*c.baseline);

    const std::string reference_name = catalog::text(catalog::id::reference_population);
    auto series_of = [&](const std::vector<Value>& row) {
        std::string name;
        if (cpop >= 0 && size_t(cpop) < row.size()) name = row[size_t(cpop)].text;
        for (size_t i = 0; i < c.series.size(); ++i)
            if (c.series[i].name == name) return int(i);
        c.series.push_back({name, !name.empty() && name == reference_name, ""});
        return int(c.series.size() - 1);
    };

    std::optional<Line> open;
    auto close = [&] {
        if (open) c.lines.push_back(*open);
        open.reset();
    };
    for (size_t i = first; i < t.rows.size(); ++i) {
        const auto& row = t.rows[i];
        if (break_row(t, row)) {
            close();
            continue;
        }
        const auto x = cell(row, cx);
        if (auto xr = cell(row, cxr), yr = cell(row, cyr); xr && yr) {
            const int s = series_of(row);
            if (open && open->series == s && open->y == *yr) {
                open->x0 = std::min(open->x0, *xr);
                open->x1 = std::max(open->x1, *xr);
            } else {
                close();
                open = Line{*xr, *xr, *yr, s};
            }
            c.widen(*yr);
        }
        if (!x) continue;
        if (auto up = cell(row, cpu)) {
            const double lo = cell(row, cpl).value_or(0);
            c.columns.push_back({*x, lo, *up, series_of(row)});
            c.widen(lo);
            c.widen(*up);
            continue;
        }
        if (auto est = cell(row, cest)) {
            c.points.push_back({*x, *est, series_of(row)});
            c.widen(*est);
        }
        const auto lo = cell(row, clo), hi = cell(row, chi);
        if (lo || hi) {
            c.limits.push_back({*x, lo.value_or(kNaN), hi.value_or(kNaN), series_of(row)});
            if (lo) c.widen(*lo);
            if (hi) c.widen(*hi);
        }
    }
    close();

    // Distribution bars side by side: as wide as the nearest two series allow.
    std::vector<double> offsets;
    for (const Column& col : c.columns) offsets.push_back(std::round((col.x - std::round(col.x)) * 1e6) / 1e6);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    if (offsets.size() >= 2) {
        double gap = 1;
        for (size_t i = 1; i < offsets.size(); ++i) gap = std::min(gap, offsets[i] - offsets[i - 1]);
        c.column_width = std::min(0.6, 0.92 * gap);
    } else if (offsets.size() == 1) {
        c.column_width = 0.5;
    }

    // Legend order: the study populations as they came, the reference last.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < c.series.size(); ++i)
            if (c.series[i].reference == (pass == 1)) c.order.push_back(int(i));
    int next = 0;
    for (int i : c.order) {
        Series& s = c.series[size_t(i)];
        s.colour = s.reference ? kReferenceColour : kPalette[next++ % std::size(kPalette)];
    }
    if (g.adjusted) {
        c.widen(g.adjusted->estimate);
        c.widen(g.adjusted->lower);
        c.widen(g.adjusted->upper);
    }
    if (!std::isfinite(c.vmin)) c.vmin = c.log_axis ? 0.5 : 0, c.vmax = c.log_axis ? 2 : 1;
    return c;
}

// ---------------------------------------------------------------------------
// Writing SVG.

class Svg {
public:
    std::string body;
    std::vector<GraphText> texts;

    void text(const GraphText& t, const std::string& attrs = "", const std::string& full = "") {
        static const char* const kAnchor[] = {"start", "middle", "end"};
        const char* anchor = kAnchor[t.anchor == 's' ? 0 : t.anchor == 'm' ? 1 : 2];
        body += "<text x=\"" + num(t.x) + "\" y=\"" + num(t.y) + "\" font-size=\"" + num(t.size) +
                "\" text-anchor=\"" + anchor + "\"";
        if (t.angle != 0)
            body += " transform=\"rotate(" + num(t.angle) + " " + num(t.x) + " " + num(t.y) + ")\"";
        if (!attrs.empty()) body += " " + attrs;
        body += ">";
        if (!full.empty() && full != t.text) body += "<title>" + xml_escape(full) + "</title>";
        body += xml_escape(t.text) + "</text>\n";
        texts.push_back(t);
    }
    void line(double x1, double y1, double x2, double y2, const std::string& stroke, double width,
              const char* dash = nullptr) {
        body += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" + num(y2) +
                "\" stroke=\"" + stroke + "\" stroke-width=\"" + num(width) + "\"";
        if (dash) body += std::string(" stroke-dasharray=\"") + dash + "\"";
        body += "/>\n";
    }
    void rect(double x, double y, double w, double h, const std::string& fill, const std::string& extra = "") {
        body += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h) +
                "\" fill=\"" + fill + "\"" + (extra.empty() ? "" : " " + extra) + "/>\n";
    }
    void circle(double x, double y, double r, const std::string& fill) {
        body += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(r) + "\" fill=\"" + fill +
                "\" stroke=\"#fff\" stroke-width=\"1\"/>\n";
    }
};

constexpr double kPad = 14;
constexpr double kTitleSize = 15, kSubSize = 12, kTickSize = 11, kLabelSize = 12, kLegendSize = 12;
constexpr double kTickMark = 5;

enum class Glyph { Point, Column, Limits, Dashed, Band };
const char kAdjustedColour[] = "#2a7a3b";
struct LegendItem {
    Glyph glyph;
    std::string colour;
    std::string text;
    double width = 0;
};

struct Drawing {
    double width = 0, height = 0;
    Svg svg;
    std::string desc;   // what the plot shows, in words, for screen readers
};

// Lays out and draws the chart.
Drawing draw(const Chart& c, const vek::GraphOutput& g) {
    const bool horiz = c.tpl->strata_horizontal;   // strata along the horizontal axis
    const Scale scale = c.log_axis ? log_scale(c.vmin, c.vmax) : nice_scale(c.vmin, c.vmax);
    const std::vector<double> vticks = scale.ticks();
    std::vector<std::string> vlabels;
    double vlabel_w = 0;
    for (double v : vticks) {
        vlabels.push_back(scale.label(v));
        vlabel_w = std::max(vlabel_w, text_width(vlabels.back(), kTickSize));
    }

    // Strata tick labels, cut to a readable length.
    const double max_tick = horiz ? 180 : 260;
    std::vector<std::string> ticks;
    double tick_w = 0;
    for (const std::string& t : c.ticks) {
        ticks.push_back(fit_text(t, kLabelSize, max_tick));
        tick_w = std::max(tick_w, text_width(ticks.back(), kLabelSize));
    }

    int drawn_series = 0;
    for (const Series& s : c.series) drawn_series += s.name.empty() ? 0 : 1;
    const double span = c.xmax - c.xmin;
    double band = drawn_series >= 3 ? 48 : drawn_series == 2 ? 40 : 28;

    // Legend entries.
    std::vector<LegendItem> legend;
    const bool dist = c.tpl->kind == GraphKind::Dist;
    for (int i : c.order) {
        const Series& s = c.series[size_t(i)];
        legend.push_back({dist ? Glyph::Column : Glyph::Point, s.colour, s.name.empty() ? c.estimate_label : s.name});
    }
    if (!c.limits.empty()) legend.push_back({Glyph::Limits, kMuted, c.cl_label});
    if (!c.lines.empty() && !c.line_label.empty()) legend.push_back({Glyph::Dashed, kMuted, c.line_label});
    const std::optional<vek::AdjustedEffect>& adjusted = g.adjusted;
    if (adjusted && scale.holds(adjusted->estimate)) legend.push_back({Glyph::Band, kAdjustedColour, adjusted->label});
    double widest_item = 0;
    for (LegendItem& item : legend) {
        item.width = 26 + text_width(item.text, kLegendSize);
        widest_item = std::max(widest_item, item.width);
    }

    const std::string title = g.label.empty() ? g.name : g.label;
    const std::string by = by_text(g.by);

    // Vertical geometry of the head.
    double y = kPad;
    const double title_y = y + 0.8 * kTitleSize;
    y += kTitleSize * 1.35;
    const double by_y = y + 0.8 * kSubSize;
    if (!by.empty()) y += kSubSize * 1.4;
    y += 10;
    const double plot_top = y + (horiz ? kTickSize * 0.5 : 0);

    double plot_left, plot_w, plot_h;
    const double axis_label_w = kLabelSize * 1.3 + 6;   // a rotated axis label and its gap
    double strata_label_room = 0;                        // below the plot, horizontal strata
    bool rotate_ticks = false;
    int tick_every = 1;
    if (!horiz) {
        plot_left = kPad + axis_label_w + tick_w + 6 + kTickMark;
        plot_w = 520;
        plot_h = std::max(120.0, span * band);
    } else {
        plot_left = kPad + axis_label_w + vlabel_w + 6 + kTickMark;
        plot_w = std::max(460.0, span * band);
        // Room for level labels side by side, while the plot stays a page wide.
        if (plot_w / span < tick_w + 10 && span * (tick_w + 10) <= 1000) plot_w = span * (tick_w + 10);
        plot_h = 300;
        const double unit = plot_w / span;   // pixels per stratum
        if (tick_w > unit - 8) {
            rotate_ticks = true;
            const double step_px = kLabelSize * 1.5;   // rotated labels one line apart
            if (unit < step_px) tick_every = int(std::ceil(step_px / unit));
            // The first label reaches left of its tick.
            if (!ticks.empty()) {
                const double x1 = plot_left + (1 - c.xmin) * unit;
                const double reach = text_width(ticks[0], kLabelSize) * 0.7071 + 4;
                if (x1 - reach < kPad) plot_left += kPad - (x1 - reach);
            }
            strata_label_room = tick_w * 0.7071 + kLabelSize * 0.6 + 4;
        } else {
            strata_label_room = kLabelSize * 1.1 + 4;
        }
    }
    const double plot_bottom = plot_top + plot_h;
    const double plot_right = plot_left + plot_w;

    // Right margin: the last value label (vertical strata) or strata label (horizontal).
    double right = kPad;
    if (!horiz && !vlabels.empty()) right = std::max(right, text_width(vlabels.back(), kTickSize) / 2 + 4);
    if (horiz && !rotate_ticks && !ticks.empty()) {
        const double unit = plot_w / span;
        const double xlast = plot_left + (c.n - c.xmin) * unit;
        right = std::max(right, xlast + text_width(ticks.back(), kLabelSize) / 2 + 4 - plot_right);
    }
    double width = plot_right + right;
    width = std::max(width, text_width(title, kTitleSize) + 2 * kPad);
    width = std::max(width, text_width(by, kSubSize) + 2 * kPad);
    width = std::max(width, widest_item + 2 * kPad);

    // Below the plot: the value axis (vertical strata) or the strata axis.
    double below;
    if (!horiz) below = kTickMark + kTickSize + 6 + kLabelSize * 1.5 + 6;
    else below = kTickMark + strata_label_room + 8 + kLabelSize * 1.3;
    const double legend_top = plot_bottom + below + 6;

    // Legend rows, each centred.
    std::vector<std::vector<const LegendItem*>> rows(1);
    {
        double x = 0;
        for (const LegendItem& item : legend) {
            if (!rows.back().empty() && x + 18 + item.width > width - 2 * kPad) {
                rows.emplace_back();
                x = 0;
            }
            x += (rows.back().empty() ? 0 : 18) + item.width;
            rows.back().push_back(&item);
        }
    }
    const double legend_row_h = kLegendSize * 1.7;
    const double height = legend_top + (legend.empty() ? 0 : rows.size() * legend_row_h) + kPad;

    // Data coordinates to the canvas.
    auto pos = [&](double u, double v) -> std::pair<double, double> {
        const double fu = (u - c.xmin) / span, fv = scale.fraction(v);
        if (horiz) return {plot_left + fu * plot_w, plot_bottom - fv * plot_h};
        return {plot_left + fv * plot_w, plot_top + fu * plot_h};
    };

    Drawing d;
    d.width = std::ceil(width);
    d.height = std::ceil(height);
    Svg& s = d.svg;
    s.rect(0, 0, d.width, d.height, "#fff");
    s.rect(plot_left, plot_top, plot_w, plot_h, "#fff");

    // Every other stratum shaded.
    for (int i = 2; i <= c.n; i += 2) {
        const double u0 = std::max(c.xmin, i - 0.5), u1 = std::min(c.xmax, i + 0.5);
        if (u1 <= u0) continue;
        auto [ax, ay] = pos(u0, scale.lo);
        auto [bx, by2] = pos(u1, scale.hi);
        s.rect(std::min(ax, bx), std::min(ay, by2), std::fabs(bx - ax), std::fabs(by2 - ay), "#f3f5f8");
    }
    // Grid lines at the value ticks.
    for (double v : vticks) {
        auto [ax, ay] = pos(c.xmin, v);
        auto [bx, by2] = pos(c.xmax, v);
        s.line(ax, ay, bx, by2, "#e1e5ea", 1);
    }
    if (c.baseline) {
        auto [ax, ay] = pos(c.xmin, *c.baseline);
        auto [bx, by2] = pos(c.xmax, *c.baseline);
        s.line(ax, ay, bx, by2, "#59636e", 1.3);
    }

    // Distribution bars.
    for (const Column& col : c.columns) {
        const double half = c.column_width / 2;
        auto [ax, ay] = pos(col.x - half, col.lo);
        auto [bx, by2] = pos(col.x + half, col.hi);
        s.rect(std::min(ax, bx), std::min(ay, by2), std::max(0.5, std::fabs(bx - ax)),
               std::max(0.5, std::fabs(by2 - ay)), c.series[size_t(col.series)].colour,
               "fill-opacity=\"0.88\"");
    }
    // The adjusted (standardized) effect across the strata: its limits as a
    // band, the estimate as a solid line.
    if (adjusted && scale.holds(adjusted->estimate)) {
        const double lo = scale.holds(adjusted->lower) ? adjusted->lower : scale.lo;
        const double hi = scale.holds(adjusted->upper) ? adjusted->upper : scale.hi;
        if (std::isfinite(adjusted->lower) || std::isfinite(adjusted->upper)) {
            auto [ax, ay] = pos(c.xmin, lo);
            auto [bx, by2] = pos(c.xmax, hi);
            s.rect(std::min(ax, bx), std::min(ay, by2), std::fabs(bx - ax), std::fabs(by2 - ay), kAdjustedColour,
                   "fill-opacity=\"0.12\"");
        }
        auto [ax, ay] = pos(c.xmin, adjusted->estimate);
        auto [bx, by2] = pos(c.xmax, adjusted->estimate);
        s.line(ax, ay, bx, by2, kAdjustedColour, 2);
    }
    // Crude lines.
    for (const Line& l : c.lines) {
        if (!scale.holds(l.y)) continue;
        auto [ax, ay] = pos(l.x0, l.y);
        auto [bx, by2] = pos(l.x1, l.y);
        s.line(ax, ay, bx, by2, c.series[size_t(l.series)].colour, 1.6, "7 4");
    }
    // Limit bars with caps at the ends that are there.
    for (const Limits& l : c.limits) {
        const std::string& col = c.series[size_t(l.series)].colour;
        double lo = l.lo, hi = l.hi;
        if (std::isnan(lo) || std::isnan(hi)) {
            // One limit: from the estimate of the same position, if any.
            for (const Point& p : c.points)
                if (p.series == l.series && p.x == l.x) (std::isnan(lo) ? lo : hi) = p.y;
            if (std::isnan(lo) || std::isnan(hi)) continue;
        }
        // On a log axis a limit of 0 or less runs to the axis end, without a cap.
        const bool lo_drawn = scale.holds(lo), hi_drawn = scale.holds(hi);
        if (!hi_drawn) continue;
        if (!lo_drawn) lo = scale.lo;
        auto [ax, ay] = pos(l.x, lo);
        auto [bx, by2] = pos(l.x, hi);
        s.line(ax, ay, bx, by2, col, 1.5);
        const double cap = 4;
        for (auto [v, present] : {std::pair{lo, !std::isnan(l.lo) && lo_drawn}, std::pair{hi, !std::isnan(l.hi)}}) {
            if (!present) continue;
            auto [px, py] = pos(l.x, v);
            if (horiz) s.line(px - cap, py, px + cap, py, col, 1.5);
            else s.line(px, py - cap, px, py + cap, col, 1.5);
        }
    }
    for (const Point& p : c.points) {
        if (!scale.holds(p.y)) continue;
        auto [px, py] = pos(p.x, p.y);
        s.circle(px, py, 4.2, c.series[size_t(p.series)].colour);
    }
    s.rect(plot_left, plot_top, plot_w, plot_h, "none", "stroke=\"#9aa5b1\" stroke-width=\"1\"");

    // Value axis: ticks and labels. The labels of a log axis are placed
    // 1, 2 and 5 times a power of ten first, then the others where they do
    // not touch a label already placed.
    std::vector<size_t> label_order(vticks.size());
    for (size_t i = 0; i < vticks.size(); ++i) label_order[i] = i;
    auto major = [](double v) {
        const double m = v / std::pow(10.0, std::floor(std::log10(v) + 1e-9));
        return std::fabs(m - 1) < 1e-6 || std::fabs(m - 2) < 1e-6 || std::fabs(m - 5) < 1e-6;
    };
    if (scale.log)
        std::stable_sort(label_order.begin(), label_order.end(),
                         [&](size_t a, size_t b) { return major(vticks[a]) > major(vticks[b]); });
    std::vector<std::pair<double, double>> placed;   // label extents along the value axis
    std::vector<bool> labelled(vticks.size(), !scale.log);
    if (scale.log)
        for (size_t i : label_order) {
            auto [px, py] = pos(horiz ? c.xmin : c.xmax, vticks[i]);
            const double half = horiz ? 0.6 * kTickSize : text_width(vlabels[i], kTickSize) / 2;
            const double at = horiz ? py : px;
            bool free = true;
            for (auto [lo, hi] : placed) free = free && (at + half + 4 <= lo || at - half - 4 >= hi);
            if (!free) continue;
            placed.emplace_back(at - half, at + half);
            labelled[i] = true;
        }
    for (size_t i = 0; i < vticks.size(); ++i) {
        if (!horiz) {
            auto [px, py] = pos(c.xmax, vticks[i]);
            s.line(px, plot_bottom, px, plot_bottom + kTickMark, "#9aa5b1", 1);
            if (!labelled[i]) continue;
            s.text({vlabels[i], px, plot_bottom + kTickMark + 0.85 * kTickSize + 2, kTickSize,
                    text_width(vlabels[i], kTickSize), 0, 'm'},
                   std::string("fill=\"") + kMuted + "\"");
        } else {
            auto [px, py] = pos(c.xmin, vticks[i]);
            s.line(plot_left - kTickMark, py, plot_left, py, "#9aa5b1", 1);
            if (!labelled[i]) continue;
            s.text({vlabels[i], plot_left - kTickMark - 3, py + 0.3 * kTickSize, kTickSize,
                    text_width(vlabels[i], kTickSize), 0, 'e'},
                   std::string("fill=\"") + kMuted + "\"");
        }
    }
    // Strata axis: a tick per stratum, labelled.
    for (int i = 1; i <= c.n && size_t(i) <= ticks.size(); ++i) {
        if (i < c.xmin || i > c.xmax) continue;
        const std::string& label = ticks[size_t(i - 1)];
        const std::string& full = c.ticks[size_t(i - 1)];
        if (!horiz) {
            auto [px, py] = pos(i, scale.lo);
            s.line(plot_left - kTickMark, py, plot_left, py, "#9aa5b1", 1);
            s.text({label, plot_left - kTickMark - 4, py + 0.32 * kLabelSize, kLabelSize,
                    text_width(label, kLabelSize), 0, 'e'},
                   std::string("fill=\"") + kInk + "\"", full);
        } else {
            auto [px, py] = pos(i, scale.lo);
            s.line(px, plot_bottom, px, plot_bottom + kTickMark, "#9aa5b1", 1);
            if ((i - 1) % tick_every != 0) continue;
            if (rotate_ticks)
                s.text({label, px + 0.45 * kLabelSize, plot_bottom + kTickMark + 0.6 * kLabelSize, kLabelSize,
                        text_width(label, kLabelSize), -45, 'e'},
                       std::string("fill=\"") + kInk + "\"", full);
            else
                s.text({label, px, plot_bottom + kTickMark + 0.85 * kLabelSize + 2, kLabelSize,
                        text_width(label, kLabelSize), 0, 'm'},
                       std::string("fill=\"") + kInk + "\"", full);
        }
    }

    // Axis labels: the value axis and the strata axis.
    const std::string bold = std::string("font-weight=\"600\" fill=\"") + kInk + "\"";
    const double side_x = kPad + 0.82 * kLabelSize;   // a rotated label's baseline
    const double max_side = plot_h - 4;
    // A label cut to its room keeps its ending `suffix` (" (log scale)").
    auto fit = [&](const std::string& text, double room, const std::string& suffix) {
        if (text_width(text + suffix, kLabelSize) <= room) return text + suffix;
        return fit_text(text, kLabelSize, room - text_width(suffix, kLabelSize)) + suffix;
    };
    auto side_label = [&](const std::string& text, const std::string& suffix = "") {
        const std::string t = fit(text, max_side, suffix);
        s.text({t, side_x, plot_top + plot_h / 2, kLabelSize, text_width(t, kLabelSize), -90, 'm'}, bold,
               text + suffix);
    };
    auto bottom_label = [&](const std::string& text, double baseline, const std::string& suffix = "") {
        const std::string t = fit(text, width - 2 * kPad, suffix);
        double cx = plot_left + plot_w / 2;
        const double half = text_width(t, kLabelSize) / 2;
        cx = std::clamp(cx, kPad + half, width - kPad - half);
        s.text({t, cx, baseline, kLabelSize, text_width(t, kLabelSize), 0, 'm'}, bold, text + suffix);
    };
    const std::string scale_note = c.log_axis ? " (log scale)" : "";
    const std::string value_label = c.y_label + scale_note;
    if (!horiz) {
        side_label(c.x_label);
        bottom_label(c.y_label, plot_bottom + kTickMark + kTickSize + 6 + kLabelSize * 1.2, scale_note);
    } else {
        side_label(c.y_label, scale_note);
        bottom_label(c.x_label, plot_bottom + kTickMark + strata_label_room + 8 + 0.85 * kLabelSize);
    }

    // Legend.
    double ly = legend_top;
    for (const auto& row : rows) {
        double row_w = 0;
        for (const LegendItem* item : row) row_w += item->width;
        row_w += 18 * double(row.size() > 0 ? row.size() - 1 : 0);
        double x = std::max(kPad, (width - row_w) / 2);
        const double mid = ly + legend_row_h / 2;
        for (const LegendItem* item : row) {
            switch (item->glyph) {
            case Glyph::Point: s.circle(x + 9, mid, 4.2, item->colour); break;
            case Glyph::Column: s.rect(x + 3, mid - 5, 12, 10, item->colour, "fill-opacity=\"0.88\""); break;
            case Glyph::Limits:
                if (horiz) {
                    s.line(x + 9, mid - 6, x + 9, mid + 6, item->colour, 1.5);
                    s.line(x + 5, mid - 6, x + 13, mid - 6, item->colour, 1.5);
                    s.line(x + 5, mid + 6, x + 13, mid + 6, item->colour, 1.5);
                } else {
                    s.line(x + 1, mid, x + 17, mid, item->colour, 1.5);
                    s.line(x + 1, mid - 4, x + 1, mid + 4, item->colour, 1.5);
                    s.line(x + 17, mid - 4, x + 17, mid + 4, item->colour, 1.5);
                }
                break;
            case Glyph::Dashed: s.line(x, mid, x + 18, mid, item->colour, 1.6, "5 3"); break;
            case Glyph::Band:
                s.rect(x, mid - 6, 18, 12, item->colour, "fill-opacity=\"0.12\"");
                s.line(x, mid, x + 18, mid, item->colour, 2);
                break;
            }
            s.text({item->text, x + 26, mid + 0.33 * kLegendSize, kLegendSize, text_width(item->text, kLegendSize), 0,
                    's'},
                   std::string("fill=\"") + kInk + "\"");
            x += item->width + 18;
        }
        ly += legend_row_h;
    }

    // The description: what is drawn, in the order a reader meets it.
    d.desc = title + (by.empty() ? "" : " (" + by + ")") + ". " + value_label + " by " + c.x_label + ", " +
             std::to_string(c.n) + (c.n == 1 ? " stratum" : " strata");
    std::string names;
    for (int i : c.order)
        if (!c.series[size_t(i)].name.empty()) names += (names.empty() ? "" : "; ") + c.series[size_t(i)].name;
    if (!names.empty()) d.desc += ", for " + names;
    if (!c.limits.empty()) d.desc += "; bars: " + c.cl_label;
    if (!c.lines.empty() && !c.line_label.empty()) d.desc += "; dashed lines: " + c.line_label;
    if (c.baseline) d.desc += "; reference line at " + tick_text(*c.baseline);
    if (adjusted && scale.holds(adjusted->estimate)) {
        d.desc += "; solid line: " + adjusted->label + " " + tick_text(adjusted->estimate);
        if (std::isfinite(adjusted->lower) && std::isfinite(adjusted->upper))
            d.desc += " (" + tick_text(adjusted->lower) + " to " + tick_text(adjusted->upper) + ")";
    }
    d.desc += ".";

    // Title and BY line.
    s.text({title, d.width / 2, title_y, kTitleSize, text_width(title, kTitleSize), 0, 'm'},
           std::string("font-weight=\"700\" fill=\"") + kInk + "\"");
    if (!by.empty())
        s.text({by, d.width / 2, by_y, kSubSize, text_width(by, kSubSize), 0, 'm'},
               std::string("fill=\"") + kMuted + "\"");
    return d;
}

// A graph that cannot be drawn: a frame with its labels.
Drawing frame(const vek::GraphOutput& g) {
    Drawing d;
    d.width = 640;
    d.height = 120;
    const std::string title = g.label.empty() ? g.name : g.label;
    d.svg.rect(0.5, 0.5, 639, 119, "#fff", "stroke=\"#999\"");
    d.svg.text({fit_text(title, 16, 600), 320, 50, 16, std::min(600.0, text_width(title, 16)), 0, 'm'});
    const std::string note = g.data ? "No drawing for the template " + g.template_path : "No plot data";
    d.desc = title + ": " + note + ".";
    d.svg.text({fit_text(note, 12, 600), 320, 80, 12, std::min(600.0, text_width(note, 12)), 0, 'm'},
               "fill=\"#666\"");
    return d;
}

Drawing make_drawing(const vek::GraphOutput& g) {
    const GraphTemplate* tpl = vek::find_graph_template(g.template_path);
    if (tpl == nullptr || !g.data) return frame(g);
    return draw(read_chart(g, *tpl), g);
}

}  // namespace

std::string graph_svg(const vek::GraphOutput& g) {
    const std::string title = xml_escape(g.label.empty() ? g.name : g.label);
    if (const auto f = forest_drawing(g))
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(f->geometry.width) + "\" height=\"" +
               num(f->geometry.height) + "\" viewBox=\"0 0 " + num(f->geometry.width) + " " +
               num(f->geometry.height) + "\" font-family=\"" + kFont + "\" role=\"img\" aria-label=\"" + title +
               "\">\n<title>" + title + "</title>\n<desc>One row per BY group and population: the estimate with its "
               "confidence limits, a panel per statistic, on a log axis for ratios, with a dashed reference line "
               "at a ratio of 1, a difference of 0 or the reference crude rate.</desc>\n" + f->body + "</svg>\n";
    const Drawing d = make_drawing(g);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(d.width) + "\" height=\"" +
                      num(d.height) + "\" viewBox=\"0 0 " + num(d.width) + " " + num(d.height) +
                      "\" font-family=\"" + kFont + "\" role=\"img\" aria-label=\"" + title + "\">\n";
    svg += "<title>" + title + "</title>\n<desc>" + xml_escape(d.desc) + "</desc>\n";
    svg += d.svg.body;
    svg += "</svg>\n";
    return svg;
}

GraphGeometry graph_geometry(const vek::GraphOutput& g) {
    if (auto f = forest_drawing(g)) return std::move(f->geometry);
    Drawing d = make_drawing(g);
    return {d.width, d.height, std::move(d.svg.texts)};
}

}  // namespace kiv::render
