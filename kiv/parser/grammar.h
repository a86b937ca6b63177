// A read-only view of a module's parser tables (the parser table block and the
// fifteen tables it points to), with the derived data the driver and the error
// repair need: the productions of each nonterminal and the least cost of
// inserting symbols until a given terminal can be read.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "abi/records.h"

namespace kiv::parser {

// Token classes: the first terminal codes of every grammar table set.
enum TokenClass : int {
    ENDJB = 1, NAMEX = 2, QS = 3, INT = 4, NBR = 5, COMPOUND = 6, FMT = 7,
    DATE = 8, TIME = 9, DATETIME = 10, MISSING = 11, VLITERAL = 12,
    INVALID = 15,   // a character no token starts with (RESERVED1: the grammar never reads it)
};

inline constexpr int kInfiniteCost = 1 << 28;

// Optimal string alignment distance between two texts, ignoring case
// (Levenshtein distance with adjacent transpositions).
int edit_distance(std::string_view a, std::string_view b);

class Grammar {
public:
    // Reads the block; problem() is non-empty when the tables are not usable.
    explicit Grammar(const KivParserTables& block);
    const std::string& problem() const { return problem_; }

    int terminals() const { return terminals_; }            // codes 1..terminals
    int end_symbol() const { return terminals_; }            // "$$$"
    int first_nonterminal() const { return first_nt_; }      // the start symbol
    int last_symbol() const { return first_nt_ + nonterminals_ - 1; }
    int token_classes() const { return token_classes_; }
    int highest_bit() const { return highest_bit_; }
    bool is_terminal(int s) const { return s >= 1 && s <= terminals_; }
    bool is_nonterminal(int s) const { return s >= first_nt_ && s <= last_symbol(); }

    // Signed prediction entry for nonterminal a and terminal t, 0 when none:
    // production |e| - 1 (0-based); negative when it derives the empty string.
    int predict(int a, int t) const;

    // Production p (0-based): its entries as prdlst holds them (right-hand side
    // last symbol first, -k for action k), and its left side.
    const int16_t* production(int p, int* count) const;
    int lhs(int p) const { return lhstbl_[p] + first_nt_; }
    int productions() const { return productions_; }

    // Action k: its type and arguments.
    int action_type(int k) const;
    std::vector<int> action_args(int k) const;

    // The name of terminal t in the keyword table (a keyword without its "$").
    std::string symbol_text(int t) const;
    // The keyword a word spells (case-insensitive; an entry ending in "$" is
    // matched without it), or 0.
    int keyword(std::string_view word) const;
    // The terminal of a one-character punctuation symbol, or 0.
    int punctuation(char c) const;
    // Whether word is within a small edit distance of keyword t (a likely
    // misspelling of it).
    bool resembles_keyword(std::string_view word, int t) const;

    int delete_cost(int t) const;           // never() when it must not be deleted
    int insert_cost(int symbol) const;      // a nonterminal: its cheapest string
    int never() const { return never_; }
    // The cheapest terminal string of nonterminal a (instbl).
    std::vector<int> insertion_string(int a) const;

    // Least cost of insertions after which terminal t is read inside
    // nonterminal a (t derived by a, preceded by inserted terminals), and the
    // production to expand a by on the way; kInfiniteCost / -1 when a cannot
    // derive a string containing t.
    int reach_cost(int a, int t) const;
    int reach_production(int a, int t) const;
    // A production of nonterminal a that derives the empty string, or -1.
    int empty_production(int a) const;

    // Whether terminal t is a keyword (not a token class, punctuation or the end).
    bool is_keyword(int t) const;
    // Option lists: a nonterminal l with a production "b l" (actions aside)
    // where every terminal that can start b is a keyword, so that each b is
    // one option: the production (0-based), or -1 when l is not such a list.
    // A list of variables is not one: its elements start with names.
    int option_list_production(int l) const;

private:
    void derive();
    void compute_reach();

    std::string problem_;
    int terminals_ = 0, first_nt_ = 0, nonterminals_ = 0, productions_ = 0;
    int prslst_length_ = 0, instbl_length_ = 0, never_ = 127, token_classes_ = 0, highest_bit_ = 63;
    const int16_t *prdlst_ = nullptr, *prdndx_ = nullptr, *lhstbl_ = nullptr, *prslst_ = nullptr,
                  *prsndx_ = nullptr, *actmap_ = nullptr, *argndx_ = nullptr, *argtbl_ = nullptr,
                  *symndx_ = nullptr, *symmap_ = nullptr, *insndx_ = nullptr, *instbl_ = nullptr;
    const uint8_t *symtbl_ = nullptr, *delcost_ = nullptr, *inscost_ = nullptr;
    std::vector<std::vector<int>> by_lhs_;   // productions of each nonterminal
    std::vector<int> reach_cost_, reach_prod_, empty_prod_, option_list_prod_;
};

}  // namespace kiv::parser
