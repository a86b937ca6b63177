// Help at the command line from the guide's page of statements
// (docs/statements.md, carried in the program at build time): the list of
// statements for kiv --help and one statement's reference for
// kiv --help-statement NAME.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::cli {

// The statements the guide describes, in its order, each by its first name
// ("PROC VELMORA", "POPULATION", ..., "RUN").
std::vector<std::string> guide_statements();

// The reference of the statement called `name` (any of its names, in any
// case: "strata", "STRATUM", "proc velmora", "velmora"), as plain text; null
// when the guide has no such statement.
std::optional<std::string> statement_help(std::string_view name);

// The lines kiv --help ends with: where the guide is and the statements.
std::string help_footer();

}  // namespace kiv::cli
