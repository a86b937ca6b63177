// The host options kiv knows, and the warning for the others.
#include "kiv/cli/host_options.h"

#include <algorithm>

#include "kiv/runner/limits.h"

namespace kiv::cli {

std::vector<std::string> known_host_options() {
    std::vector<std::string> names = runner::limit_option_names();
    names.push_back("DEBUG");  // read by the module: traces of the statement parser
    names.push_back("SERVERSUMS");  // NO: database data sets are always read row by row
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> unknown_host_option_warnings(const std::map<std::string, std::string>& options,
                                                      const std::set<std::string>& from_command_line) {
    const std::vector<std::string> known = known_host_options();
    std::string list;
    for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
    std::vector<std::string> out;
    for (const auto& [name, value] : options) {
        if (std::binary_search(known.begin(), known.end(), name)) continue;
        const bool cli = from_command_line.count(name) > 0;
        out.push_back("The host option " + name + " (given " +
                      (cli ? std::string("with --option") : std::string("in an OPTIONS statement")) +
                      ") is not known and was ignored; the host options are " + list + ".");
    }
    return out;
}

}  // namespace kiv::cli
