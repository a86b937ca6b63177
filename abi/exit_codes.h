// Exit codes of a procedure step: what the module passes to xexit, keeps as
// its own exit code when it returns, and what the host's parser leaves as the
// step's parse status. The host's run status follows from the worst of them
// (0 none, 1 warnings only, 2 anything else).
#pragma once

inline constexpr int kExitWarning = 4;      // a warning was issued; the step went on
inline constexpr int kExitSyntax = 22;      // the statements had syntax errors (parse status)
inline constexpr int kExitOutput = 120;     // an output-delivery call failed
inline constexpr int kExitData = 1008;      // data errors, a variable missing from a data set
inline constexpr int kExitFailed = 1012;    // the step cannot go on: parser set-up failed, a stratum's
                                            // estimates cannot be computed, an internal error
inline constexpr int kExitParserMemory = 1016;  // the parser table block cannot be allocated
inline constexpr int kExitBinding = 1020;   // a variable binding cannot be opened
inline constexpr int kExitTooManyErrors = 1024;  // the host stopped the step after too many ERROR lines
inline constexpr int kExitNoMemory = 1028;       // memory ran out during the step
inline constexpr int kExitOption = 3000;    // option errors
