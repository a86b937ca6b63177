// Reading a module's parser tables, and the insertion costs of error repair.
#include "kiv/parser/grammar.h"

#include <algorithm>
#include <cctype>

#include "kiv/text.h"

namespace kiv::parser {

namespace {

const char* const kClassNames[] = {"ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND",
                                   "FMT", "DATE", "TIME", "DATETIME", "MISSING", "VLITERAL"};

}  // namespace

// Optimal string alignment distance on the uppercased texts. d[i][j] is the distance between the
// first i characters of a and the first j of b. For example, "FROM" against "FORM" gives 1 through
// the transposition step, where plain Levenshtein would give 2.
int edit_distance(std::string_view a0, std::string_view b0) {
    const std::string a = upper(a0), b = upper(b0);
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    // The borders are the cost of building a prefix from nothing: i deletions down the first
    // column and j insertions along the first row.
    for (size_t i = 0; i <= n; ++i) d[i][0] = int(i);
    for (size_t j = 0; j <= m; ++j) d[0][j] = int(j);
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two adjacent characters swapped cost one edit, measured from the cell two rows and
            // two columns back.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// Any failed check sets problem_ and returns at once, so the tables derived later are built only
// from a block that passed every earlier check.
Grammar::Grammar(const KivParserTables& b) {
    auto table = [&](int i) { return b.tables[i]; };
    // All fifteen pointers are checked before any is cast. The message numbers tables from 1.
    for (int i = 0; i < 15; ++i) {
        if (table(i) == nullptr) {
            problem_ = "table " + std::to_string(i + 1) + " of the parser table block is missing";
            return;
        }
    }
    // The tables are cast to their element types here without any length check. Indexes into them
    // are bounded later by derive() and by the accessors.
    prdlst_ = static_cast<const int16_t*>(table(0));
    prdndx_ = static_cast<const int16_t*>(table(1));
    lhstbl_ = static_cast<const int16_t*>(table(2));
    prslst_ = static_cast<const int16_t*>(table(3));
    prsndx_ = static_cast<const int16_t*>(table(4));
    actmap_ = static_cast<const int16_t*>(table(5));
    argndx_ = static_cast<const int16_t*>(table(6));
    argtbl_ = static_cast<const int16_t*>(table(7));
    symtbl_ = static_cast<const uint8_t*>(table(8));
    symndx_ = static_cast<const int16_t*>(table(9));
    symmap_ = static_cast<const int16_t*>(table(10));
    delcost_ = static_cast<const uint8_t*>(table(11));
    inscost_ = static_cast<const uint8_t*>(table(12));
    insndx_ = static_cast<const int16_t*>(table(13));
    instbl_ = static_cast<const int16_t*>(table(14));

    terminals_ = b.terminals;
    first_nt_ = b.first_nonterminal;
    prslst_length_ = b.prslst_length;
    instbl_length_ = b.instbl_length;
    never_ = b.never_cost;
    token_classes_ = b.token_classes;
    highest_bit_ = b.sixty_three;
    if (b.one != 1) {
        problem_ = "the parser table block has format " + std::to_string(b.one) + ", not 1";
        return;
    }
    // The nonterminal codes must start right after the last terminal (the end symbol). Above the
    // twelve token classes, at least one terminal must lie below the end symbol. highest_bit must
    // fit in 0..63.
    if (token_classes_ < 12 || terminals_ <= token_classes_ + 1 || first_nt_ != terminals_ + 1 ||
        prslst_length_ <= 0 || instbl_length_ <= 0 || never_ <= 0 || highest_bit_ < 0 ||
        highest_bit_ >= 64) {
        problem_ = "the header of the parser table block is inconsistent";
        return;
    }
    // Terminals 1..12 must spell the class names in TokenClass order. The scanner's class codes
    // depend on that order.
    for (int t = 1; t <= 12; ++t) {
        if (symbol_text(t) != kClassNames[t - 1]) {
            problem_ = "terminal " + std::to_string(t) + " is " + symbol_text(t) + ", not the token class " +
                       kClassNames[t - 1];
            return;
        }
    }
    if (symbol_text(terminals_) != "$$$") {
        problem_ = "the last terminal is not \"$$$\"";
        return;
    }
    derive();
    // compute_reach() indexes by_lhs_, lhstbl_ and the productions. It runs only when derive() has
    // checked them.
    if (problem_.empty()) compute_reach();
}

void Grammar::derive() {
    // The production count is the largest production number that any prediction entry names. For
    // example, the entries 3, -7 and 0 give production 6 as the largest, so productions_ is 7.
    int max_production = -1;
    for (int i = 0; i < prslst_length_; ++i) {
        int e = prslst_[i];
        if (e != 0) max_production = std::max(max_production, std::abs(e) - 1);
    }
    productions_ = max_production + 1;
    // lhstbl_ holds 0-based nonterminal indexes, so the highest one plus one is the nonterminal
    // count.
    int max_lhs = 0;
    for (int p = 0; p < productions_; ++p) max_lhs = std::max<int>(max_lhs, lhstbl_[p]);
    nonterminals_ = max_lhs + 1;
    by_lhs_.assign(size_t(nonterminals_), {});
    for (int p = 0; p < productions_; ++p) {
        if (lhstbl_[p] < 0) {
            problem_ = "production " + std::to_string(p + 1) + " has no left side";
            return;
        }
        by_lhs_[size_t(lhstbl_[p])].push_back(p);
        int n = 0;
        const int16_t* e = production(p, &n);
        for (int i = 0; i < n; ++i) {
            // Negative entries are actions and are allowed. A zero entry, or a symbol past the
            // last nonterminal, rejects the tables.
            if (e[i] == 0 || e[i] > last_symbol()) {
                problem_ = "production " + std::to_string(p + 1) + " has an unknown symbol " + std::to_string(e[i]);
                return;
            }
        }
    }
    // The first production (lowest number) whose every symbol has insertion cost 0 is taken, with
    // actions ignored. A right side with no symbols therefore qualifies.
    empty_prod_.assign(size_t(nonterminals_), -1);
    for (int a = 0; a < nonterminals_; ++a) {
        for (int p : by_lhs_[size_t(a)]) {
            int n = 0;
            const int16_t* e = production(p, &n);
            bool empty = true;
            for (int i = 0; i < n; ++i)
                if (e[i] > 0 && insert_cost(e[i]) != 0) empty = false;
            if (empty) {
                empty_prod_[size_t(a)] = p;
                break;
            }
        }
    }
    for (int a = 0; a < nonterminals_; ++a) {
        int idx = insndx_[a];
        // Each insertion string is a count followed by that many symbols. Both the count's index
        // and the last symbol's index must lie inside instbl.
        if (idx < 0 || idx >= instbl_length_ || idx + instbl_[idx] >= instbl_length_) {
            problem_ = "the insertion string of nonterminal " + std::to_string(a + first_nt_) + " is out of range";
            return;
        }
    }
    // prdlst stores right sides last symbol first. So symbols[0] == l with a second, different
    // nonterminal symbols[1] means the production reads "b l": b followed by the list itself.
    option_list_prod_.assign(size_t(nonterminals_), -1);
    for (int a = 0; a < nonterminals_; ++a) {
        const int l = a + first_nt_;
        for (int p : by_lhs_[size_t(a)]) {
            int n = 0;
            const int16_t* e = production(p, &n);
            std::vector<int> symbols;   // right-hand side, last symbol first
            for (int i = 0; i < n; ++i)
                if (e[i] > 0) symbols.push_back(e[i]);
            if (symbols.size() != 2 || symbols[0] != l || !is_nonterminal(symbols[1]) || symbols[1] == l) continue;
            bool keywords = true, any = false;
            // The loop stops at the first terminal that predicts b and is not a keyword. `any`
            // rejects a b that no terminal predicts. When several productions qualify, the last
            // one wins.
            for (int t = 1; t <= terminals_ && keywords; ++t) {
                if (predict(symbols[1], t) <= 0) continue;
                any = true;
                keywords = is_keyword(t);
            }
            if (keywords && any) option_list_prod_[size_t(a)] = p;
        }
    }
}

bool Grammar::is_keyword(int t) const {
    // Token classes, the end symbol and codes beyond it are never keywords. Punctuation is
    // excluded by requiring a letter or '_' first.
    if (t <= token_classes_ || t >= end_symbol()) return false;
    const std::string s = symbol_text(t);
    return !s.empty() && (std::isalpha(uint8_t(s[0])) || s[0] == '_');
}

int Grammar::option_list_production(int l) const {
    // The empty check covers the case where derive() returned before it filled option_list_prod_.
    return is_nonterminal(l) && !option_list_prod_.empty() ? option_list_prod_[size_t(l - first_nt_)] : -1;
}

int Grammar::predict(int a, int t) const {
    if (!is_nonterminal(a) || !is_terminal(t)) return 0;
    // The row of a starts at prsndx_[a] and is indexed by terminal code. An index outside prslst,
    // or an entry whose production has another left side, counts as no prediction.
    int i = prsndx_[a - first_nt_] + t;
    if (i < 0 || i >= prslst_length_) return 0;
    int e = prslst_[i];
    if (e == 0) return 0;
    int p = std::abs(e) - 1;
    if (p >= productions_ || lhstbl_[p] != a - first_nt_) return 0;
    return e;
}

const int16_t* Grammar::production(int p, int* count) const {
    // prdndx gives each production's offset in prdlst, where a count comes first and the entries
    // follow.
    const int16_t* start = prdlst_ + prdndx_[p];
    *count = start[0];
    return start + 1;
}

int Grammar::action_type(int k) const { return k >= 1 ? actmap_[k - 1] : 0; }

// argndx gives an offset into argtbl, where a count is followed by that many arguments. A negative
// offset means the action has none.
std::vector<int> Grammar::action_args(int k) const {
    std::vector<int> out;
    if (k < 1) return out;
    int idx = argndx_[k - 1];
    if (idx < 0) return out;
    int n = argtbl_[idx];
    for (int i = 1; i <= n; ++i) out.push_back(argtbl_[idx + i]);
    return out;
}

std::string Grammar::symbol_text(int t) const {
    // Nonterminals and other non-terminal codes come back as "<code>", for traces and messages.
    if (!is_terminal(t)) return "<" + std::to_string(t) + ">";
    // symtbl holds strings prefixed by a length byte.
    const uint8_t* p = symtbl_ + symndx_[t - 1];
    std::string s(reinterpret_cast<const char*>(p + 1), p[0]);
    // For example, a stored "BY$" becomes "BY". Token class names and the end symbol "$$$" are
    // left as stored.
    if (t > token_classes_ && s.size() > 1 && s.back() == '$' && s != "$$$") s.pop_back();
    return s;
}

int Grammar::keyword(std::string_view word) const {
    const std::string w = upper(word);
    // The end symbol is left out. The value returned is symmap's code for the entry, which need
    // not equal i + 1, the terminal whose text is compared. Matching is against the uppercased
    // word, so only uppercase table text can match.
    for (int i = token_classes_; i < terminals_ - 1; ++i) {
        const int t = symmap_[i];
        if (!is_terminal(t)) continue;
        const std::string s = symbol_text(i + 1);
        if (!s.empty() && (std::isalpha(uint8_t(s[0])) || s[0] == '_') && s == w) return t;
    }
    return 0;
}

int Grammar::punctuation(char c) const {
    for (int t = token_classes_ + 1; t < terminals_; ++t) {
        const std::string s = symbol_text(t);
        // The first terminal whose text is that single non-alphanumeric character is returned.
        if (s.size() == 1 && s[0] == c && !std::isalnum(uint8_t(c))) return t;
    }
    return 0;
}

bool Grammar::resembles_keyword(std::string_view word, int t) const {
    if (t <= token_classes_ || t >= terminals_ || word.size() < 2) return false;
    const std::string kw = symbol_text(t);
    if (!std::isalpha(uint8_t(kw[0])) && kw[0] != '_') return false;
    // The allowed distance grows with the keyword's length. A keyword of up to three characters
    // must match exactly (ignoring case), four or five allow one edit, and longer keywords allow
    // two. For example, "PRNT" resembles "PRINT" at distance 1.
    const int limit = kw.size() <= 3 ? 0 : kw.size() <= 5 ? 1 : 2;
    return edit_distance(word, kw) <= limit;
}

// Codes that are not terminals can never be deleted.
int Grammar::delete_cost(int t) const { return is_terminal(t) ? delcost_[t - 1] : never_; }

int Grammar::insert_cost(int symbol) const {
    // One table covers terminals and nonterminals alike, indexed by symbol code minus one.
    if (symbol < 1 || symbol > last_symbol()) return never_;
    return inscost_[symbol - 1];
}

std::vector<int> Grammar::insertion_string(int a) const {
    std::vector<int> out;
    if (!is_nonterminal(a)) return out;
    int idx = insndx_[a - first_nt_];
    // The range of idx and its count was checked in derive().
    for (int i = 1; i <= instbl_[idx]; ++i) out.push_back(instbl_[idx + i]);
    return out;
}

// reach(a, t): least cost of the terminals inserted before t when a derives
// x t y. Over the productions a = Y1 .. Yn: for each position j, the insertion
// costs of Y1 .. Y(j-1) plus 0 when Yj is t, or reach(Yj, t) for a nonterminal.
// Solved by repeated relaxation (Bellman-Ford); a production is recorded only
// when it strictly lowers the cost, which keeps the recorded derivations finite.
void Grammar::compute_reach() {
    // Each row has one more column than there are terminals, so that a terminal code indexes its
    // column directly. Column 0 is unused.
    const int width = terminals_ + 1;
    reach_cost_.assign(size_t(nonterminals_ * width), kInfiniteCost);
    reach_prod_.assign(size_t(nonterminals_ * width), -1);
    bool changed = true;
    // The round limit bounds the relaxation even if the costs never settle.
    for (int round = 0; changed && round < 1000; ++round) {
        changed = false;
        for (int p = 0; p < productions_; ++p) {
            const int a = lhstbl_[p];
            int n = 0;
            const int16_t* e = production(p, &n);
            int prefix = 0;
            // Walking the entries from the back visits the right side in reading order. prefix is
            // the summed insertion cost of the symbols already passed. For example, in a = X Y t
            // with insertion costs 2 and 3, t is reached at cost 5.
            for (int i = n - 1; i >= 0 && prefix < kInfiniteCost; --i) {
                const int y = e[i];
                if (y < 0) continue;   // an action
                if (is_terminal(y)) {
                    // a is the 0-based index of the left side, which is also the row number.
                    int& c = reach_cost_[size_t(a * width + y)];
                    if (prefix < c) {
                        c = prefix;
                        reach_prod_[size_t(a * width + y)] = p;
                        changed = true;
                    }
                } else {
                    const int b = y - first_nt_;
                    for (int t = 1; t <= terminals_; ++t) {
                        const int via = reach_cost_[size_t(b * width + t)];
                        if (via >= kInfiniteCost) continue;
                        int& c = reach_cost_[size_t(a * width + t)];
                        if (prefix + via < c) {
                            c = prefix + via;
                            reach_prod_[size_t(a * width + t)] = p;
                            changed = true;
                        }
                    }
                }
                const int ins = insert_cost(y);
                // A symbol that can never be inserted makes every later position unreachable, and
                // the walk then stops.
                prefix = ins >= never_ ? kInfiniteCost : prefix + ins;
            }
        }
    }
}

int Grammar::reach_cost(int a, int t) const {
    if (!is_nonterminal(a) || !is_terminal(t)) return kInfiniteCost;
    // This uses the same row layout as compute_reach(): a's 0-based index times terminals + 1,
    // plus t.
    return reach_cost_[size_t((a - first_nt_) * (terminals_ + 1) + t)];
}

int Grammar::empty_production(int a) const {
    return is_nonterminal(a) ? empty_prod_[size_t(a - first_nt_)] : -1;
}

int Grammar::reach_production(int a, int t) const {
    if (!is_nonterminal(a) || !is_terminal(t)) return -1;
    return reach_prod_[size_t((a - first_nt_) * (terminals_ + 1) + t)];
}

}  // namespace kiv::parser
