// The driver that feeds delivered outputs to a renderer.
#include "kiv/render/renderer.h"

#include <variant>

#include "kiv/vek/session.h"

namespace kiv::render {

void render_step(const vek::Step& step, Renderer& r) {
    r.begin_step(step);
    const vek::ByValues* last = nullptr;
    for (const vek::Output& out : step.outputs) {
        const vek::ByValues& by = std::visit([](const auto& o) -> const vek::ByValues& { return o.by; }, out);
        if (!by.empty() && (last == nullptr || by != *last)) r.by_line(by);
        last = &by;
        if (const auto* t = std::get_if<vek::TableOutput>(&out)) {
            const TableLayout layout = layout_table(*t);
            r.begin_table(*t, layout);
            for (const auto& row : t->rows) r.row(row, format_row(layout, row));
            r.finish_table();
        } else {
            r.graph(std::get<vek::GraphOutput>(out));
        }
    }
    r.finish_step(step);
}

void render_session(const std::string& program, const vek::Session& session, Renderer& r) {
    r.begin_report(program);
    for (const vek::Step& s : session.steps()) render_step(s, r);
    r.finish_report();
}

}  // namespace kiv::render
