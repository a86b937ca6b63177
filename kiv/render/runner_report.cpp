// What the runner tells the report (runner_report.h): one Session for the
// run, filled step by step; each step's listing printed when the step ends;
// the report folder written at the end of the run.
#include "kiv/render/runner_report.h"

#include <exception>
#include <iostream>

#include "kiv/render/listing.h"
#include "kiv/render/report.h"
#include "kiv/vek/session.h"

namespace kiv::runner {
namespace {

vek::Session& run_session() {
    static vek::Session session;
    return session;
}
std::string& run_program_name() {
    static std::string name;
    return name;
}

}  // namespace

void report_begin_run(const std::string& program_name) { run_program_name() = program_name; }

void report_begin_step(const ProcStep& step) {
    vek::Session& s = run_session();
    s.set_graphics(settings().graphics);
    s.set_titles(step.title.empty() ? std::vector<std::string>{} : std::vector<std::string>{step.title});
    s.begin_step(step.procedure, step.line);
}

void report_end_step(const StepResult& result) {
    vek::Session& s = run_session();
    for (const LogEntry& m : result.messages)
        s.add_message(m.set, m.number, catalog::severity_name(m.severity), m.text);
    s.end_step(result.exit_code);
    if (!settings().quiet && !s.steps().empty() && !s.steps().back().outputs.empty())
        std::cout << render::listing_text(s.steps().back()) << std::flush;
}

bool report_write(const std::string& out_dir, const std::string& log) {
    try {
        render::write_report(out_dir, run_program_name(), run_session(), log);
        return true;
    } catch (const std::exception& e) {
        log_line(std::string("ERROR: The report folder could not be written: ") + e.what());
        return false;
    }
}

}  // namespace kiv::runner
