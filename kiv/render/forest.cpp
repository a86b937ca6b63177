// The forest plot of the summary across BY groups.
#include "kiv/render/forest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kiv/render/axis.h"

namespace kiv::render {

namespace {

// The row labels take what the longest needs, up to kLabelWidth; the plot
// kPlotWidth beside them.
constexpr double kLabelWidth = 250, kPlotWidth = 460;
constexpr double kRow = 22, kTextSize = 11, kTitleSize = 14;

// A wide estimate of a text's width: digits of the sans-serif font are 0.64 em.
double width_of(const std::string& s, double size) { return 0.64 * size * double(s.size()); }

// Coordinates and sizes are written into the SVG attributes with two decimals.
std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

struct Row {
    std::string label;
    double est = NAN, lo = NAN, hi = NAN;
    // NAN where no reference applies; only finite references are drawn.
    double ref = NAN;   // where the row's reference line is, if it has one
};

struct Panel {
    std::string statistic;
    std::vector<Row> rows;
};

// A ratio (SMR, or any name containing "Ratio") gets a log axis and, lacking a Reference column, a
// reference of 1.
bool is_ratio(const std::string& s) { return s == "SMR" || s.find("Ratio") != std::string::npos; }
bool is_difference(const std::string& s) { return s.find("Diff") != std::string::npos; }

class Canvas {
public:
    std::string body;
    std::vector<GraphText> texts;
    // An anchor of 'm' gives middle, 'e' end, and anything else start; each text is also kept in
    // texts, so the geometry lists every label written, while attrs go into the SVG only.
    void text(const GraphText& t, const std::string& attrs = "") {
        const char* anchor = t.anchor == 'm' ? "middle" : t.anchor == 'e' ? "end" : "start";
        body += "<text x=\"" + num(t.x) + "\" y=\"" + num(t.y) + "\" font-size=\"" + num(t.size) +
                "\" text-anchor=\"" + anchor + "\"" + (attrs.empty() ? "" : " " + attrs) + ">" + xml_escape(t.text) +
                "</text>\n";
        texts.push_back(t);
    }
};

}  // namespace

std::optional<ForestDrawing> forest_drawing(const vek::GraphOutput& g) {
    // Only graphs of the forest template with a data table are drawn; every other graph gives
    // nullopt.
    if (g.template_path != kForestTemplate || !g.data) return std::nullopt;
    const vek::TableOutput& t = *g.data;
    // A column the table lacks gives a negative index, which the lambdas below read as empty text
    // or NaN.
    const int est = t.column_index("Estimate"), lo = t.column_index("LowerCL"), hi = t.column_index("UpperCL");
    const int stat = t.column_index("Statistic"), pop = t.column_index("Population"),
              table = t.column_index("Table"), ref = t.column_index("Reference");
    std::vector<Panel> panels;
    for (const auto& r : t.rows) {
        auto text = [&r](int i) { return i >= 0 && size_t(i) < r.size() ? r[size_t(i)].text : std::string(); };
        auto number = [&r](int i) {
            return i >= 0 && size_t(i) < r.size() && r[size_t(i)].kind == vek::Value::Kind::Number
                       ? r[size_t(i)].number
                       : NAN;
        };
        Row row;
        // The BY values lead the table, up to the Population column.
        for (int i = 0; i < pop && size_t(i) < r.size(); ++i)
            row.label += (row.label.empty() ? "" : ", ") + t.columns[size_t(i)].name + "=" + r[size_t(i)].text;
        // The Population value shows its formatted text, else its text, else its number through
        // tick_text, after two spaces.
        std::string who = r.size() > size_t(pop) && pop >= 0 && !r[size_t(pop)].formatted.empty()
                              ? r[size_t(pop)].formatted
                              : text(pop);
        if (who.empty() && pop >= 0 && size_t(pop) < r.size() && r[size_t(pop)].kind == vek::Value::Kind::Number)
            who = tick_text(r[size_t(pop)].number);
        if (!who.empty()) row.label += "  " + who;
        row.est = number(est);
        row.lo = number(lo);
        row.hi = number(hi);
        // The Statistic text names the panel, and the Table text stands in when it is empty.
        const std::string s = text(stat).empty() ? text(table) : text(stat);
        // The reference value: the table's own, else 1 for a ratio and 0 for a difference.
        row.ref = ref >= 0 ? number(ref) : is_ratio(s) ? 1.0 : is_difference(s) ? 0.0 : NAN;
        // Panels keep the order in which their statistic was first met, and rows keep the table's
        // order.
        auto it = std::find_if(panels.begin(), panels.end(), [&](const Panel& p) { return p.statistic == s; });
        if (it == panels.end()) {
            panels.push_back({s, {}});
            it = panels.end() - 1;
        }
        it->rows.push_back(std::move(row));
    }

    // The width: the row labels as wide as the longest (at most kLabelWidth),
    // the plot beside them, and room for the title.
    double label_w = 60;
    for (const Panel& p : panels)
        for (const Row& r : p.rows) label_w = std::min(kLabelWidth, std::max(label_w, width_of(r.label, kTextSize)));
    // A 10 margin, the labels and a 20 gap: with label_w = 140.8 the plot runs from 170.8 to
    // 630.8.
    const double plot_left = 10 + label_w + 20, plot_right = plot_left + kPlotWidth;
    const std::string title_text = g.label.empty() ? g.name : g.label;
    // That example gives a width of 660.8, unless the title needs more.
    const double width = std::max(plot_right + 30, width_of(title_text, kTitleSize) + 20);
    ForestDrawing d;
    Canvas c;
    double y = 28;
    const std::string title = g.label.empty() ? g.name : g.label;
    c.text({title, width / 2, y, kTitleSize, width_of(title, kTitleSize), 0, 'm'}, "font-weight=\"700\"");
    y += 16;
    for (const Panel& p : panels) {
        const bool log_axis = is_ratio(p.statistic);
        // The axis range: every finite point and limit, and the reference value.
        double a = INFINITY, b = -INFINITY;
        auto take = [&](double v) {
            // A log axis cannot place zero or negative values, so these stay out of the range.
            if (std::isfinite(v) && (!log_axis || v > 0)) a = std::min(a, v), b = std::max(b, v);
        };
        for (const Row& r : p.rows) take(r.est), take(r.lo), take(r.hi), take(r.ref);
        // One reference line over the panel when every row has the same; else one per row.
        double reference = NAN;
        bool one_reference = true;
        for (const Row& r : p.rows) {
            if (!std::isfinite(r.ref)) continue;
            if (std::isnan(reference)) reference = r.ref;
            else if (reference != r.ref) one_reference = false;
        }
        if (!one_reference) reference = NAN;
        // With no usable value the range becomes 0.5 to 2 on a log axis and 0 to 1 on a linear
        // one.
        if (!std::isfinite(a)) a = log_axis ? 0.5 : 0, b = log_axis ? 2 : 1;
        // A single value is widened, halved and doubled on a log axis (1 gives 0.5 to 2) and by 1
        // each way on a linear one.
        if (a == b) a = log_axis ? a / 2 : a - 1, b = log_axis ? b * 2 : b + 1;
        if (log_axis) {
            // The 5% margin is taken as a ratio on the log scale: 0.5 to 2 gives pad = 4^0.05 ≈
            // 1.072 and a range of about 0.466 to 2.14.
            const double pad = std::pow(b / a, 0.05);
            a /= pad, b *= pad;
        } else {
            const double pad = (b - a) * 0.05;
            a -= pad, b += pad;
        }
        auto xpos = [&](double v) {
            // a maps to plot_left and b to plot_right; on a log axis a value's place is the ratio
            // of logarithms, so 1 in 0.5..2 lands midway.
            const double f = log_axis ? std::log(v / a) / std::log(b / a) : (v - a) / (b - a);
            return plot_left + f * (plot_right - plot_left);
        };
        y += 18;
        // The panel's statistic, its scale, and where the reference line is.
        std::string head = p.statistic;
        if (log_axis) head += " (log scale)";
        if (std::isfinite(reference) && (!log_axis || reference > 0))
            head += ", dashed line at " + tick_text(reference);
        else if (!one_reference)
            head += ", reference marks per row";
        c.text({head, plot_left, y, 12, width_of(head, 12), 0, 's'}, "font-weight=\"700\"");
        y += 8;
        const double top = y;
        for (const Row& r : p.rows) {
            y += kRow;
            // Each row takes kRow = 22, and its text baseline sits 7 above the row's bottom.
            const double mid = y - kRow / 2 + 4;
            std::string label = r.label;
            // Each pass drops one byte, then any UTF-8 continuation bytes (10xxxxxx) and the lead
            // byte (11xxxxxx) they follow, so the label never ends inside a character.
            while (!label.empty() && width_of(label, kTextSize) > kLabelWidth) {
                label.pop_back();
                while (!label.empty() && (uint8_t(label.back()) & 0xC0) == 0x80) label.pop_back();
                if (!label.empty() && (uint8_t(label.back()) & 0xC0) == 0xC0) label.pop_back();
            }
            c.text({label, 10, mid, kTextSize, width_of(label, kTextSize), 0, 's'});
            // The interval line is drawn 4 above the baseline; on a log axis only when both limits
            // are positive.
            if (std::isfinite(r.lo) && std::isfinite(r.hi) && (!log_axis || (r.lo > 0 && r.hi > 0)))
                c.body += "<line x1=\"" + num(xpos(r.lo)) + "\" x2=\"" + num(xpos(r.hi)) + "\" y1=\"" +
                          num(mid - 4) + "\" y2=\"" + num(mid - 4) + "\" stroke=\"#2d4a6b\" stroke-width=\"1.5\"/>\n";
            // Short per-row reference marks are drawn only when the rows' references differ.
            if (!one_reference && std::isfinite(r.ref) && (!log_axis || r.ref > 0))
                c.body += "<line class=\"reference\" x1=\"" + num(xpos(r.ref)) + "\" x2=\"" + num(xpos(r.ref)) +
                          "\" y1=\"" + num(mid - 11) + "\" y2=\"" + num(mid + 3) +
                          "\" stroke=\"#9a1c1c\" stroke-dasharray=\"3 2\"/>\n";
            if (std::isfinite(r.est) && (!log_axis || r.est > 0)) {
                c.body += "<rect class=\"mark\" x=\"" + num(xpos(r.est) - 4) + "\" y=\"" + num(mid - 8) +
                          "\" width=\"8\" height=\"8\" fill=\"#2d4a6b\"/>\n";
                // marks counts the points drawn, the rows with a finite estimate that the axis can
                // place.
                ++d.marks;
            }
        }
        const double bottom = y + 4;
        // The panel-wide dashed line runs from the top of the rows down to the axis.
        if (std::isfinite(reference) && (!log_axis || reference > 0))
            c.body += "<line class=\"reference\" x1=\"" + num(xpos(reference)) + "\" x2=\"" +
                      num(xpos(reference)) + "\" y1=\"" + num(top) + "\" y2=\"" + num(bottom) +
                      "\" stroke=\"#9a1c1c\" stroke-dasharray=\"4 3\"/>\n";
        c.body += "<line x1=\"" + num(plot_left) + "\" x2=\"" + num(plot_right) + "\" y1=\"" + num(bottom) +
                  "\" y2=\"" + num(bottom) + "\" stroke=\"#1d2329\"/>\n";
        // Tick labels, thinned so that none touches the next.
        double last_right = -INFINITY;
        for (double v : log_axis ? log_ticks(a, b) : linear_ticks(a, b)) {
            const std::string s = tick_text(v);
            const double x = xpos(v), w = width_of(s, kTextSize);
            // A label closer than 6 to the previous one, or reaching past 2 short of the canvas's
            // right edge, is skipped together with its tick mark.
            if (x - w / 2 < last_right + 6 || x + w / 2 > width - 2) continue;
            c.body += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(bottom) + "\" y2=\"" +
                      num(bottom + 4) + "\" stroke=\"#1d2329\"/>\n";
            c.text({s, x, bottom + 16, kTextSize, w, 0, 'm'});
            last_right = x + w / 2;
        }
        // The next panel starts 22 below this axis, and the height adds 10 after the last one.
        y = bottom + 22;
    }
    d.geometry.width = width;
    d.geometry.height = y + 10;
    d.geometry.texts = std::move(c.texts);
    d.body = std::move(c.body);
    return d;
}

}  // namespace kiv::render
