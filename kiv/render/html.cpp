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
h2 { font-size: 1.15rem; margin: 0 0 .4rem; display: flex; gap: .8rem; align-items: baseline; }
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
.by { margin: 1.6rem 0 .6rem; padding: .3rem .6rem; background: #eef2f6; border-left: 4px solid #2d4a6b; font-weight: 600; }
.table-wrap { overflow-x: auto; margin: .6rem 0 1.6rem; }
table { border-collapse: collapse; margin: 0 auto; font-size: .82rem; font-variant-numeric: tabular-nums; }
caption { caption-side: top; font-weight: 600; font-size: .95rem; padding: .3rem 0 .5rem; }
caption .subtitle { display: block; font-weight: normal; font-size: .85rem; color: #3c4650; }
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
figure.graph { margin: 1rem auto 2rem; text-align: center; }
figure.graph svg { max-width: 100%; height: auto; }
footer { margin-top: 2rem; padding-top: .5rem; border-top: 1px solid #c4ccd4; color: #5a6570; font-size: .8rem; }
figcaption { font-size: .85rem; color: #3c4650; margin-top: .3rem; }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  table { font-size: 8pt; }
  th, td { padding: .15rem .35rem; }
  .table-wrap { overflow: visible; }
  table, figure.graph { page-break-inside: avoid; }
  tbody tr:nth-child(even) td { background: none; }
  thead th, thead tr.span th { background: none; }
  a { color: inherit; text-decoration: none; }
}
@page { margin: 1.5cm; }
)css";

std::string esc(const std::string& s) { return xml_escape(s); }

const char* exit_class(int code) { return code == 0 ? "ok" : code <= 4 ? "warn" : "error"; }

std::string message_item(const vek::StepMessage& m) {
    return "<li class=\"" + esc(lower(m.severity)) + "\">" + esc(vek::message_line(m)) + "</li>\n";
}

}  // namespace

void HtmlRenderer::begin_report(const std::string& program) {
    out_ = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" + esc(program.empty() ? std::string("Report") : program) + "</title>\n<style>" +
           kStyle + "</style>\n</head>\n<body>\n<header>\n<h1>" +
           esc(program.empty() ? std::string("Report") : program) + "</h1>\n";
    step_number_ = 0;
}

void HtmlRenderer::begin_step(const vek::Step& step) {
    if (step_number_ == 0) out_ += "</header>\n";
    ++step_number_;
    out_ += "<section class=\"step\" id=\"step-" + std::to_string(step_number_) + "\">\n";
    out_ += "<h2>PROC " + esc(step.procedure) + " <span class=\"line\">line " + std::to_string(step.line) +
            "</span> <span class=\"exit " + exit_class(step.exit_code) + "\">exit code " +
            std::to_string(step.exit_code) + " (" + esc(vek::exit_words(step.exit_code)) + ")</span></h2>\n";
    for (const std::string& t : step.titles) out_ += "<p class=\"titles\">" + esc(t) + "</p>\n";
    // Messages of the step as a whole here; those of a BY group under its BY line.
    bool any = false;
    for (const vek::StepMessage& m : step.messages) {
        if (m.where.by_group > 0 && !m.where.by.empty()) continue;
        if (!any) out_ += "<ul class=\"messages\">\n";
        any = true;
        out_ += message_item(m);
    }
    if (any) out_ += "</ul>\n";
    if (!step.procedure_title.empty()) out_ += "<p class=\"proc\">" + esc(step.procedure_title) + "</p>\n";
}

void HtmlRenderer::by_line(const vek::ByValues& by) {
    out_ += "<div class=\"by\">" + esc(by_text(by)) + "</div>\n";
}

void HtmlRenderer::begin_table(const vek::TableOutput&, const TableLayout& layout) {
    layout_ = layout;
    rows_ = 0;
    const size_t n = layout.headings.size();
    out_ += "<div class=\"table-wrap\">\n<table";
    if (layout.factoid) out_ += " class=\"factoid\"";
    out_ += ">\n<caption>" + esc(layout.title);
    for (const std::string& s : layout.subtitles) out_ += "<span class=\"subtitle\">" + esc(s) + "</span>";
    out_ += "</caption>\n";
    if (layout.factoid) {
        out_ += "<tbody>\n";
        return;
    }
    out_ += "<thead>\n";
    for (const auto& level : layout.spans) {
        out_ += "<tr class=\"span\">";
        int pos = 0;
        for (const SpanCell& s : level) {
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

void HtmlRenderer::row(const std::vector<vek::Value>& values, const std::vector<std::string>& cells) {
    ++rows_;
    out_ += "<tr>";
    for (size_t i = 0; i < cells.size(); ++i) {
        const bool missing = i < values.size() && values[i].is_missing();
        if (layout_.factoid && i == 0) {
            out_ += "<th scope=\"row\">" + esc(cells[i]) + "</th>";
            continue;
        }
        std::string cls;
        if (i < layout_.formats.size() && layout_.formats[i].numeric) cls = "num";
        if (missing) cls += cls.empty() ? "missing" : " missing";
        out_ += cls.empty() ? std::string("<td>") : "<td class=\"" + cls + "\">";
        out_ += esc(cells[i]) + "</td>";
    }
    out_ += "</tr>\n";
}

void HtmlRenderer::finish_table() {
    if (rows_ == 0)
        out_ += "<tr><td class=\"empty\" colspan=\"" + std::to_string(std::max<size_t>(1, layout_.headings.size())) +
                "\">No rows.</td></tr>\n";
    out_ += "</tbody>\n</table>\n</div>\n";
}

void HtmlRenderer::graph(const vek::GraphOutput& g) {
    std::string svg = graph_svg(g);
    out_ += "<figure class=\"graph\">\n" + svg;
    if (!g.second_label.empty() && g.second_label != g.label)
        out_ += "<figcaption>" + esc(g.second_label) + "</figcaption>\n";
    out_ += "</figure>\n";
}

void HtmlRenderer::message(const vek::StepMessage& m) {
    out_ += "<ul class=\"messages\">\n" + message_item(m) + "</ul>\n";
}

void HtmlRenderer::finish_step(const vek::Step&) { out_ += "</section>\n"; }

void HtmlRenderer::finish_report() {
    if (step_number_ == 0) out_ += "<p>No steps were run.</p>\n</header>\n";
    out_ += "<footer>VELMORA " + std::string(kVersion) + "</footer>\n</body>\n</html>\n";
}

std::string report_html(const std::string& program, const vek::Session& session) {
    HtmlRenderer r;
    render_session(program, session, r);
    return r.text();
}

}  // namespace kiv::render
