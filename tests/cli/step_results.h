// Whole runs read back from results.json: a program run with its data files
// beside it, and the standardized rates of its BY groups.
#pragma once
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/run_helpers.h"

namespace clitest {

using Files = std::vector<std::pair<std::string, std::string>>;

struct StepRun {
    Run run;
    nlohmann::json step;   // the first step of results.json; null when there is none
};

// Runs `program` without graphics, with `files` (name, text) written beside it.
inline StepRun run_step(const std::string& program, const Files& files) {
    StepRun r;
    const auto dir = temp_dir();
    for (const auto& [name, text] : files) write_file(dir / name, text);
    r.run = run_kiv(program, "--no-graphics", dir);
    const auto results = dir / "out" / "results.json";
    if (std::filesystem::exists(results)) r.step = nlohmann::json::parse(read_file(results)).at("steps").at(0);
    return r;
}

// The directly standardized rate of each BY group ("" without BY), from the
// step's "Velmora" tables, by the group's BY line.
inline std::map<std::string, double> standardized(const nlohmann::json& step) {
    std::map<std::string, double> out;
    for (const nlohmann::json& o : step.value("outputs", nlohmann::json::array())) {
        if (o.value("name", "") != "Velmora") continue;
        std::string by;
        if (o.contains("by") && o["by"].is_object())
            for (const auto& [name, value] : o["by"].items()) by += name + "=" + value.get<std::string>();
        out[by] = o.at("rows").at(0).at("Velmora").get<double>();
    }
    return out;
}

}  // namespace clitest
