// Reading a program: statements, comments and host statements, split into
// the steps to run.
#pragma once
#include <string>
#include <vector>

#include "kiv/runner/host.h"

namespace kiv::runner {

// A problem with the program text itself: not a text file, a comment or quoted
// string left open, an unknown statement or procedure, no PROC step.
struct ProgramError {
    int line;
    int column;
    std::string message;
};

// Splits program text into statements: each ends with ';'; quoted strings,
// /* */ comments and '*' comment statements are honoured. A leading UTF-8
// byte order mark is skipped; lines may end in LF, CR LF or CR alone. Throws
// ProgramError for a /* comment or a quoted string that is not closed and
// for a text that is not a program (NUL bytes, compressed).
std::vector<Statement> split_statements(const std::string& text);

// Reads the program: applies LIBNAME, OPTIONS and TITLE to the settings as it
// meets them (in order, so a TITLE applies to the steps after it) and returns
// the PROC steps. Throws ProgramError on an unknown statement or procedure,
// and when there is no PROC step at all.
std::vector<ProcStep> read_program(const std::string& text);

}  // namespace kiv::runner
