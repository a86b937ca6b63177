// The driver that feeds delivered outputs to a renderer.
#include "kiv/render/renderer.h"

#include <cstdint>
#include <variant>

#include "kiv/vek/session.h"

namespace kiv::render {

void render_step(const vek::Step& step, Renderer& r) {
    r.begin_step(step);
    // Messages of BY groups, in the order issued, each shown once under its
    // group's BY line; groups with messages and no outputs get a BY line too.
    size_t next_message = 0;
    int64_t headed = 0;   // the group whose BY line was given last for its messages
    auto messages_before = [&](int64_t group) {
        for (; next_message < step.messages.size(); ++next_message) {
            const vek::StepMessage& m = step.messages[next_message];
            if (m.where.by_group == 0 || m.where.by.empty()) continue;
            if (m.where.by_group >= group) break;
            if (m.where.by_group != headed) r.by_line(m.where.by);
            headed = m.where.by_group;
            r.message(m);
        }
    };
    auto messages_of = [&](int64_t group) {
        for (; next_message < step.messages.size(); ++next_message) {
            const vek::StepMessage& m = step.messages[next_message];
            if (m.where.by_group == 0 || m.where.by.empty()) continue;
            if (m.where.by_group != group) break;
            r.message(m);
        }
    };
    const vek::ByValues* last = nullptr;
    int64_t last_group = -1;
    for (const vek::Output& out : step.outputs) {
        const vek::ByValues& by = std::visit([](const auto& o) -> const vek::ByValues& { return o.by; }, out);
        const int64_t group = std::visit([](const auto& o) { return o.by_group; }, out);
        if (!by.empty() && (last == nullptr || by != *last || group != last_group)) {
            if (group > 0) messages_before(group);
            r.by_line(by);
            if (group > 0) messages_of(group);
        }
        last = &by;
        last_group = group;
        if (const auto* t = std::get_if<vek::TableOutput>(&out)) {
            const TableLayout layout = layout_table(*t);
            r.begin_table(*t, layout);
            for (const auto& row : t->rows) r.row(row, format_row(layout, row));
            r.finish_table();
        } else {
            r.graph(std::get<vek::GraphOutput>(out));
        }
    }
    messages_before(INT64_MAX);
    r.finish_step(step);
}

void render_session(const std::string& program, const vek::Session& session, Renderer& r) {
    r.begin_report(program);
    for (const vek::Step& s : session.steps()) render_step(s, r);
    r.finish_report();
}

}  // namespace kiv::render
