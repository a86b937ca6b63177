// What the runner tells the report (runner_report.h): one Session for the
// run, filled step by step; each step's listing printed when the step ends;
// the report folder checked and locked before the steps, written at the
// end of the run.
#include "kiv/render/runner_report.h"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "kiv/render/listing.h"
#include "kiv/render/report.h"
#include "kiv/vek/session.h"

namespace kiv::runner {
namespace {

// The run's session; a new run starts a fresh one.
std::unique_ptr<vek::Session>& session_slot() {
    static std::unique_ptr<vek::Session> session = std::make_unique<vek::Session>();
    return session;
}
vek::Session& run_session() { return *session_slot(); }
std::string& run_program_name() {
    static std::string name;
    return name;
}

// The report folder, locked from report_open until the report is written.
std::optional<render::ReportFolder>& run_folder() {
    static std::optional<render::ReportFolder> folder;
    return folder;
}

}  // namespace

void report_begin_run(const std::string& program_name) {
    run_program_name() = program_name;
    session_slot().reset();  // the last run's session is gone before the new one becomes active
    session_slot() = std::make_unique<vek::Session>();
}

void report_begin_step(const ProcStep& step) {
    vek::Session& s = run_session();
    s.set_graphics(settings().graphics);
    s.set_titles(step.title.empty() ? std::vector<std::string>{} : std::vector<std::string>{step.title});
    s.begin_step(step.procedure, step.line);
}

void report_end_step(const StepResult& result) {
    vek::Session& s = run_session();
    for (const LogEntry& m : result.messages)
        s.add_message(m.set, m.number, catalog::severity_name(m.severity), m.text, m.where);
    s.end_step(result.exit_code);
    if (!settings().quiet && !s.steps().empty() && !s.steps().back().outputs.empty())
        std::cout << render::listing_text(s.steps().back()) << std::flush;
}

std::string report_open(const std::string& out_dir) {
    try {
        run_folder().emplace(out_dir, [&] {
            log_line("NOTE: The report folder " + out_dir + " is in use by another run; waiting for it to end.");
        });
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

bool report_write(const std::string& out_dir, const std::string& log) {
    try {
        // Rendered before anything is written: a renderer that fails leaves the folder as it was.
        const std::vector<render::ReportFile> files = render::render_report(run_program_name(), run_session(), log);
        if (!run_folder()) run_folder().emplace(out_dir);
        if (!run_folder()->publish(files))
            log_line("WARNING: The earlier report could not be removed from beside " + out_dir +
                     "; the next run removes it.");
        run_folder().reset();
        return true;
    } catch (const std::exception& e) {
        run_folder().reset();
        log_line(std::string("ERROR: The report folder could not be written: ") + e.what());
        return false;
    }
}

}  // namespace kiv::runner
