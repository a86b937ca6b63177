// Module loading and the step runner.
#include "kiv/runner/run.h"

#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <new>

#include "abi/exit_codes.h"

namespace kiv::runner {

// Returns an empty text on success, or the reason for refusal. The procedure list is read up to
// its null pointer, and the first descriptor whose name matches within the field's size is taken.
std::string check_module_info(const KivModuleInfo* info, const char* entry_name,
                              const KivProcDescriptor** found) {
    if (info == nullptr) return "mcn_main returned no module information record";
    if (std::strncmp(info->tag, "KIV_Image_Information=", 24) != 0)
        return "the module information record does not begin with KIV_Image_Information=";
    if (info->magic != kKivModuleMagic) return "the module information record has the wrong magic word";
    if (info->procedures == nullptr) return "the module information record has no procedure list";
    for (const void* const* p = info->procedures; *p != nullptr; ++p) {
        auto* d = static_cast<const KivProcDescriptor*>(*p);
        if (std::strncmp(d->entry_name, entry_name, sizeof d->entry_name) == 0) {
            if (d->entry == nullptr) return std::string("the procedure ") + entry_name + " has no entry address";
            if (found) *found = d;
            return {};
        }
    }
    return std::string("the module's procedure list has no procedure ") + entry_name;
}

Module load_module(const std::string& path) {
    Module m;
    // RTLD_NOW resolves every symbol while loading, so a missing one fails here and not in the
    // middle of a step. RTLD_LOCAL keeps the module's symbols from resolving later loads.
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
        const char* e = dlerror();
        throw FatalUsage{"The procedure module " + path + " could not be loaded: " + (e ? e : "unknown reason")};
    }
    using Main = const KivModuleInfo* (*)(KivGcb*, void*);
    auto main = reinterpret_cast<Main>(dlsym(m.handle, "mcn_main"));
    if (main == nullptr) throw FatalUsage{"The procedure module " + path + " has no entry mcn_main."};
    // Static, so the pointer the module is given stays valid after load_module returns.
    static int pidb_word = 0;
    m.info = main(control_block(), &pidb_word);
    const KivProcDescriptor* d = nullptr;
    std::string problem = check_module_info(m.info, "kivvelmo", &d);
    if (!problem.empty()) throw FatalUsage{"The procedure module " + path + " was refused: " + problem + "."};
    m.entry = d->entry;
    return m;
}

// The order matters. The reserve is made before any step allocation, and the context becomes
// current before the first log line, so messages are recorded for the step. The module's
// exceptions become exit codes: StepExit passes its own code, running out of memory gives
// kExitNoMemory, and any other std::exception gives kExitFailed.
StepResult run_step(const Module& module, ProcStep& step) {
    install_memory_reserve();
    StepContext ctx;
    ctx.step = &step;
    set_current_step(&ctx);
    KivGcb* g = control_block();
    g->current_task->proc_block = nullptr;
    log_line("NOTE: PROC " + step.procedure + " step at line " + std::to_string(step.line) + " started.");
    int code = 0;
    try {
        module.entry();
        // An entry that returns without xexit ends with what it has.
        code = ctx.exit_code;
    } catch (const StepExit& e) {
        code = e.code;
    } catch (const std::bad_alloc&) {
        // The reserve was given back when the allocation failed: enough to log this.
        log_message(catalog::Severity::Error, kNoMemoryMessage);
        code = kExitNoMemory;
    } catch (const std::exception& e) {
        log_message(catalog::Severity::Error, std::string("Internal error: ") + e.what());
        code = kExitFailed;
    }
    log_line("NOTE: PROC " + step.procedure + " step at line " + std::to_string(step.line) +
             " ended with exit code " + std::to_string(code) + " (" + vek::exit_words(code) + ").");
    // The messages are moved out before ctx, and the pools it owns, are destroyed at return.
    StepResult r{step.procedure, step.line, code, std::move(ctx.messages)};
    g->current_task->proc_block = nullptr;
    // Cleared before ctx leaves scope, so current_step never points at a destroyed step. Later
    // messages log at run level.
    set_current_step(nullptr);  // the step's pools are released with ctx
    return r;
}

// Gives 0 when every step is clean, 1 when only warnings occurred, and 2 otherwise. Worked: steps
// ending {0 with a WARNING, kExitWarning, 0} give 1, and any other non-zero code gives 2.
int exit_status(const std::vector<StepResult>& results) {
    int status = 0;
    for (const auto& r : results) {
        if (r.exit_code == 0) {
            for (const LogEntry& m : r.messages)
                if (m.severity == catalog::Severity::Warning) status = std::max(status, 1);
            continue;
        }
        status = std::max(status, r.exit_code == kExitWarning ? 1 : 2);
    }
    return status;
}

}  // namespace kiv::runner
