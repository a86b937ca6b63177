// The parser state that the driver, the token routine and the semantic routine
// share: one per parse_step call, passed to the routines as `void* parser`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/parser/grammar.h"
#include "kiv/parser/parser.h"
#include "kiv/parser/scanner.h"

namespace kiv::parser {

// A name read for a variable list or a REFERENCE name.
struct CapturedName {
    std::string text;
    int line = 0, column = 0;
    bool inserted = false;   // supplied by error repair, not written by the user
};

// The variables of an open data set, for resolving names and ranges.
struct DataSetView {
    void* handle = nullptr;
    std::string name;
    std::vector<std::string> names;   // by variable number - 1
    std::vector<std::string> upper;   // the same, upper case
    std::vector<bool> numeric;
};

struct Parser {
    // --- the step: set once by parse_step
    const KivParserTables* block = nullptr;
    const Grammar* grammar = nullptr;
    Env* env = nullptr;
    int trace_bits = 0;
    KivParseResult* result = nullptr;
    KivSlot* slots = nullptr;
    int status = 0;                    // first error status of the step

    // --- the statement being parsed
    std::vector<Token> tokens;         // its tokens; the last is ENDJB ($$$ follows)
    size_t next = 0;                   // the next token the token routine hands out
    std::vector<int> stack;            // parse stack: symbols (> 0) and actions (< 0)
    bool have_lookahead = false;       // the token routine has handed out the lookahead
    int lookahead = 0;                 // its terminal code
    size_t lookahead_index = 0;        // its index in tokens (tokens.size() for "$$$")
    int matched = 0;                   // real tokens matched in this statement
    int matched_at_last_report = -1;   // `matched` when the last syntax error was reported
    int repairs = 0;                   // repairs in this statement

    // The last terminal matched, as the semantic actions see it.
    int last_code = 0;
    const Token* last_token = nullptr;   // null for an inserted terminal
    bool last_inserted = false;

    // --- semantic state
    bool capture_pending = false;        // type 34: capture the next name
    std::vector<CapturedName> captures;  // names of the current list element
    int value_slot = -1;                 // type 6: the slot the next value fills
    int value_kind = 0;                  // 1 number, 5 text
    int value_max = 0;                   // longest text

    int list_slot = -1;                  // type 8: the list being built
    int list_kind = 0;                   // 3 variables, 1 one variable, 9 names
    std::vector<int32_t> list_numbers;   // variable numbers (1-based)
    std::vector<int32_t> list_flags;     // BY lists: per variable, kByDescending | kByNotsorted
    bool by_descending = false;          // DESCENDING before the current BY item
    bool by_notsorted = false;           // NOTSORTED anywhere in the BY statement
    KivNameBlock* name_tail = nullptr;   // kind 9: the last block of the name list
    size_t name_tail_used = 0;           // bytes used in its names area

    int ds_slot = -1;                    // type 17: the slot the data set fills
    uint64_t ds_given = 0;               // slots a data set option named (bit s for slot s)
    int ds_kind = 0;                     // type 11 (kind): how the name was written
    std::string ds_name;
    int ds_line = 0, ds_column = 0;
    bool ds_inserted = false;
    bool ds_options = false;             // "(" options ")" followed the name
    std::string ds_options_text;         // the text between the parentheses
    int ds_options_line = 0, ds_options_column = 0;   // of its first character
    const SourceStatement* statement = nullptr;       // the statement being parsed

    DataSetView data;                    // DATA=, once opened
    bool data_resolved = false;

    // --- options given twice (driver.cpp)
    struct OptionUse {
        int production = -1;             // of the list's element: which option
        size_t first = 0;                // its first token
        std::string name;                // as written: "METHOD=", "EFFECT"
        std::string text;                // its tokens as written, upper case outside quotes
        std::string meaning;             // the actions it ran and the values it read
        int line = 0, column = 0;
    };
    struct OptionList {
        int nonterminal = 0;
        size_t depth = 0;                // its place on the parse stack
        int element = 0;                 // the element nonterminal about to be expanded, or 0
        bool open = false;               // the last use's tokens are still being read
        std::vector<OptionUse> uses;
        std::string key;                 // a statement's own list: its key in step_options
    };
    std::vector<OptionList> option_lists;    // the open lists, innermost last
    int statement_production = -1;           // how the statement's nonterminal was expanded
    // The options of the statements' own lists so far in the step, by
    // statement kind and list, so that options split over two POPULATION
    // statements are one set.
    std::vector<std::pair<std::string, std::vector<OptionUse>>> step_options;
};

// Size of one name-list block (KivNameBlock).
inline constexpr size_t kNameBlockSize = 256;

// Shared by driver.cpp and semantics.cpp.
void flush_list(Parser& ps);
void take_token(Parser& ps, int code, const Token* tok);
void set_status(Parser& ps, int status);
void trace(Parser& ps, int bit, const std::string& text);
std::string terminal_display(const Grammar& g, int t);

}  // namespace kiv::parser
