// Loading the module and running the steps of a program.
#pragma once
#include <string>
#include <vector>

#include "abi/records.h"
#include "kiv/runner/host.h"

namespace kiv::runner {

// The loaded module: its information record and the procedure entry.
struct Module {
    void* handle = nullptr;
    const KivModuleInfo* info = nullptr;
    void (*entry)() = nullptr;
};

// Loads the module at `path` with dlopen, calls mcn_main once and checks the
// module information record and its procedure list. Throws FatalUsage with a
// message naming what is wrong.
Module load_module(const std::string& path);

// Checks a module information record; returns an empty string when it is
// sound, else what is wrong. Also finds the descriptor of `entry_name`.
std::string check_module_info(const KivModuleInfo* info, const char* entry_name,
                              const KivProcDescriptor** found);

// What one step ended with.
struct StepResult {
    std::string procedure;
    int line = 0;
    int exit_code = 0;
    std::vector<LogEntry> messages;
};

// Runs one step: calls the procedure entry and catches the unwinding xexit.
StepResult run_step(const Module& module, ProcStep& step);

// The process exit status for the steps' exit codes: 0 all zero, 1 when the
// worst is a warning (4), 2 when any step ended with an error code. A step
// that ended with 0 but logged a warning (the host's, such as a data set
// without rows) counts as a warning: its status says that not all was well.
int exit_status(const std::vector<StepResult>& results);

}  // namespace kiv::runner
