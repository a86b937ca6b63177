// The host's statement parser: scans the statements of a procedure step and
// parses them with the grammar tables a procedure module hands over in its
// parser table block (abi/records.h KivParserTables), filling the parse-result
// record. It knows nothing else of the host: data sets, memory and messages
// come through the Env interface below.
//
// Reading order: parser.h (this interface), grammar.h (reading the tables and
// the repair costs), scanner.h (tokens), state.h (the parser state),
// driver.cpp (the LL(1) driver, the token routine and error repair),
// semantics.cpp (the semantic routine: what each action does to the result).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/exit_codes.h"
#include "abi/records.h"

namespace kiv::parser {

// One statement of the step, without its ';'. line and column are those of the
// statement's first character; the text may span lines. A leading word PROC
// is skipped, so the procedure statement may be given as "proc velmora ..." or
// "velmora ...".
struct SourceStatement {
    std::string text;
    int line = 1;
    int column = 1;
};

// What the parser needs from the host.
struct Env {
    virtual ~Env() = default;
    // A zero-filled block that lives as long as the step.
    virtual void* allocate(size_t bytes) = 0;
    // Opens a data set named in DATA= or REFDATA=: a one- or two-level name, or
    // a quoted path (quoted true). Null after the host has logged why not.
    virtual void* open_data_set(const std::string& name, bool quoted, int line, int column) = 0;
    // The same with data set options: `options` is the text between the
    // parentheses after the name, its first character at (options_line,
    // options_column). A host that takes no options says so.
    virtual void* open_data_set(const std::string& name, bool quoted, int line, int column,
                                const std::string& options, int options_line, int options_column) {
        (void)name, (void)quoted, (void)options, (void)options_line, (void)options_column;
        message('E', line, column, "Data set options are not supported.");
        return nullptr;
    }
    // The data set DATA= stands for when it is not given (the last data set the
    // program created or read); null when there is none.
    virtual void* default_data_set() = 0;
    // The data set's name as messages show it.
    virtual std::string data_set_name(void* data_set) = 0;
    // The variables of an open data set, numbered from 1 in data set order.
    virtual int variable_count(void* data_set) = 0;
    virtual std::string variable_name(void* data_set, int number) = 0;
    virtual bool variable_is_numeric(void* data_set, int number) = 0;
    // A message for the log: severity 'N', 'W' or 'E'; the text has neither the
    // severity prefix nor the location, which the host adds.
    virtual void message(char severity, int line, int column, const std::string& text) = 0;
    // One line of the DEBUG=SYN / DEBUG=SEM traces.
    virtual void trace(const std::string& text) = 0;
};

// Parse status values (0: the step parsed cleanly), the step's exit codes of
// abi/exit_codes.h. The first error of a step decides its status.
inline constexpr int kParseSyntaxError = kExitSyntax;  // syntax error (repaired), bad literal, unusable option
inline constexpr int kParseDataError = kExitData;      // a data set cannot be opened, a variable is not in DATA=
inline constexpr int kParseTableError = kExitFailed;   // the module's parser tables are not usable

// A BY list (slot 0) holds `count` variable numbers followed by `count` flag
// words, one per variable: DESCENDING stood before its element; NOTSORTED
// appeared anywhere in the statement (set on every variable).
inline constexpr int32_t kByDescending = 1;
inline constexpr int32_t kByNotsorted = 2;

// Trace bits, as xsproc passes them.
inline constexpr int kTraceSemantic = 1;   // DEBUG=SEM: every semantic action
inline constexpr int kTraceSyntax = 2;     // DEBUG=SYN: tokens, predictions, matches, repairs

// Parses the statements of one step, each on its own from the start symbol,
// and fills *result: the option bits, and the slot array allocated through env
// (KivSlot[64]). Syntax errors are reported through env with line, column,
// what was expected and how the statement was repaired; parsing goes on after
// a repair. Returns 0 or the parse status above.
//
// Tokens and actions go through the block's token routine and semantic
// routine when they are set (in the running host these are the module's
// converted stubs for xttk and xsem, which come back to token_routine and
// semantic_routine below); when they are null those two are called directly.
int parse_step(const KivParserTables& tables, const std::vector<SourceStatement>& statements,
               int trace_bits, Env& env, KivParseResult* result);

// The token routine: scans the next token of the parser whose state `parser`
// points to and returns its terminal code.
int token_routine(void* parser);

// The semantic routine: carries out action `action` for the parser whose state
// `parser` points to. Returns 0, or 1 for an action it does not know.
int semantic_routine(void* parser, int action);

}  // namespace kiv::parser
