// One interface for every output format: the driver walks a session's steps
// and calls a renderer's begin/row/finish hooks in delivery order. Each
// renderer (listing, HTML, JSON) implements these and knows nothing of the others.
#pragma once
#include <string>
#include <vector>

#include "kiv/render/layout.h"
#include "kiv/vek/report_model.h"

namespace kiv::vek {
class Session;
}

namespace kiv::render {

class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void begin_report(const std::string& program) = 0;
    virtual void begin_step(const vek::Step& step) = 0;
    // Before the first output of each BY group (not called without BY variables).
    virtual void by_line(const vek::ByValues& by) = 0;
    virtual void begin_table(const vek::TableOutput& table, const TableLayout& layout) = 0;
    // `cells` are the display texts of `values` (see format_row).
    virtual void row(const std::vector<vek::Value>& values, const std::vector<std::string>& cells) = 0;
    virtual void finish_table() = 0;
    virtual void graph(const vek::GraphOutput& graph) = 0;
    // A message issued in a BY group, after that group's by_line (which is
    // also called for a group that has messages but no outputs).
    virtual void message(const vek::StepMessage&) {}
    virtual void finish_step(const vek::Step& step) = 0;
    virtual void finish_report() = 0;
};

// Drives a renderer over one step: begin_step, its outputs, finish_step.
void render_step(const vek::Step& step, Renderer& r);
// Drives a renderer over the whole session: begin_report, every step, finish_report.
void render_session(const std::string& program, const vek::Session& session, Renderer& r);

}  // namespace kiv::render
