// report.html: one self-contained page with a table of contents (steps, their
// exit codes in words, BY groups), every step's messages, tables (real header
// cells, spanned headings) and graphs inline as SVG; readable on a wide screen,
// on a phone and on paper. A wide table scrolls in its own box with its first
// column kept in view; columns that only repeat how a table was computed
// (Method, Rate Multiplier) are said once under its title.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "kiv/render/renderer.h"

namespace kiv::render {

class HtmlRenderer : public Renderer {
public:
    const std::string& text() const { return out_; }

    void begin_report(const std::string& program) override;
    void begin_step(const vek::Step& step) override;
    void by_line(const vek::ByValues& by) override;
    void begin_table(const vek::TableOutput& table, const TableLayout& layout) override;
    void row(const std::vector<vek::Value>& values, const std::vector<std::string>& cells) override;
    void finish_table() override;
    void graph(const vek::GraphOutput& graph) override;
    void message(const vek::StepMessage& m) override;
    void finish_step(const vek::Step& step) override;
    void finish_report() override;

private:
    struct TocStep {
        std::string heading, id;
        int exit_code = 0;
        std::vector<std::pair<std::string, std::string>> groups;   // text, id: BY groups and the summary
    };
    std::string out_;
    TableLayout layout_;             // of the columns shown
    std::vector<bool> shown_;        // per column of the table: shown, or stated under the title
    size_t rows_ = 0;
    int step_number_ = 0;
    int by_number_ = 0;
    int table_number_ = 0;
    std::vector<TocStep> toc_;
};

std::string report_html(const std::string& program, const vek::Session& session);

}  // namespace kiv::render
