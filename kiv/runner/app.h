// One run of kiv: read the program, load the module, run every step, write
// the report folder. Returns the process exit status.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace kiv::runner {

struct RunRequest {
    std::string program;            // path, or "-" for standard input
    std::string out_dir = "kiv-out";
    std::string work_dir;           // default: the program's folder
    std::string module_path;
    std::vector<std::pair<std::string, std::string>> libraries;
    std::vector<std::pair<std::string, std::string>> options;
    bool graphics = true;
    bool quiet = false;
};

int run_program(const RunRequest& req);

}  // namespace kiv::runner
