// The table-driven LL(1) driver, the token routine and least-cost error repair.
//
// Each statement is parsed on its own from the start symbol: the stack starts
// as [start]; a nonterminal on top is expanded by the prediction table entry
// for the lookahead, a terminal on top must match it, an action on top is
// handed to the semantic routine. The token routine reads a word as a keyword
// only where the grammar can take that keyword, and as a name elsewhere, so
// that variables may be called RATE or GROUP.
//
// Error repair (after Fischer, Milton and Quiring, "Efficient LL(1) error
// correction and recovery using only insertions", Acta Informatica 13, 1980,
// with deletions added): at an error the candidates are "delete the next d
// tokens, then insert the cheapest terminal string after which the following
// token can be read", for d = 0, 1, ..., priced with the tables' delete and
// insert costs, plus "read a misspelt word as the keyword it resembles". Each
// candidate is tried on a copy of the stack against the next few tokens and
// scored by its cost plus a penalty for each of those tokens it cannot read;
// the lowest score wins (then the one reading furthest, a keyword
// substitution, the fewest deletions). One error is reported per region: errors within three
// tokens of the last one are repaired silently.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "kiv/parser/state.h"
#include "kiv/text.h"

namespace kiv::parser {

namespace {

constexpr int kTrialTokens = 4;        // tokens a repair must let the parser read to count as good
constexpr size_t kMaxDeletions = 10;   // deletions tried before only "anything that works" counts
constexpr int kMaxRepairs = 50;        // per statement
constexpr int kQuietTokens = 3;        // errors this close to the last one are not reported
constexpr int kShortfall = 25;         // cost of each trial token a repair does not let the parser read

using TokenFn = int (*)(void*);
using SemanticFn = int (*)(void*, int);

int call_token(Parser& ps) {
    int code = ps.block->token_routine != nullptr
                   ? reinterpret_cast<TokenFn>(ps.block->token_routine)(&ps)
                   : token_routine(&ps);
    ps.lookahead = code;
    return code;
}

void call_semantic(Parser& ps, int action) {
    if (ps.block->semantic_routine != nullptr)
        reinterpret_cast<SemanticFn>(ps.block->semantic_routine)(&ps, action);
    else
        semantic_routine(&ps, action);
}

// The symbol at the top of a stack, skipping actions; 0 when there is none.
int top_symbol(const std::vector<int>& stack) {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (*it > 0) return *it;
    return 0;
}

bool accepts(const Grammar& g, int top, int t) {
    if (g.is_terminal(top)) return top == t;
    return g.predict(top, t) != 0;
}

// How a token is read with `top` on the stack: a keyword where the grammar
// can take it, else a name where a name can stand. Keywords of the form _X_
// (_ALL_, _NUMERIC_, ...) are never names.
int classify(const Grammar& g, int top, const Token& tok) {
    if (tok.keyword == 0) return tok.cls;
    if (accepts(g, top, tok.keyword)) return tok.keyword;
    if (tok.cls == NAMEX && tok.text.front() != '_' && accepts(g, top, NAMEX)) return NAMEX;
    return tok.keyword;
}

void push_production(const Grammar& g, std::vector<int>& stack, int p) {
    int n = 0;
    const int16_t* e = g.production(p, &n);
    for (int i = 0; i < n; ++i) stack.push_back(e[i]);
}

// Least insertion cost after which terminal t can be read from `stack`, and
// the depth (in symbols from the top) of the symbol that then derives t.
int insertion_cost(const Grammar& g, const std::vector<int>& stack, int t, int* depth) {
    int best = kInfiniteCost, at = -1, acc = 0, k = 0;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const int s = *it;
        if (s < 0) continue;
        const int reach = g.is_terminal(s) ? (s == t ? 0 : kInfiniteCost) : g.reach_cost(s, t);
        if (reach < kInfiniteCost && acc + reach < best) {
            best = acc + reach;
            at = k;
        }
        const int pass = g.insert_cost(s);
        if (pass >= g.never()) break;
        acc += pass;
        if (acc >= best) break;
        ++k;
    }
    if (depth) *depth = at;
    return best;
}

// One step of inserting towards t with the top symbol `a` (a nonterminal):
// expands it by the production on the way to t; or, when t lies deeper in the
// stack, by its empty production when it has one, else replaces it by its
// cheapest terminal string.
void insertion_step(const Grammar& g, std::vector<int>& stack, int t) {
    int depth = -1;
    insertion_cost(g, stack, t, &depth);
    const int a = stack.back();
    stack.pop_back();
    if (depth == 0) {
        const int p = g.reach_production(a, t);
        if (p >= 0) push_production(g, stack, p);
        return;
    }
    if (g.insert_cost(a) == 0) {
        const int p = g.empty_production(a);
        if (p >= 0) push_production(g, stack, p);
        return;
    }
    const std::vector<int> s = g.insertion_string(a);
    for (auto it = s.rbegin(); it != s.rend(); ++it) stack.push_back(*it);
}

// Tries a repair on a copy of the stack: insertions until `code` (the token at
// `index`, read as `code`) can be read, then ordinary parsing of the tokens
// after it. Returns how many tokens were read, at most kTrialTokens (reaching
// the end of the input counts as all of them).
int trial(const Parser& ps, size_t index, int code) {
    const Grammar& g = *ps.grammar;
    std::vector<int> stack = ps.stack;
    int read = 0;
    int t = code;
    size_t next = index + 1;
    for (int steps = 0; steps < 20000; ++steps) {
        if (stack.empty()) return kTrialTokens;
        const int x = stack.back();
        if (x < 0) {
            stack.pop_back();
            continue;
        }
        if (g.is_terminal(x)) {
            if (x == t) {
                stack.pop_back();
                if (x == g.end_symbol() || ++read >= kTrialTokens) return kTrialTokens;
                const int top = top_symbol(stack);
                t = next < ps.tokens.size() ? classify(g, top, ps.tokens[next]) : g.end_symbol();
                ++next;
                continue;
            }
            if (read == 0) {   // still inserting
                stack.pop_back();
                continue;
            }
            return read;
        }
        const int e = g.predict(x, t);
        if (read == 0 && e <= 0) {   // still inserting: as repair() does it
            insertion_step(g, stack, t);
            continue;
        }
        if (e == 0) return read;
        stack.pop_back();
        push_production(g, stack, std::abs(e) - 1);
    }
    return read;
}

// Deleting a token: a word costs what deleting the keyword it spells or
// resembles costs, when that is less than deleting a name.
int token_delete_cost(const Grammar& g, const Token& tok, const std::vector<int>& resembled) {
    int cost = g.delete_cost(tok.keyword ? tok.keyword : tok.cls);
    if (tok.cls == NAMEX) {
        cost = std::min(cost, g.delete_cost(NAMEX));
        for (int k : resembled) cost = std::min(cost, g.delete_cost(k));
    }
    return cost;
}

// Keywords a word may be a misspelling of.
std::vector<int> resembled_keywords(const Grammar& g, const Token& tok) {
    std::vector<int> out;
    if (tok.cls != NAMEX) return out;
    for (int t = g.token_classes() + 1; t < g.end_symbol(); ++t)
        if (t != tok.keyword && g.resembles_keyword(tok.text, t)) out.push_back(t);
    return out;
}

// Terminals that can be read from the stack without any insertion.
std::vector<int> expected_terminals(const Grammar& g, const std::vector<int>& stack) {
    std::vector<bool> seen(size_t(g.terminals() + 1), false);
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const int s = *it;
        if (s < 0) continue;
        if (g.is_terminal(s)) {
            seen[size_t(s)] = true;
            break;
        }
        for (int t = 1; t <= g.terminals(); ++t)
            if (g.reach_cost(s, t) == 0) seen[size_t(t)] = true;
        if (g.insert_cost(s) != 0) break;
    }
    std::vector<int> out;
    for (int t = 1; t <= g.terminals(); ++t)
        if (seen[size_t(t)]) out.push_back(t);
    return out;
}

std::string join_alternatives(const std::vector<std::string>& items, const char* last_word) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) s += i + 1 == items.size() ? std::string(" ") + last_word + " " : ", ";
        s += items[i];
    }
    return s;
}

// The terminals as a list for a message: descriptions and punctuation first,
// then the keywords in alphabetical order.
std::string describe_expected(const Grammar& g, const std::vector<int>& expected, const char* conjunction = "or") {
    std::vector<std::string> described, keywords;
    const bool name = std::find(expected.begin(), expected.end(), NAMEX) != expected.end();
    for (int t : expected) {
        if (t == VLITERAL && name) continue;
        const std::string d = terminal_display(g, t);
        const bool keyword = t > g.token_classes() && t < g.end_symbol() && d.front() != '"';
        std::vector<std::string>& into = keyword ? keywords : described;
        if (std::find(into.begin(), into.end(), d) == into.end()) into.push_back(d);
    }
    std::sort(keywords.begin(), keywords.end());
    described.insert(described.end(), keywords.begin(), keywords.end());
    constexpr size_t kShown = 10;
    if (described.size() > kShown) {
        described.resize(kShown);
        std::string s;
        for (const auto& d : described) s += d + ", ";
        return s + "...";
    }
    return join_alternatives(described, conjunction);
}

std::string describe_found(const Token* tok) {
    if (tok == nullptr) return "the end of the input";
    if (tok->cls == ENDJB) return "the end of the statement";
    return "\"" + tok->source + "\"";
}

// A terminal as it appears in an inserted string.
std::string inserted_display(const Grammar& g, int t) {
    switch (t) {
        case NAMEX: return "<name>";
        case VLITERAL: return "<name>";
        case QS: return "<quoted string>";
        case INT: return "<integer>";
        case NBR: return "<number>";
        case COMPOUND: return "<library.member>";
        case DATE: case TIME: case DATETIME: return "<date or time>";
        default: break;
    }
    const std::string s = g.symbol_text(t);
    if (!s.empty() && !std::isalpha(uint8_t(s[0])) && s[0] != '_') return "\"" + s + "\"";
    return s;
}

struct Candidate {
    int reach = -1;
    int cost = kInfiniteCost;
    bool substitution = false;
    size_t deletions = 0;
    int code = 0;   // how the token after the deletions is read
};

// A candidate's score: its cost, plus kShortfall for each token of the trial
// window it cannot read. A cheap local repair beats a costly one that reads
// further only when that one costs more than the tokens it gains.
int score(const Candidate& c) { return c.cost + kShortfall * (kTrialTokens - c.reach); }

bool better(const Candidate& a, const Candidate& b) {
    if (b.reach < 0) return a.reach >= 0;
    if (score(a) != score(b)) return score(a) < score(b);
    if (a.reach != b.reach) return a.reach > b.reach;
    if (a.substitution != b.substitution) return a.substitution;
    return a.deletions < b.deletions;
}

bool repair(Parser& ps) {
    const Grammar& g = *ps.grammar;
    const size_t i = ps.lookahead_index;
    const size_t last = ps.tokens.size() - 1;   // ENDJB
    const Token* found = i < ps.tokens.size() ? &ps.tokens[i] : nullptr;
    const std::vector<int> expected = expected_terminals(g, ps.stack);
    const bool report = ps.matched_at_last_report < 0 || ps.matched - ps.matched_at_last_report >= kQuietTokens;
    set_status(ps, kParseSyntaxError);

    if (++ps.repairs > kMaxRepairs) {
        ps.env->message('E', found ? found->line : 0, found ? found->column : 0,
                        "Too many syntax errors; the rest of the statement is ignored.");
        return false;
    }

    // A word that starts a statement and resembles none of the statement keywords.
    if (ps.matched == 0 && found != nullptr && found->cls == NAMEX) {
        bool known = false;
        for (int t : expected)
            if (t == found->keyword || g.resembles_keyword(found->text, t)) known = true;
        if (!known) {
            ps.env->message('E', found->line, found->column,
                            "Statement " + upper(found->text) + " is not valid here; the statements are " +
                                describe_expected(g, expected, "and") + ". The statement is ignored.");
            trace(ps, kTraceSyntax, "SYN: unknown statement " + found->text + "; skipped");
            return false;
        }
    }

    // The candidates.
    Candidate best;
    int deleted_cost = 0;
    for (size_t d = 0; i + d <= last; ++d) {
        const size_t j = i + d;
        if (d > 0) {
            const Token& gone = ps.tokens[j - 1];
            deleted_cost += token_delete_cost(g, gone, resembled_keywords(g, gone));
            if (deleted_cost >= g.never()) break;
        }
        if (d > kMaxDeletions && best.reach > 0) break;
        if (best.reach >= 0 && deleted_cost > score(best)) break;   // no candidate from here can win
        const Token& tok = ps.tokens[j];
        std::vector<int> readings{tok.keyword ? tok.keyword : tok.cls};
        if (tok.keyword != 0 && tok.cls == NAMEX && tok.text.front() != '_') readings.push_back(NAMEX);
        for (int code : readings) {
            Candidate c;
            c.deletions = d;
            c.code = code;
            c.cost = insertion_cost(g, ps.stack, code, nullptr);
            if (c.cost >= kInfiniteCost) continue;
            c.cost += deleted_cost;
            c.reach = trial(ps, j, code);
            if (better(c, best)) best = c;
        }
        // a misspelt keyword, read as the keyword it resembles
        for (int k : resembled_keywords(g, tok)) {
            Candidate c;
            c.deletions = d;
            c.code = k;
            c.substitution = true;
            c.cost = insertion_cost(g, ps.stack, k, nullptr);
            if (c.cost >= kInfiniteCost) continue;
            c.cost += deleted_cost + g.insert_cost(k);
            c.reach = trial(ps, j, k);
            if (better(c, best)) best = c;
        }
    }
    if (best.reach < 0) {
        // cannot happen with a sound grammar: the end of the statement can always be read
        ps.env->message('E', found ? found->line : 0, found ? found->column : 0,
                        "Syntax error: the statement cannot be repaired and is ignored.");
        return false;
    }

    // Carry it out: skip the deleted tokens, read the next one as chosen, and
    // insert terminals (running the actions met on the way) until it can be read.
    const size_t j = i + best.deletions;
    ps.next = j + 1;
    ps.have_lookahead = true;
    ps.lookahead = best.code;
    ps.lookahead_index = j;
    std::vector<int> inserted;
    for (int steps = 0; steps < 20000 && !ps.stack.empty(); ++steps) {
        const int x = ps.stack.back();
        if (x < 0) {
            ps.stack.pop_back();
            call_semantic(ps, -x);
            continue;
        }
        if (g.is_terminal(x)) {
            if (x == best.code) break;
            ps.stack.pop_back();
            take_token(ps, x, nullptr);
            inserted.push_back(x);
            continue;
        }
        if (g.predict(x, best.code) > 0) break;   // t starts a production of the top: read on
        insertion_step(g, ps.stack, best.code);
    }

    // Report it.
    std::string deleted_text;
    for (size_t k = i; k < j; ++k) deleted_text += (deleted_text.empty() ? "" : " ") + ps.tokens[k].source;
    if (deleted_text.size() > 60) deleted_text = deleted_text.substr(0, 57) + "...";
    std::string inserted_text;
    for (int t : inserted) inserted_text += (inserted_text.empty() ? "" : " ") + inserted_display(g, t);
    const Token& reread = ps.tokens[j];
    std::string how;
    if (best.substitution) {
        if (!deleted_text.empty()) how += "\"" + deleted_text + "\" was ignored, ";
        if (!inserted_text.empty()) how += inserted_text + " was assumed, ";
        how += "\"" + reread.source + "\" was taken for " + g.symbol_text(best.code);
    } else if (best.deletions == 1 && !inserted_text.empty()) {
        how = "\"" + deleted_text + "\" was replaced by " + inserted_text;
    } else {
        if (!deleted_text.empty()) how += "\"" + deleted_text + "\" was ignored";
        if (!inserted_text.empty()) {
            if (!how.empty()) how += " and ";
            how += inserted_text + " was assumed";
            if (deleted_text.empty()) how += " before " + describe_found(&reread);
        }
    }
    if (how.empty()) how = "the statement was read on";
    std::string text = "Syntax error: found " + describe_found(found) + " where " + describe_expected(g, expected) +
                       " was expected; " + how + ".";
    trace(ps, kTraceSyntax, "SYN: repair: " + text);
    if (report) {
        ps.env->message('E', found ? found->line : 0, found ? found->column : 0, text);
        ps.matched_at_last_report = ps.matched;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Options given twice. In "method=direct method=indirect" or "cl=gamma
// cl=normal" one of the two would be used without a word, so an option given
// again with another value is an error; given again as it was, a warning.
// The grammar's option lists (Grammar::option_list_production) say what an
// option is: one element of such a list, known by the production its element
// nonterminal was expanded by, so that METHOD= and M= are one option while
// STATS(CL=) and SMR(CL=) are two. The lists of a statement itself (not those
// inside an option, as in PLOTS(...)) are kept for the step by statement
// kind: options split over two POPULATION statements are one set.

std::string option_text(const Parser& ps, size_t first, size_t last) {
    std::string out;
    for (size_t k = first; k < last && k < ps.tokens.size() && ps.tokens[k].cls != ENDJB; ++k) {
        const std::string& src = ps.tokens[k].source;
        const bool quoted = !src.empty() && (src[0] == '\'' || src[0] == '"');
        out += (out.empty() ? "" : " ") + (quoted ? src : upper(src));
    }
    return out;
}

void save_step_options(Parser& ps, const Parser::OptionList& list) {
    if (list.key.empty()) return;
    for (auto& [key, uses] : ps.step_options)
        if (key == list.key) {
            uses = list.uses;
            return;
        }
    ps.step_options.emplace_back(list.key, list.uses);
}

// What an option does, for telling a repeat that changes nothing from one
// that changes something: the semantic actions it runs and the values it
// reads (names in upper case, numbers by value), so that PLOTS=DIST and
// PLOTS=DISTRIBUTION, or EFFECT and EFFECT=RATIO, are the same.
void note_action(Parser& ps, int action) {
    for (Parser::OptionList& list : ps.option_lists)
        if (list.open) list.uses.back().meaning += "@" + std::to_string(action) + " ";
}

void note_match(Parser& ps, int code, const Token* tok) {
    if (tok == nullptr || ps.option_lists.empty() || ps.grammar->is_keyword(code) || code == ENDJB ||
        code > ps.grammar->token_classes())
        return;
    std::string value;
    if (code == INT || code == NBR || code == DATE || code == TIME || code == DATETIME) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", tok->value);
        value = buf;
    } else {
        value = code == QS ? tok->text : upper(tok->text);
    }
    for (Parser::OptionList& list : ps.option_lists)
        if (list.open) list.uses.back().meaning += value + " ";
}

// The use being read in `list` ends before the lookahead: it is compared with
// the earlier uses of the same option.
void close_option_use(Parser& ps, Parser::OptionList& list) {
    list.open = false;
    Parser::OptionUse& u = list.uses.back();
    const size_t last = std::min(ps.lookahead_index, ps.tokens.size());
    if (u.production < 0 || u.first >= last) {   // not read as an option (an error repair)
        list.uses.pop_back();
        return;
    }
    const Token& t = ps.tokens[u.first];
    u.text = option_text(ps, u.first, last);
    u.line = t.line;
    u.column = t.column;
    u.name = upper(t.source);
    if (u.first + 1 < last && ps.tokens[u.first + 1].cls == ps.grammar->punctuation('=')) u.name += "=";
    for (size_t k = 0; k + 1 < list.uses.size(); ++k) {
        const Parser::OptionUse& v = list.uses[k];
        if (v.production != u.production) continue;
        const std::string first = " (first at line " + std::to_string(v.line) + ", column " + std::to_string(v.column) + ")";
        if (v.meaning == u.meaning) {
            ps.env->message('W', u.line, u.column, "The option " + u.name + " is given twice" + first + "; the repeat changes nothing.");
        } else {
            ps.env->message('E', u.line, u.column,
                            "The option " + u.name + " is given twice with different values" + first +
                                ": " + v.text + " and " + u.text + "; give it once.");
            set_status(ps, kParseSyntaxError);
        }
        list.uses.pop_back();   // the first use stays the one compared with
        break;
    }
    save_step_options(ps, list);
}

// Called for every expansion of nonterminal x by production p in the parse
// (not in error repair), before x leaves the stack.
void note_expansion(Parser& ps, int x, int p) {
    const Grammar& g = *ps.grammar;
    const size_t depth = ps.stack.size() - 1;
    if (ps.statement_production < 0 && x != g.first_nonterminal()) ps.statement_production = p;
    if (!ps.option_lists.empty()) {
        Parser::OptionList& inner = ps.option_lists.back();
        if (inner.element == x && inner.depth < depth) {
            inner.uses.back().production = p;
            inner.element = 0;
        }
    }
    const int list_production = g.option_list_production(x);
    if (list_production < 0) return;
    // Lists deeper than this one have ended (or an error repair cut them short).
    while (!ps.option_lists.empty() &&
           (ps.option_lists.back().depth > depth ||
            (ps.option_lists.back().depth == depth && ps.option_lists.back().nonterminal != x)))
        ps.option_lists.pop_back();
    Parser::OptionList* list = nullptr;
    if (!ps.option_lists.empty() && ps.option_lists.back().depth == depth) list = &ps.option_lists.back();
    if (list && list->open) close_option_use(ps, *list);
    if (p != list_production) {   // the list ends
        if (list) ps.option_lists.pop_back();
        return;
    }
    if (!list) {
        Parser::OptionList fresh;
        fresh.nonterminal = x;
        fresh.depth = depth;
        if (ps.option_lists.empty()) {
            fresh.key = std::to_string(ps.statement_production) + "/" + std::to_string(x);
            for (const auto& [key, uses] : ps.step_options)
                if (key == fresh.key) fresh.uses = uses;
        }
        ps.option_lists.push_back(std::move(fresh));
        list = &ps.option_lists.back();
    }
    int n = 0;
    const int16_t* e = g.production(p, &n);
    list->element = 0;
    for (int i = 0; i < n; ++i)
        if (e[i] > 0 && e[i] != x) list->element = e[i];
    Parser::OptionUse use;
    use.first = ps.lookahead_index;
    list->uses.push_back(use);
    list->open = true;
}

// Parses one statement from the start symbol.
void parse_statement(Parser& ps, const SourceStatement& st) {
    const Grammar& g = *ps.grammar;
    ps.statement = &st;
    ps.tokens = scan_statement(st.text, st.line, st.column, g, [&](int line, int column, const std::string& text) {
        ps.env->message('E', line, column, text);
        set_status(ps, kParseSyntaxError);
    });
    if (ps.tokens.size() > 2 && ps.tokens[0].cls == NAMEX && upper(ps.tokens[0].text) == "PROC")
        ps.tokens.erase(ps.tokens.begin());
    ps.next = 0;
    ps.have_lookahead = false;
    ps.matched = 0;
    ps.matched_at_last_report = -1;
    ps.repairs = 0;
    ps.captures.clear();
    ps.capture_pending = false;
    ps.value_slot = -1;
    ps.ds_slot = -1;
    ps.option_lists.clear();
    ps.statement_production = -1;
    ps.stack.assign(1, g.first_nonterminal());
    if (ps.trace_bits & kTraceSyntax)
        trace(ps, kTraceSyntax, "SYN: statement at " + std::to_string(st.line) + ":" + std::to_string(st.column));

    // every step pops an action, matches a token or expands a nonterminal;
    // the bound only guards against a defective table set
    const size_t limit = 100000 + 1000 * ps.tokens.size();
    for (size_t steps = 0; steps < limit && !ps.stack.empty(); ++steps) {
        const int x = ps.stack.back();
        if (x < 0) {
            ps.stack.pop_back();
            note_action(ps, -x);
            call_semantic(ps, -x);
            continue;
        }
        if (!ps.have_lookahead) call_token(ps);
        const int t = ps.lookahead;
        if (g.is_terminal(x)) {
            if (x == t) {
                const Token* tok = ps.lookahead_index < ps.tokens.size() ? &ps.tokens[ps.lookahead_index] : nullptr;
                trace(ps, kTraceSyntax, "SYN: match " + g.symbol_text(t) + (tok ? " " + describe_found(tok) : ""));
                note_match(ps, t, tok);
                take_token(ps, t, tok);
                ps.stack.pop_back();
                ps.have_lookahead = false;
                if (x == g.end_symbol()) break;
                ++ps.matched;
                continue;
            }
        } else if (const int e = g.predict(x, t)) {
            if (ps.trace_bits & kTraceSyntax)
                trace(ps, kTraceSyntax,
                      "SYN: expand <" + std::to_string(x) + "> by production " + std::to_string(std::abs(e)) +
                          " on " + g.symbol_text(t));
            note_expansion(ps, x, std::abs(e) - 1);
            ps.stack.pop_back();
            push_production(g, ps.stack, std::abs(e) - 1);
            continue;
        }
        // What a repair inserts or skips is no option the user gave: the
        // options being read are not compared (a syntax error is reported).
        ps.option_lists.clear();
        if (!repair(ps)) break;
    }
    flush_list(ps);
}

}  // namespace

std::string terminal_display(const Grammar& g, int t) {
    switch (t) {
        case ENDJB: return "the end of the statement";
        case NAMEX: return "a name";
        case QS: return "a quoted string";
        case INT: return "an integer";
        case NBR: return "a number";
        case COMPOUND: return "a two-level name";
        case FMT: return "a format name";
        case DATE: return "a date literal";
        case TIME: return "a time literal";
        case DATETIME: return "a date-time literal";
        case MISSING: return "a missing value";
        case VLITERAL: return "a name literal";
        default: break;
    }
    if (t == g.end_symbol()) return "the end of the input";
    const std::string s = g.symbol_text(t);
    if (!s.empty() && !std::isalpha(uint8_t(s[0])) && s[0] != '_') return "\"" + s + "\"";
    return s;
}

int token_routine(void* parser) {
    Parser& ps = *static_cast<Parser*>(parser);
    const Grammar& g = *ps.grammar;
    int code;
    size_t index = ps.next;
    if (index < ps.tokens.size()) {
        const Token& tok = ps.tokens[index];
        code = classify(g, top_symbol(ps.stack), tok);
        // A keyword read as a name that the parser cannot follow up, where the
        // keyword itself fits after an insertion, is left a keyword: in
        // "group= event=deaths" the name is missing, event is not the name.
        if (code == NAMEX && tok.keyword != 0) {
            const int as_name = trial(ps, index, NAMEX);
            if (as_name < kTrialTokens && insertion_cost(g, ps.stack, tok.keyword, nullptr) < kInfiniteCost &&
                trial(ps, index, tok.keyword) > as_name)
                code = tok.keyword;
        }
        ++ps.next;
        if (ps.trace_bits & kTraceSyntax)
            trace(ps, kTraceSyntax,
                  "SYN: token " + g.symbol_text(code) + " " + describe_found(&tok) + " at " + std::to_string(tok.line) +
                      ":" + std::to_string(tok.column));
    } else {
        code = g.end_symbol();
        index = ps.tokens.size();
    }
    ps.have_lookahead = true;
    ps.lookahead = code;
    ps.lookahead_index = index;
    return code;
}

int parse_step(const KivParserTables& tables, const std::vector<SourceStatement>& statements, int trace_bits,
               Env& env, KivParseResult* result) {
    const int line = statements.empty() ? 0 : statements.front().line;
    const int column = statements.empty() ? 0 : statements.front().column;
    const Grammar grammar(tables);
    if (!grammar.problem().empty()) {
        env.message('E', line, column, "The procedure's parser tables cannot be used: " + grammar.problem() + ".");
        return kParseTableError;
    }
    std::memset(result, 0, sizeof(KivParseResult));
    auto* slots = static_cast<KivSlot*>(env.allocate(sizeof(KivSlot) * kKivSlots));
    if (slots == nullptr) {
        env.message('E', line, column, "There is no memory for the parse result.");
        return kParseTableError;
    }
    result->slots = slots;

    Parser ps;
    ps.block = &tables;
    ps.grammar = &grammar;
    ps.env = &env;
    ps.trace_bits = trace_bits;
    ps.result = result;
    ps.slots = slots;
    for (const SourceStatement& st : statements) parse_statement(ps, st);
    return ps.status;
}

}  // namespace kiv::parser
