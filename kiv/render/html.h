// report.html: one self-contained page with every step's messages, tables
// (real header cells, spanned headings) and graphs inline as SVG; readable on
// screen and printable.
#pragma once
#include <string>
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
    std::string out_;
    TableLayout layout_;
    size_t rows_ = 0;
    int step_number_ = 0;
};

std::string report_html(const std::string& program, const vek::Session& session);

}  // namespace kiv::render
