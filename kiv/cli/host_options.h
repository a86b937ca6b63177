// The host options kiv knows (--option NAME=VALUE, OPTIONS NAME=VALUE;), and
// the warning for one it does not know: a misspelt limit or DEBUG would
// otherwise be dropped without a word.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kiv::cli {

// The names of the host options, upper-cased and sorted.
std::vector<std::string> known_host_options();

// One warning line (without the "WARNING: " prefix) for each option of
// `options` (upper-cased names) that kiv does not know; names in
// `from_command_line` were given with --option, the others in an OPTIONS
// statement.
std::vector<std::string> unknown_host_option_warnings(const std::map<std::string, std::string>& options,
                                                      const std::set<std::string>& from_command_line);

}  // namespace kiv::cli
