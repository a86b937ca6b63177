// What the runner tells the report: the run, each step's start and end, and
// when to write the report folder (runner_report.cpp).
#pragma once
#include <string>

#include "kiv/runner/host.h"
#include "kiv/runner/run.h"

namespace kiv::runner {

void report_begin_run(const std::string& program_name);
void report_begin_step(const ProcStep& step);
void report_end_step(const StepResult& result);
// Checks and locks the report folder before the steps run; an empty string,
// or what is wrong with it.
std::string report_open(const std::string& out_dir);
// Writes the report folder atomically; false (after logging why) on failure.
bool report_write(const std::string& out_dir, const std::string& log);

}  // namespace kiv::runner
