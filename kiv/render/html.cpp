// The HTML report renderer.
#include "kiv/render/html.h"

#include <algorithm>

#include "kiv/cli/version.h"
#include "kiv/render/graph.h"
#include "kiv/vek/session.h"
#include "kiv/text.h"

namespace kiv::render {
namespace {

const char kStyle[] = R"css(
:root { color-scheme: light; }
body { font-family: "DejaVu Sans", "Segoe UI", Helvetica, Arial, sans-serif; color: #1d2329;
       margin: 0 auto; padding: 1.5rem 1.5rem 3rem; max-width: 110rem; line-height: 1.4; }
header { border-bottom: 2px solid #2d4a6b; margin-bottom: 1.5rem; }
h1 { font-size: 1.5rem; margin: 0 0 .3rem; color: #2d4a6b; }
header p { margin: 0 0 .6rem; color: #5a6570; font-size: .9rem; }
section.step { margin-bottom: 2.5rem; }
h2 { font-size: 1.15rem; margin: 0 0 .4rem; display: flex; flex-wrap: wrap; gap: .2rem .8rem; align-items: baseline; }
nav.toc { margin: 0 0 2rem; padding: .6rem .9rem; background: #f6f8fa; border: 1px solid #e3e7eb; font-size: .9rem; }
nav.toc h2 { font-size: 1rem; margin: 0 0 .3rem; }
nav.toc ol { margin: 0; padding-left: 1.4rem; }
nav.toc li { margin: .2rem 0; }
nav.toc ul.groups { list-style: none; padding: 0; margin: .15rem 0 .3rem; display: flex; flex-wrap: wrap; gap: .2rem .9rem; }
nav.toc .exit { font-size: .75rem; }
h2 .line { font-weight: normal; color: #5a6570; font-size: .9rem; }
.exit { font-size: .8rem; font-weight: 600; padding: .05rem .5rem; border-radius: .8rem; }
.exit.ok { background: #e3f3e6; color: #1f6b34; }
.exit.warn { background: #fff3d6; color: #7a5600; }
.exit.error { background: #fbe2e2; color: #9a1c1c; }
.titles { margin: .2rem 0; font-weight: 600; }
.proc { text-align: center; font-size: 1.05rem; font-weight: 600; margin: 1rem 0 .5rem; }
ul.messages { list-style: none; padding: 0; margin: .4rem 0 1rem; font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: .82rem; }
ul.messages li { padding: .15rem .5rem; border-left: 3px solid #9aa7b3; margin: .15rem 0; background: #f6f8fa; }
ul.messages li.warning { border-color: #d49b00; background: #fffaf0; }
ul.messages li.error { border-color: #c62828; background: #fdf3f3; }
.by { margin: 1.6rem 0 .6rem; padding: .3rem .6rem; background: #eef2f6; border-left: 4px solid #2d4a6b; font-weight: 600;
      overflow-wrap: anywhere; scroll-margin-top: .5rem; }
.table-title { text-align: center; font-weight: 600; font-size: .95rem; margin: 1rem 0 .3rem; overflow-wrap: anywhere; }
.table-title .subtitle, .table-title .constant { display: block; font-weight: normal; font-size: .85rem; color: #3c4650; }
.table-wrap { overflow-x: auto; margin: 0 0 1.6rem; max-width: 100%; }
table { border-collapse: separate; border-spacing: 0; margin: 0 auto; font-size: .82rem; font-variant-numeric: tabular-nums; }
thead tr:last-child th:first-child, tbody tr > :first-child { position: sticky; left: 0; z-index: 1; background: #fff;
      box-shadow: 1px 0 0 #c4ccd4; }
thead tr:last-child th:first-child { background: #f0f3f6; }
th, td { padding: .26rem .5rem; }
thead th { background: #f0f3f6; font-weight: 600; vertical-align: bottom; text-align: left; border-bottom: 1px solid #c4ccd4; }
thead tr.span th { text-align: center; border-bottom: 2px solid #7d92a8; background: #e6ecf2; }
thead tr.span td { background: #fff; }
thead th.num { text-align: right; }
tbody td { border-bottom: 1px solid #e3e7eb; white-space: nowrap; }
tbody tr:nth-child(even) td { background: #fafbfc; }
td.num { text-align: right; }
td.missing { color: #7a858f; }
td.empty { text-align: center; color: #7a858f; font-style: italic; }
table.factoid th { text-align: left; font-weight: 600; background: #f0f3f6; border-bottom: 1px solid #e3e7eb; }
table.factoid td { border-bottom: 1px solid #e3e7eb; }
figure.graph { margin: 1rem auto 2rem; text-align: center; overflow-x: auto; max-width: 100%; }
figure.graph svg { max-width: 100%; height: auto; }
.graph-title { display: none; position: sticky; left: 0; font-weight: 600; font-size: .95rem; margin: 0 0 .3rem; }
h1 { overflow-wrap: anywhere; }
@media (max-width: 700px) {
  body { padding: .8rem .6rem 2rem; }
  /* A plot keeps its drawn size (its smallest text is 11 px) and scrolls in its box. */
  figure.graph svg { max-width: none; }
  figure.graph { text-align: left; }
  .graph-title { display: block; }
  thead tr.span th { white-space: nowrap; }
}
footer { margin-top: 2rem; padding-top: .5rem; border-top: 1px solid #c4ccd4; color: #5a6570; font-size: .8rem; }
figcaption { font-size: .85rem; color: #3c4650; margin-top: .3rem; }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  table { font-size: 8pt; }
  th, td { padding: .15rem .35rem; }
  .table-wrap, figure.graph { overflow: visible; }
  nav.toc { display: none; }
  thead tr:last-child th:first-child, tbody tr > :first-child { position: static; box-shadow: none; }
  table, figure.graph { page-break-inside: avoid; }
  tbody tr:nth-child(even) td { background: none; }
  thead th, thead tr.span th { background: none; }
  a { color: inherit; text-decoration: none; }
}
@page { margin: 1.5cm; }
)css";

// Every text put into the page goes through xml_escape, which also escapes both quote marks, so
// the same call serves element text and attribute values alike.
std::string esc(const std::string& s) { return xml_escape(s); }

// Exit code 0 maps to "ok", any code up to 4 to "warn" and anything above 4 to "error"; for
// example 4 gives warn and 8 gives error. The class names match the .exit.ok, .exit.warn and
// .exit.error rules of kStyle.
const char* exit_class(int code) { return code == 0 ? "ok" : code <= 4 ? "warn" : "error"; }

std::string message_item(const vek::StepMessage& m) {
    // The lowercased severity becomes the item's class, so "WARNING" and "ERROR" pick up the
    // li.warning and li.error styles; any other severity keeps the plain list style.
    return "<li class=\"" + esc(lower(m.severity)) + "\">" + esc(vek::message_line(m)) + "</li>\n";
}

// Columns that hold one value for every row of a table and say how it was
// computed rather than what: shown once under the title instead of in each
// row, so that the estimates keep the width of a narrow screen.
bool is_constant_kind(const std::string& name) { return name == "Method" || name == "RateMult"; }

// A placeholder written once, right after the header, by the first begin_step. The contents list
// comes before the steps it lists but is only complete at the end, so finish_report swaps this
// mark for it.
const char kTocMark[] = "<!--kiv-toc-->";

}  // namespace

// Starts a new page in out_, replacing anything held before. The header is left open: the first
// begin_step closes it, or finish_report does when no step ran. An empty program name shows as
// "Report" in both the title and the h1.
void HtmlRenderer::begin_report(const std::string& program) {
    out_ = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" + esc(program.empty() ? std::string("Report") : program) + "</title>\n<style>" +
           kStyle + "</style>\n</head>\n<body>\n<header>\n<h1>" +
           esc(program.empty() ? std::string("Report") : program) + "</h1>\n";
    step_number_ = 0;
}

void HtmlRenderer::begin_step(const vek::Step& step) {
    // Only the first step closes the header and places the contents mark, so the mark appears at
    // most once per report.
    if (step_number_ == 0) out_ += "</header>\n" + std::string(kTocMark);
    ++step_number_;
    // BY group numbers restart with each step, so anchors read step-2-by-1, step-2-by-2, and so
    // on.
    by_number_ = 0;
    std::string heading = "PROC " + step.procedure + " (line " + std::to_string(step.line) + ")";
    if (!step.titles.empty()) heading += ": " + step.titles.front();
    // The heading is stored unescaped and escaped only when finish_report writes the contents
    // list.
    toc_.push_back({heading, "step-" + std::to_string(step_number_), step.exit_code, {}});
    out_ += "<section class=\"step\" id=\"step-" + std::to_string(step_number_) + "\">\n";
    out_ += "<h2>PROC " + esc(step.procedure) + " <span class=\"line\">line " + std::to_string(step.line) +
            "</span> <span class=\"exit " + exit_class(step.exit_code) + "\">exit code " +
            std::to_string(step.exit_code) + " (" + esc(vek::exit_words(step.exit_code)) + ")</span></h2>\n";
    for (const std::string& t : step.titles) out_ += "<p class=\"titles\">" + esc(t) + "</p>\n";
    // Messages of the step as a whole here; those of a BY group under its BY line.
    bool any = false;
    for (const vek::StepMessage& m : step.messages) {
        if (m.where.by_group > 0 && !m.where.by.empty()) continue;
        // The list is opened on the first step-level message, so a step without such messages gets
        // no empty list.
        if (!any) out_ += "<ul class=\"messages\">\n";
        any = true;
        out_ += message_item(m);
    }
    if (any) out_ += "</ul>\n";
    // The procedure title comes after the titles and messages, just above the step's first output.
    if (!step.procedure_title.empty()) out_ += "<p class=\"proc\">" + esc(step.procedure_title) + "</p>\n";
}

void HtmlRenderer::by_line(const vek::ByValues& by) {
    // The counter is incremented before use, so a step's first BY group gets number 1.
    const std::string id = "step-" + std::to_string(step_number_) + "-by-" + std::to_string(++by_number_);
    // The BY line is listed under the latest step; the guard keeps a BY line that comes before any
    // step from touching an empty list.
    if (!toc_.empty()) toc_.back().groups.emplace_back(by_text(by), id);
    out_ += "<div class=\"by\" id=\"" + id + "\">" + esc(by_text(by)) + "</div>\n";
}

// Decides which columns row() prints (shown_) and the layout of those columns (layout_), and
// writes the title and the header rows. It must come before the table's rows, and finish_table
// must close the table.
void HtmlRenderer::begin_table(const vek::TableOutput& table, const TableLayout& full) {
    // The constant columns of the table leave it for a line under the title;
    // empty ones leave it.
    shown_.assign(full.headings.size(), true);
    std::string constants;
    // Factoid tables and tables without rows keep every column.
    if (!full.factoid && !table.rows.empty()) {
        for (size_t i = 0; i < table.columns.size() && i < shown_.size(); ++i) {
            // A text column empty in every row (the population of a summary without GROUP=) says nothing.
            bool empty = !table.columns[i].numeric;
            for (const auto& r : table.rows)
                empty = empty && i < r.size() && r[i].kind == vek::Value::Kind::Text && r[i].text.empty();
            if (empty) {
                shown_[i] = false;
                continue;
            }
            if (!is_constant_kind(table.columns[i].name)) continue;
            const std::vector<std::string> first = format_row(full, table.rows.front());
            bool same = true;
            // Whole rows are formatted and compared as text, so "equal" means equal as shown. For
            // example, a Method column reading "Exact" in every row is hidden and adds "Method:
            // Exact" to the constants line.
            for (const auto& r : table.rows) same = same && format_row(full, r)[i] == first[i];
            if (!same) continue;
            shown_[i] = false;
            // Constants are joined with a separator, with none before the first. For example, two
            // constants give "Method: Exact · RateMult: 1000".
            constants += (constants.empty() ? "" : " \xC2\xB7 ") + full.headings[i] + ": " + first[i];
        }
    }
    // The layout of the columns shown: headings, formats and spans renumbered.
    TableLayout layout = full;
    layout.headings.clear();
    layout.formats.clear();
    // at[i] counts the shown columns before column i, and at[n] is the total shown. For example,
    // shown {yes, no, yes} gives at = {0, 1, 1, 2}.
    std::vector<int> at(full.headings.size() + 1, 0);   // shown columns before each column
    for (size_t i = 0; i < full.headings.size(); ++i) {
        at[i + 1] = at[i] + (shown_[i] ? 1 : 0);
        if (!shown_[i]) continue;
        layout.headings.push_back(full.headings[i]);
        layout.formats.push_back(full.formats[i]);
    }
    for (auto& level : layout.spans) {
        std::vector<SpanCell> kept;
        for (const SpanCell& c : level) {
            // A span's column range is renumbered into shown columns. With at = {0, 1, 1, 2}, a
            // span over 0..2 becomes 0..1, while a span over only the hidden column 1 gets first 1
            // and last 0 and is dropped. The clamp keeps indices that lie out of range inside at.
            const int first = at[size_t(std::clamp<int>(c.first, 0, int(shown_.size())))];
            const int last = at[size_t(std::clamp<int>(c.last + 1, 0, int(shown_.size())))] - 1;
            if (last >= first) kept.push_back({first, last, c.text});
        }
        level = std::move(kept);
    }
    layout_ = layout;
    rows_ = 0;
    const size_t n = layout.headings.size();
    // Table numbers are not reset per step, so every table id in the page differs.
    const std::string id = "table-" + std::to_string(++table_number_);
    // Of all tables, only those of the summary group are added to the contents, under the latest
    // step.
    if (table.group && *table.group == "summary" && !toc_.empty())
        toc_.back().groups.emplace_back(layout.title, id);
    out_ += "<div class=\"table-title\" id=\"" + id + "\">" + esc(layout.title);
    for (const std::string& s : layout.subtitles) out_ += "<span class=\"subtitle\">" + esc(s) + "</span>";
    if (!constants.empty()) out_ += "<span class=\"constant\">" + esc(constants) + "</span>";
    // aria-labelledby ties the table to its title div for screen readers.
    out_ += "</div>\n<div class=\"table-wrap\">\n<table aria-labelledby=\"" + id + "\"";
    if (layout.factoid) out_ += " class=\"factoid\"";
    out_ += ">\n";
    // A factoid table has no header rows; row() makes each row's first cell its row header.
    if (layout.factoid) {
        out_ += "<tbody>\n";
        return;
    }
    out_ += "<thead>\n";
    for (const auto& level : layout.spans) {
        out_ += "<tr class=\"span\">";
        int pos = 0;
        for (const SpanCell& s : level) {
            // Gaps before, between and after the spans are filled with empty cells, so each span
            // row covers all n shown columns. Spans are placed in the order given.
            if (s.first > pos) out_ += "<td colspan=\"" + std::to_string(s.first - pos) + "\"></td>";
            out_ += "<th scope=\"colgroup\" colspan=\"" + std::to_string(s.last - s.first + 1) + "\">" +
                    esc(s.text) + "</th>";
            pos = s.last + 1;
        }
        if (size_t(pos) < n) out_ += "<td colspan=\"" + std::to_string(n - size_t(pos)) + "\"></td>";
        out_ += "</tr>\n";
    }
    out_ += "<tr>";
    for (size_t i = 0; i < n; ++i)
        out_ += std::string("<th scope=\"col\"") + (layout.formats[i].numeric ? " class=\"num\"" : "") + ">" +
                esc(layout.headings[i]) + "</th>";
    out_ += "</tr>\n</thead>\n<tbody>\n";
}

// The cells are indexed by the full table's columns. shown_ skips hidden ones, and k, the place
// among shown columns, indexes layout_.formats. Cells beyond shown_ are printed.
void HtmlRenderer::row(const std::vector<vek::Value>& values, const std::vector<std::string>& cells) {
    ++rows_;
    out_ += "<tr>";
    size_t shown = 0;   // the column's place among those shown
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i < shown_.size() && !shown_[i]) continue;
        const size_t k = shown++;
        // A missing value gets the "missing" class (greyed) in addition to "num" when the column
        // is numeric.
        const bool missing = i < values.size() && values[i].is_missing();
        // In a factoid table every column is shown, so k equals i and the first cell becomes a row
        // header.
        if (layout_.factoid && i == 0) {
            out_ += "<th scope=\"row\">" + esc(cells[i]) + "</th>";
            continue;
        }
        std::string cls;
        if (k < layout_.formats.size() && layout_.formats[k].numeric) cls = "num";
        if (missing) cls += cls.empty() ? "missing" : " missing";
        out_ += cls.empty() ? std::string("<td>") : "<td class=\"" + cls + "\">";
        out_ += esc(cells[i]) + "</td>";
    }
    out_ += "</tr>\n";
}

void HtmlRenderer::finish_table() {
    // A table without rows gets one "No rows." cell spanning every shown column, or at least one
    // column when none are shown.
    if (rows_ == 0)
        out_ += "<tr><td class=\"empty\" colspan=\"" + std::to_string(std::max<size_t>(1, layout_.headings.size())) +
                "\">No rows.</td></tr>\n";
    out_ += "</tbody>\n</table>\n</div>\n";
}

void HtmlRenderer::graph(const vek::GraphOutput& g) {
    std::string svg = graph_svg(g);
    // The plot's title also above its box: on a narrow screen the plot keeps
    // its size and scrolls, and the title drawn in it may be out of view.
    const std::string title = (g.label.empty() ? g.name : g.label) + (g.by.empty() ? "" : " (" + by_text(g.by) + ")");
    out_ += "<figure class=\"graph\">\n<div class=\"graph-title\" aria-hidden=\"true\">" + esc(title) + "</div>\n" + svg;
    // The second label becomes a caption only when it is set and differs from the label already
    // shown.
    if (!g.second_label.empty() && g.second_label != g.label)
        out_ += "<figcaption>" + esc(g.second_label) + "</figcaption>\n";
    out_ += "</figure>\n";
}

void HtmlRenderer::message(const vek::StepMessage& m) {
    // Each message gets a list of its own.
    out_ += "<ul class=\"messages\">\n" + message_item(m) + "</ul>\n";
}

void HtmlRenderer::finish_step(const vek::Step&) { out_ += "</section>\n"; }

void HtmlRenderer::finish_report() {
    // When no step ran, the header is still open and no contents mark exists, so no contents list
    // is inserted.
    if (step_number_ == 0) out_ += "<p>No steps were run.</p>\n</header>\n";
    // The table of contents: every step, its exit code in words, its BY groups and summary.
    std::string toc;
    if (!toc_.empty()) {
        toc = "<nav class=\"toc\" aria-label=\"Contents\">\n<h2>Contents</h2>\n<ol>\n";
        for (const TocStep& st : toc_) {
            toc += "<li><a href=\"#" + st.id + "\">" + esc(st.heading) + "</a> <span class=\"exit " +
                   exit_class(st.exit_code) + "\">" + esc(vek::exit_words(st.exit_code)) + "</span>";
            if (!st.groups.empty()) {
                toc += "\n<ul class=\"groups\">";
                for (const auto& [text, id] : st.groups) toc += "<li><a href=\"#" + id + "\">" + esc(text) + "</a></li>";
                toc += "</ul>\n";
            }
            toc += "</li>\n";
        }
        toc += "</ol>\n</nav>\n";
    }
    if (const size_t at = out_.find(kTocMark); at != std::string::npos)
        out_.replace(at, sizeof kTocMark - 1, toc);
    // The footer carries the program version from kVersion.
    out_ += "<footer>VELMORA " + std::string(kVersion) + "</footer>\n</body>\n</html>\n";
}

std::string report_html(const std::string& program, const vek::Session& session) {
    HtmlRenderer r;
    // render_session drives the callbacks above in order; the finished page is then read from
    // text().
    render_session(program, session, r);
    return r.text();
}

}  // namespace kiv::render
