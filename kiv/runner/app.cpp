// One run of kiv, from the command line's request to the report folder.
#include "kiv/runner/app.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kiv/data/dataset.h"
#include "kiv/render/runner_report.h"
#include "kiv/runner/host.h"
#include "kiv/runner/program.h"
#include "kiv/runner/run.h"

namespace kiv::runner {

namespace {
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
}
}  // namespace

int run_program(const RunRequest& req) {
    Settings& s = settings();
    s.quiet = req.quiet;
    // Long reads show their progress when the log goes to a terminal.
    data::DataSet::set_progress_default(isatty(2) && !req.quiet);
    s.graphics = req.graphics;
    std::string text;
    namespace fs = std::filesystem;
    if (req.program == "-") {
        std::ostringstream ss;
        ss << std::cin.rdbuf();
        text = ss.str();
        s.program_name = "-";
        s.program_dir = fs::current_path().string();
    } else {
        std::ifstream in(req.program, std::ios::binary);
        if (!in) {
            log_line("ERROR: The program file " + req.program + " could not be read.");
            return 3;
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        text = ss.str();
        s.program_name = fs::path(req.program).filename().string();
        s.program_dir = fs::absolute(fs::path(req.program)).parent_path().string();
    }
    s.work_dir = req.work_dir.empty() ? s.program_dir : fs::absolute(req.work_dir).string();
    for (const auto& [name, dir] : req.libraries) s.libraries[upper(name)] = fs::absolute(dir).string();
    for (const auto& [name, value] : req.options) s.options[upper(name)] = value;

    std::vector<ProcStep> steps;
    try {
        steps = read_program(text);
    } catch (const ProgramError& e) {
        log_line("ERROR: " + e.message + " [" + s.program_name + ", line " + std::to_string(e.line) +
                 ", column " + std::to_string(e.column) + "]");
        return 3;
    }
    // Library folders named in the program are relative to the program's folder.
    for (auto& [name, dir] : s.libraries)
        if (fs::path(dir).is_relative()) dir = (fs::path(s.program_dir) / dir).lexically_normal().string();

    Module module;
    try {
        module = load_module(req.module_path);
    } catch (const FatalUsage& e) {
        log_line("ERROR: " + e.message);
        return 3;
    }

    report_begin_run(s.program_name);
    std::vector<StepResult> results;
    for (ProcStep& step : steps) {
        report_begin_step(step);
        results.push_back(run_step(module, step));
        report_end_step(results.back());
    }
    int status = exit_status(results);
    if (!report_write(req.out_dir, log_text())) status = std::max(status, 2);
    return status;
}

}  // namespace kiv::runner
