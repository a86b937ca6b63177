// One run of kiv, from the command line's request to the report folder.
#include "kiv/runner/app.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "kiv/cli/host_options.h"
#include "kiv/data/dataset.h"
#include "kiv/render/runner_report.h"
#include "kiv/runner/host.h"
#include "kiv/runner/limits.h"
#include "kiv/runner/program.h"
#include "kiv/runner/run.h"
#include "kiv/text.h"

namespace kiv::runner {

int run_program(const RunRequest& req) {
    Settings& s = settings();
    s.quiet = req.quiet;
    // Long reads show their progress when the log goes to a terminal.
    data::DataSet::set_progress_default(isatty(2) && !req.quiet);
    s.graphics = req.graphics;
    install_memory_reserve();
    for (const auto& [name, value] : req.options) s.options[upper(name)] = value;
    if (std::string bad = apply_limit_options(s.options); !bad.empty()) {
        log_line("ERROR: " + bad);
        return 3;
    }
    const uint64_t program_limit = limits().program;
    auto too_big = [&](const std::string& name) {
        log_line("ERROR: The program " + name + " is longer than " + limit_text(program_limit, true) +
                 ", the limit of a program; raise it with --option MAXPROGRAM=SIZE (as in 64M).");
        return 3;
    };
    std::string text;
    namespace fs = std::filesystem;
    if (req.program == "-") {
        if (!read_limited(std::cin, program_limit, text)) return too_big("read from standard input");
        s.program_name = "-";
        s.program_dir = fs::current_path().string();
    } else {
        std::ifstream in(req.program, std::ios::binary);
        if (!in) {
            log_line("ERROR: The program file " + req.program + " could not be read.");
            return 3;
        }
        if (!read_limited(in, program_limit, text)) return too_big(req.program);
        s.program_name = fs::path(req.program).filename().string();
        s.program_dir = fs::absolute(fs::path(req.program)).parent_path().string();
    }
    s.work_dir = req.work_dir.empty() ? s.program_dir : fs::absolute(req.work_dir).string();
    for (const auto& [name, dir] : req.libraries) {
        // --lib reg=postgres:CONNINFO: a PostgreSQL database.
        if (dir.rfind("postgres:", 0) == 0) s.databases[upper(name)] = dir.substr(9);
        else s.libraries[upper(name)] = fs::absolute(dir).string();
    }

    std::vector<ProcStep> steps;
    try {
        steps = read_program(text);
    } catch (const ProgramError& e) {
        log_line("ERROR: " + e.message + " [" + s.program_name + ", line " + std::to_string(e.line) +
                 ", column " + std::to_string(e.column) + "]");
        return 3;
    }
    // OPTIONS statements may have set limits too.
    if (std::string bad = apply_limit_options(s.options); !bad.empty()) {
        log_line("ERROR: " + bad + " [" + s.program_name + ", OPTIONS statement]");
        return 3;
    }
    std::set<std::string> cli_options;
    for (const auto& [name, value] : req.options) cli_options.insert(upper(name));
    const std::vector<std::string> unknown = cli::unknown_host_option_warnings(s.options, cli_options);
    for (const std::string& w : unknown) log_line("WARNING: " + w);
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

    // The report folder is checked and locked before anything is computed;
    // a run that cannot use it leaves it untouched.
    if (const std::string problem = report_open(req.out_dir); !problem.empty()) {
        log_line("ERROR: " + problem);
        return 3;
    }

    report_begin_run(s.program_name);
    std::vector<StepResult> results;
    bool listing_lost = false;
    for (ProcStep& step : steps) {
        report_begin_step(step);
        results.push_back(run_step(module, step));
        errno = 0;
        report_end_step(results.back());
        // Standard output closed or a reader gone: say so once, and go on; the
        // report folder still gets the listing.
        if (!listing_lost && std::cout.fail()) {
            listing_lost = true;
            const std::string why = errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : "";
            log_line("WARNING: The listing could not be written to standard output" + why +
                     "; it is in the report folder as listing.txt.");
        }
    }
    int status = exit_status(results);
    if (listing_lost || !unknown.empty()) status = std::max(status, 1);
    if (!report_write(req.out_dir, log_text())) status = std::max(status, 2);
    return status;
}

}  // namespace kiv::runner
