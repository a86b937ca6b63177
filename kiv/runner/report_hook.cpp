// The report folder until the renderers are linked in: the log alone,
// written to a temporary name and renamed when complete.
#include "kiv/runner/report_hook.h"

#include <filesystem>
#include <fstream>

namespace kiv::runner {

__attribute__((weak)) void report_begin_run(const std::string&) {}
__attribute__((weak)) void report_begin_step(const ProcStep&) {}
__attribute__((weak)) void report_end_step(const StepResult&) {}
__attribute__((weak)) std::string report_open(const std::string&) { return {}; }
__attribute__((weak)) bool report_write(const std::string& out_dir, const std::string& log) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    fs::path tmp = fs::path(out_dir) / ".log.txt.tmp";
    {
        std::ofstream o(tmp, std::ios::binary);
        o << log;
        if (!o) return false;
    }
    fs::rename(tmp, fs::path(out_dir) / "log.txt", ec);
    return !ec;
}

}  // namespace kiv::runner
