// Reading a program: statements, comments and host statements, split into
// the steps to run.
#pragma once
#include <string>
#include <vector>

#include "kiv/runner/host.h"

namespace kiv::runner {

// A problem with the program text itself (unknown statement or procedure).
struct ProgramError {
    int line;
    int column;
    std::string message;
};

// Splits program text into statements: each ends with ';'; quoted strings,
// /* */ comments and '*' comment statements are honoured.
std::vector<Statement> split_statements(const std::string& text);

// Reads the program: applies LIBNAME, OPTIONS and TITLE to the settings as it
// meets them (in order, so a TITLE applies to the steps after it) and returns
// the PROC steps. Throws ProgramError on an unknown statement or procedure.
std::vector<ProcStep> read_program(const std::string& text);

}  // namespace kiv::runner
