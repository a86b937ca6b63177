// The built-in library STD: published standard populations shipped with kiv
// (data/standards in the source tree, "standards" beside the kiv program
// once built), each with agegrp, age, age_hi and stdpop.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kiv::data {

// The name of the built-in library.
inline constexpr char kStandardsLibrary[] = "STD";

struct StandardInfo {
    const char* member;   // "US2000"
    const char* title;    // "United States 2000 standard population"
    const char* source;   // the publication the figures come from
};

// The standards kiv ships, in the order `kiv --standards` lists them.
const std::vector<StandardInfo>& standard_populations();

// The folder holding the standards' files: "standards" beside the running
// program when it is there, else the source tree's data/standards. Empty when
// neither exists.
std::string standards_folder();

// Writes the list `kiv --standards` prints: per standard its name, title,
// source, bands and total, read from the files. False (after a line naming
// the problem) when a file cannot be read.
bool print_standards(std::ostream& out);

}  // namespace kiv::data
