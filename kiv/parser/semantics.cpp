// The semantic routine: what each action type does to the parse result.
//
// The parse result: option bits 0..63 at bytes 40..47, and at byte 80 the
// address of 64 slots of 24 bytes (KivSlot). What a slot holds:
//   numbers (type 6 + 20), enumerations (33)  present, number
//   texts (type 6 kind 5)                     present, count = length, address = the
//                                             characters (NUL follows, not counted)
//   data sets (17, 18, 11)                    present, address = the host's handle
//   variable lists (8 kind 3 or 1)            present, count, address = int32_t numbers
//                                             (1-based, in DATA= order of the elements);
//                                             BY lists: count more int32_t flags after
//                                             them (kByDescending, kByNotsorted)
//   name lists (8 kind 9)                     present, count = names, address = the first
//                                             KivNameBlock
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kiv/parser/state.h"
#include "kiv/text.h"
#include "velmora/syntax/grammar_names.h"

namespace kiv::parser {

namespace {

// Formats the arguments for trace output, for example "(3, 1)".
std::string args_text(const std::vector<int>& args) {
    std::string s = "(";
    for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + std::to_string(args[i]);
    return s + ")";
}

// Rejects slot numbers outside 0..kKivSlots-1 with a trace; callers skip their work on nullptr.
KivSlot* slot(Parser& ps, int n) {
    if (n < 0 || n >= kKivSlots) {
        trace(ps, kTraceSemantic, "SEM:   slot " + std::to_string(n) + " does not exist; ignored");
        return nullptr;
    }
    return &ps.slots[n];
}

// Actions may have fewer arguments than expected; a missing one reads as `otherwise`.
int arg(const std::vector<int>& args, size_t i, int otherwise = 0) {
    return i < args.size() ? args[i] : otherwise;
}

// The message is always issued, but set_status keeps only the first status.
void error(Parser& ps, int line, int column, const std::string& text, int status) {
    ps.env->message('E', line, column, text);
    set_status(ps, status);
}

// Clears the view and marks it resolved even for a null handle, so case 18 will not load it again.
// Variables are numbered from 1, and names, upper and numeric are parallel vectors indexed by
// number minus 1.
void load_data_set(Parser& ps, void* handle) {
    DataSetView& d = ps.data;
    d = DataSetView{};
    ps.data_resolved = true;
    if (handle == nullptr) return;
    d.handle = handle;
    d.name = ps.env->data_set_name(handle);
    const int n = ps.env->variable_count(handle);
    for (int i = 1; i <= n; ++i) {
        d.names.push_back(ps.env->variable_name(handle, i));
        d.upper.push_back(upper(d.names.back()));
        d.numeric.push_back(ps.env->variable_is_numeric(handle, i));
    }
}

std::string data_set_label(const Parser& ps) {
    return ps.data.name.empty() ? "the DATA= data set" : "data set " + ps.data.name + " (DATA=)";
}

// 1-based number of a variable of DATA=, or 0.
int find_variable(const Parser& ps, const std::string& name) {
    // The comparison is case-insensitive: both sides are upper-cased.
    const std::string u = upper(name);
    for (size_t i = 0; i < ps.data.upper.size(); ++i)
        if (ps.data.upper[i] == u) return int(i) + 1;
    return 0;
}

// A variable of DATA= whose name is within two edits of `name`, for a hint.
std::string similar_variable(const Parser& ps, const std::string& name) {
    std::string best;
    // Starting at 3 admits only distances 0 to 2. Strict < keeps the first variable found among
    // ties.
    int distance = 3;
    for (const std::string& v : ps.data.names) {
        const int d = edit_distance(v, name);
        // The distance must also be smaller than the name's length, so a one-character name gets a
        // hint only at distance 0.
        if (d < distance && d < int(name.size())) {
            distance = d;
            best = v;
        }
    }
    // A hint that is not a plain name is shown as a name literal with its quotes doubled: a'b
    // becomes 'a''b'n.
    const bool plain = !best.empty() && (std::isalpha(uint8_t(best[0])) || best[0] == '_') &&
                       std::all_of(best.begin(), best.end(), [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; });
    if (plain || best.empty()) return best;
    std::string literal = "'";
    for (char c : best) literal += c == '\'' ? std::string("''") : std::string(1, c);
    return literal + "'n";
}

// Returns 0 after reporting the error; callers treat 0 as not found.
int require_variable(Parser& ps, const CapturedName& n) {
    int v = find_variable(ps, n.text);
    if (v == 0) {
        const std::string similar = similar_variable(ps, n.text);
        error(ps, n.line, n.column,
              "Variable " + n.text + " was not found in " + data_set_label(ps) +
                  (similar.empty() ? "." : "; did you mean " + similar + "?"),
              kParseDataError);
    }
    return v;
}

// "x12" -> ("X", "12"); false when the name does not end in digits.
bool split_numbered(const std::string& name, std::string* prefix, std::string* digits) {
    size_t i = name.size();
    while (i > 0 && std::isdigit(uint8_t(name[i - 1]))) --i;
    // Fails for a name without trailing digits ("x") and for one that is all digits ("12").
    if (i == name.size() || i == 0) return false;
    *prefix = upper(name.substr(0, i));
    *digits = name.substr(i);
    return true;
}

// The variables of one list element, in data set order for ranges.
std::vector<int> resolve_element(Parser& ps, int form, const std::vector<CapturedName>& names) {
    std::vector<int> out;
    const DataSetView& d = ps.data;
    const int count = int(d.names.size());
    auto need = [&](size_t n) { return names.size() >= n; };
    switch (form) {
        case 1:   // a name
            if (need(1)) {
                if (int v = require_variable(ps, names[0])) out.push_back(v);
            }
            break;
        case 2: {   // numbered range x1-x5
            if (!need(2)) break;
            std::string p1, p2, d1, d2;
            const std::string range = names[0].text + "-" + names[1].text;
            // Prefixes are compared upper-cased, so X1-x5 is a valid range.
            if (!split_numbered(names[0].text, &p1, &d1) || !split_numbered(names[1].text, &p2, &d2) || p1 != p2) {
                error(ps, names[0].line, names[0].column,
                      "The range " + range + " is not a numbered range: both names must be the same prefix "
                      "followed by a number.", kParseSyntaxError);
                break;
            }
            // Nine digits at most keep std::stol within range on every platform.
            if (d1.size() > 9 || d2.size() > 9) {
                error(ps, names[0].line, names[0].column, "The numbers of the range " + range + " are too large.",
                      kParseSyntaxError);
                break;
            }
            const long from = std::stol(d1), to = std::stol(d2);
            if (from > to) {
                error(ps, names[0].line, names[0].column,
                      "In the range " + range + " the first number is greater than the second.", kParseSyntaxError);
                break;
            }
            // Caps the size of a range, so x1-x999999 is an error instead of a long loop.
            if (to - from > 100000) {
                error(ps, names[0].line, names[0].column, "The range " + range + " names too many variables.",
                      kParseSyntaxError);
                break;
            }
            // a leading zero fixes the width of the numbers: x01-x10
            const size_t width = d1.size() > 1 && d1[0] == '0' ? d1.size() : 0;
            // Keeps the prefix as written. With width, x01-x10 looks up x01 to x10, while x1-x10
            // (width 0) looks up x1 to x10.
            const std::string shown_prefix = names[0].text.substr(0, names[0].text.size() - d1.size());
            for (long k = from; k <= to; ++k) {
                std::string digits = std::to_string(k);
                if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
                int v = find_variable(ps, shown_prefix + digits);
                if (v == 0) {
                    error(ps, names[0].line, names[0].column,
                          "Variable " + shown_prefix + digits + " of the range " + range + " was not found in " +
                              data_set_label(ps) + ".",
                          kParseDataError);
                    // The first missing variable ends the range; variables found before it stay in
                    // out.
                    break;
                }
                out.push_back(v);
            }
            break;
        }
        case 3:   // a--b by position
        case 4:   // a-NUMERIC-b
        case 5: { // a-CHARACTER-b
            if (!need(2)) break;
            const int a = require_variable(ps, names[0]);
            const int b = require_variable(ps, names[1]);
            if (a == 0 || b == 0) break;
            // Positions come from DATA= order, so b before a is an error rather than a reversed
            // range.
            if (a > b) {
                error(ps, names[0].line, names[0].column,
                      "Variable " + names[1].text + " comes before " + names[0].text + " in " + data_set_label(ps) +
                          ", so the range selects no variables.",
                      kParseSyntaxError);
                break;
            }
            // Form 3 takes every variable between a and b, form 4 only numeric ones, and form 5
            // only character ones.
            for (int v = a; v <= b; ++v) {
                const bool numeric = d.numeric[size_t(v - 1)];
                if (form == 3 || (form == 4 && numeric) || (form == 5 && !numeric)) out.push_back(v);
            }
            break;
        }
        case 6: {   // prefix a:
            if (!need(1)) break;
            const std::string p = upper(names[0].text);
            for (int v = 1; v <= count; ++v)
                if (d.upper[size_t(v - 1)].compare(0, p.size(), p) == 0) out.push_back(v);
            if (out.empty())
                error(ps, names[0].line, names[0].column,
                      "No variable of " + data_set_label(ps) + " begins with " + names[0].text + ".", kParseDataError);
            break;
        }
        // These forms need no names: numeric variables, character variables, or all variables,
        // each in data set order.
        case 7:
        case 8:
        case 9:
            for (int v = 1; v <= count; ++v) {
                const bool numeric = d.numeric[size_t(v - 1)];
                if (form == 9 || (form == 7 && numeric) || (form == 8 && !numeric)) out.push_back(v);
            }
            break;
        default:
            trace(ps, kTraceSemantic, "SEM:   unknown list element form " + std::to_string(form) + "; ignored");
    }
    return out;
}

void list_element(Parser& ps, int form) {
    std::vector<CapturedName> names;
    // The swap empties ps.captures, so each element gets only the names captured since the
    // previous one.
    names.swap(ps.captures);
    ps.capture_pending = false;
    // Name lists (kind 9) store their names through case 25 instead.
    if (ps.list_slot < 0 || ps.list_kind == 9) return;
    for (const CapturedName& n : names)
        if (n.inserted) return;   // a name supplied by error repair: nothing to look up
    if (ps.data.handle == nullptr) {
        // no DATA= data set: the option setup reports that; nothing to look up
        trace(ps, kTraceSemantic, "SEM:   no DATA= data set; variables not looked up");
        return;
    }
    const std::vector<int> found = resolve_element(ps, form, names);
    for (int v : found) {
        ps.list_numbers.push_back(v);
        // Each variable gets the descending flag that is in force when its element ends.
        ps.list_flags.push_back(ps.by_descending ? kByDescending : 0);
    }
    if (ps.trace_bits & kTraceSemantic) {
        std::string s = "SEM:   list element form " + std::to_string(form) + ":";
        for (int v : found) s += " " + std::to_string(v);
        trace(ps, kTraceSemantic, s);
    }
}

void append_name(Parser& ps, const std::string& name) {
    KivSlot* s = slot(ps, ps.list_slot);
    if (s == nullptr) return;
    // Each entry is one length byte followed by at most 64 characters; longer names are cut to 64.
    const size_t length = std::min<size_t>(name.size(), 64);
    const size_t need = 1 + length;
    const size_t room = kNameBlockSize - offsetof(KivNameBlock, names);
    // A new block is chained when there is none yet or the entry does not fit. The first block's
    // address goes into the slot, and later ones hang from next.
    if (ps.name_tail == nullptr || ps.name_tail_used + need > room) {
        auto* block = static_cast<KivNameBlock*>(ps.env->allocate(kNameBlockSize));
        // If allocation fails, the name is not stored and the count is unchanged.
        if (block == nullptr) return;
        // last_index carries on across blocks: the first name is 0, the second 1, and so on.
        block->last_index = ps.name_tail ? ps.name_tail->last_index : -1;
        if (ps.name_tail == nullptr) s->address = block;
        else ps.name_tail->next = block;
        ps.name_tail = block;
        ps.name_tail_used = 0;
    }
    uint8_t* p = ps.name_tail->names + ps.name_tail_used;
    p[0] = uint8_t(length);
    std::memcpy(p + 1, name.data(), length);
    ps.name_tail_used += need;
    ps.name_tail->last_index += 1;
    s->present = 1;
    s->count += 1;
    trace(ps, kTraceSemantic, "SEM:   slot " + std::to_string(ps.list_slot) + " name " + name);
}

void open_data_set(Parser& ps) {
    KivSlot* s = slot(ps, ps.ds_slot);
    const int which = ps.ds_slot;
    // ds_slot is cleared before anything else, so a later end of specification does not reopen the
    // data set.
    ps.ds_slot = -1;
    // Nothing is opened for a name that error repair inserted, or for an empty name.
    if (s == nullptr || ps.ds_inserted || ps.ds_name.empty()) return;
    void* handle = ps.ds_options ? ps.env->open_data_set(ps.ds_name, ps.ds_kind == 118, ps.ds_line, ps.ds_column,
                                                         ps.ds_options_text, ps.ds_options_line,
                                                         ps.ds_options_column)
                                 : ps.env->open_data_set(ps.ds_name, ps.ds_kind == 118, ps.ds_line, ps.ds_column);
    trace(ps, kTraceSemantic,
          "SEM:   data set " + ps.ds_name + (handle ? " opened" : " not opened") + " for slot " + std::to_string(which));
    // On failure the slot is emptied. For DATA= the view is cleared too, so list elements skip
    // variable lookup.
    if (handle == nullptr) {
        set_status(ps, kParseDataError);
        s->present = 0;
        s->address = nullptr;
        if (which == kSlotData) load_data_set(ps, nullptr);
        return;
    }
    s->present = 1;
    s->address = handle;
    if (which == kSlotData) load_data_set(ps, handle);
}

// The offset in the statement's text of the character at (line, column).
size_t offset_in(const SourceStatement& st, int line, int column) {
    // Walks the text counting lines and columns the same way the scanner's advance does. A
    // position past the text gives the text's size.
    int l = st.line, c = st.column;
    size_t i = 0;
    while (i < st.text.size() && (l < line || (l == line && c < column))) {
        if (st.text[i] == '\n') {
            ++l;
            c = 1;
        } else {
            ++c;
        }
        ++i;
    }
    return i;
}

// "(" data set options ")": the options are read up to the matching ")",
// which is left for the parser; their text goes to the host with the data
// set's name, so that its messages point into it.
void consume_data_set_options(Parser& ps) {
    // Nothing is skipped when "(" was inserted by error repair or a lookahead token is already
    // held.
    if (ps.last_inserted || ps.have_lookahead) return;
    const Token* open = ps.last_token;
    int depth = 0;
    const int open_code = ps.grammar->punctuation('('), close_code = ps.grammar->punctuation(')');
    const size_t first = ps.next;
    // Stops at the last token (ENDJB) at the latest. Nested parentheses are counted, so the
    // matching ")" is left at ps.next.
    while (ps.next + 1 < ps.tokens.size()) {
        const Token& t = ps.tokens[ps.next];
        if (t.cls == close_code) {
            if (depth == 0) break;
            --depth;
        } else if (t.cls == open_code) {
            ++depth;
        }
        ++ps.next;
    }
    ps.ds_options = true;
    ps.ds_options_text.clear();
    ps.ds_options_line = open ? open->line : 0;
    // One past "(", the column of the options' first character.
    ps.ds_options_column = open ? open->column + 1 : 0;
    if (ps.statement != nullptr && open != nullptr) {
        const size_t from = offset_in(*ps.statement, open->line, open->column) + 1;
        const Token& end = ps.tokens[ps.next];
        // Ends at the matching ")" or at the position of the token where the scan stopped. When
        // the scan reached ENDJB without one, it ends at the end of the text.
        const size_t to = ps.next + 1 < ps.tokens.size() || end.cls == close_code
                              ? offset_in(*ps.statement, end.line, end.column)
                              : ps.statement->text.size();
        if (to > from) ps.ds_options_text = ps.statement->text.substr(from, to - from);
    } else if (first < ps.next) {
        for (size_t i = first; i < ps.next; ++i)
            ps.ds_options_text += (i > first ? " " : "") + ps.tokens[i].source;
    }
}

}  // namespace

void set_status(Parser& ps, int status) {
    // The first nonzero status wins; later ones are dropped.
    if (ps.status == 0) ps.status = status;
}

void trace(Parser& ps, int bit, const std::string& text) {
    if (ps.trace_bits & bit) ps.env->trace(text);
}

// Stores the list being built in its slot.
void flush_list(Parser& ps) {
    if (ps.list_slot < 0) return;
    KivSlot* s = slot(ps, ps.list_slot);
    if (s != nullptr && ps.list_kind != 9) {
        const bool by = ps.list_slot == kSlotBy;
        const size_t n = ps.list_numbers.size();
        s->present = 1;
        s->count = int32_t(n);
        // A list with no variables is still present, with count 0 and a null address.
        s->address = nullptr;
        if (n > 0) {
            auto* words = static_cast<int32_t*>(ps.env->allocate(sizeof(int32_t) * n * (by ? 2 : 1)));
            if (words != nullptr) {
                std::copy(ps.list_numbers.begin(), ps.list_numbers.end(), words);
                if (by) {
                    for (size_t i = 0; i < n; ++i)
                        words[n + i] = ps.list_flags[i] | (ps.by_notsorted ? kByNotsorted : 0);
                }
                s->address = words;
            }
        }
        if (ps.trace_bits & kTraceSemantic) {
            std::string t = "SEM:   slot " + std::to_string(ps.list_slot) + ": " + std::to_string(n) + " variable(s)";
            for (size_t i = 0; i < n; ++i) {
                t += " " + std::to_string(ps.list_numbers[i]);
                if (by && (ps.list_flags[i] & kByDescending)) t += "(descending)";
            }
            if (by && ps.by_notsorted) t += " notsorted";
            trace(ps, kTraceSemantic, t);
        }
    }
    // All list state is reset, kind 9 included, so the next list starts empty.
    ps.list_slot = -1;
    ps.list_kind = 0;
    ps.list_numbers.clear();
    ps.list_flags.clear();
    ps.by_descending = false;
    ps.by_notsorted = false;
    ps.name_tail = nullptr;
    ps.name_tail_used = 0;
}

// Called for every terminal the parser reads (tok null for one that error
// repair inserted): captures names and fills a pending text value.
void take_token(Parser& ps, int code, const Token* tok) {
    ps.last_code = code;
    ps.last_token = tok;
    // A null tok means error repair inserted the terminal. Later actions test last_inserted so
    // they do not use its missing token.
    ps.last_inserted = tok == nullptr;
    // One pending capture takes only the next name or name literal.
    if (ps.capture_pending && (code == NAMEX || code == VLITERAL)) {
        CapturedName c;
        c.inserted = tok == nullptr;
        if (tok != nullptr) {
            c.text = tok->text;
            c.line = tok->line;
            c.column = tok->column;
        }
        ps.captures.push_back(c);
        ps.capture_pending = false;
    }
    // Only a quoted string fills a text slot. value_slot is cleared whether or not it is stored.
    if (ps.value_slot >= 0 && ps.value_kind == 5 && code == QS) {
        KivSlot* s = slot(ps, ps.value_slot);
        ps.value_slot = -1;
        if (s == nullptr || tok == nullptr) return;
        std::string text = tok->text;
        // A value_max of 0 or less means no limit; otherwise the string is cut to value_max
        // characters with a warning.
        if (ps.value_max > 0 && text.size() > size_t(ps.value_max)) {
            ps.env->message('W', tok->line, tok->column,
                            "The quoted string is longer than " + std::to_string(ps.value_max) +
                                " characters; only the first " + std::to_string(ps.value_max) + " are used.");
            text.resize(size_t(ps.value_max));
        }
        auto* copy = static_cast<char*>(ps.env->allocate(text.size() + 1));
        if (copy == nullptr) return;
        std::memcpy(copy, text.data(), text.size());
        s->present = 1;
        s->count = int32_t(text.size());
        s->address = copy;
        trace(ps, kTraceSemantic, "SEM:   slot text \"" + text + "\"");
    }
}

// Returns 1 for an unknown action type, 0 otherwise.
int semantic_routine(void* parser, int action) {
    Parser& ps = *static_cast<Parser*>(parser);
    const Grammar& g = *ps.grammar;
    const int type = g.action_type(action);
    const std::vector<int> args = g.action_args(action);
    trace(ps, kTraceSemantic,
          "SEM: action " + std::to_string(action) + " type " + std::to_string(type) +
              (args.empty() ? std::string() : " " + args_text(args)));
    switch (type) {
        case 1:   // open the procedure statement
            break;
        case 2:   // open a sub-statement
        case 4:   // close the procedure statement
            flush_list(ps);
            ps.captures.clear();
            ps.capture_pending = false;
            break;
        case 3:   // the procedure statement declares its option bits
            if (arg(args, 0) > 64) trace(ps, kTraceSemantic, "SEM:   more than 64 option bits; 64 are kept");
            break;
        case 5: {   // set option bit n
            const int n = arg(args, 0, -1);
            if (n < 0 || n > g.highest_bit()) {
                trace(ps, kTraceSemantic, "SEM:   option bit " + std::to_string(n) + " does not exist; ignored");
                break;
            }
            // Bit 0 is the high bit of byte 0. For example, n = 10 sets 0x20 in bits[1].
            ps.result->bits[n / 8] |= uint8_t(0x80u >> (n % 8));
            break;
        }
        case 6:   // the next value fills a slot
            // Text values (kind 5) are stored by take_token and numbers by case 20; either one
            // clears value_slot.
            ps.value_slot = arg(args, 0, -1);
            ps.value_kind = arg(args, 1);
            ps.value_max = arg(args, 2);
            break;
        case 20: {   // store the number just read
            const int which = ps.value_slot;
            ps.value_slot = -1;
            KivSlot* s = slot(ps, which);
            // Only a real number, date, time or date-time token is stored. An inserted or other
            // token leaves the slot as it was.
            if (s == nullptr || ps.last_inserted || ps.last_token == nullptr) break;
            const int code = ps.last_code;
            if (code != INT && code != NBR && code != DATE && code != TIME && code != DATETIME) break;
            s->present = 1;
            s->number = ps.last_token->value;
            trace(ps, kTraceSemantic, "SEM:   slot " + std::to_string(which) + " = " + ps.last_token->source);
            break;
        }
        case 8: {   // a list fills a slot
            // The previous list is stored before the new one starts. The new slot is marked
            // present with count 0, so an empty list still shows up.
            flush_list(ps);
            ps.captures.clear();
            ps.capture_pending = false;
            KivSlot* s = slot(ps, arg(args, 0, -1));
            if (s == nullptr) break;
            s->present = 1;
            s->count = 0;
            s->address = nullptr;
            ps.list_slot = arg(args, 0);
            ps.list_kind = arg(args, 1);
            break;
        }
        case 33: {   // an enumerated value
            KivSlot* s = slot(ps, arg(args, 0, -1));
            if (s == nullptr) break;
            s->present = 1;
            s->number = arg(args, 1);
            break;
        }
        case 10:   // one element of a variable list
            list_element(ps, arg(args, 0));
            break;
        case 29:   // BY list
            // 1 and 2 switch descending off and on for the elements that follow, 3 marks the list
            // NOTSORTED, and 0 ends it.
            switch (arg(args, 0)) {
                case 1: ps.by_descending = false; break;
                case 2: ps.by_descending = true; break;
                case 3: ps.by_notsorted = true; break;
                case 0: flush_list(ps); break;
            }
            break;
        case 34:   // capture the name that follows
            // Argument 1 starts a new group of names; otherwise the name is added to those
            // captured already.
            if (arg(args, 0) == 1) ps.captures.clear();
            ps.capture_pending = true;
            break;
        case 25:   // end of a REFERENCE name
            if (!ps.captures.empty() && !ps.captures.back().inserted && ps.list_kind == 9)
                append_name(ps, ps.captures.back().text);
            ps.captures.clear();
            ps.capture_pending = false;
            break;
        case 17:   // a data set option fills a slot
            ps.ds_slot = arg(args, 0, -1);
            // Records that the statement named a data set for this slot, so case 18 will not
            // substitute the default even if opening failed.
            if (ps.ds_slot >= 0 && ps.ds_slot < kKivSlots) ps.ds_given |= uint64_t(1) << ps.ds_slot;
            break;
        case 18: {   // default data set for an empty slot
            const int which = arg(args, 0, -1);
            KivSlot* s = slot(ps, which);
            if (s == nullptr) break;
            const bool given = which < kKivSlots && (ps.ds_given >> which & 1) != 0;
            // The default is taken only for a slot left empty and not named. For DATA=, the view
            // is loaded in either branch, but only once.
            if (!s->present && !given) {
                void* handle = ps.env->default_data_set();
                trace(ps, kTraceSemantic, std::string("SEM:   default data set: ") + (handle ? "found" : "none"));
                if (handle != nullptr) {
                    s->present = 1;
                    s->address = handle;
                }
                if (which == kSlotData) load_data_set(ps, handle);
            } else if (which == kSlotData && !ps.data_resolved) {
                load_data_set(ps, s->address);
            }
            break;
        }
        case 30:   // a data set specification begins
            // Resets the specification, so an inserted or missing name from an earlier one cannot
            // carry over.
            ps.ds_kind = 0;
            ps.ds_name.clear();
            ps.ds_inserted = false;
            ps.ds_options = false;
            break;
        case 11:
            if (args.empty()) {   // end of the data set specification
                open_data_set(ps);
            } else {              // how the name was written
                ps.ds_kind = args[0];
                if (ps.last_inserted || ps.last_token == nullptr) {
                    ps.ds_inserted = true;
                    break;
                }
                ps.ds_name = ps.last_token->text;
                // A name that ends in a period is scanned as FMT, for example "x."; the period is
                // dropped to get the data set name.
                if (ps.last_code == FMT && !ps.ds_name.empty() && ps.ds_name.back() == '.') ps.ds_name.pop_back();
                ps.ds_line = ps.last_token->line;
                ps.ds_column = ps.last_token->column;
            }
            break;
        case 36:   // data set options
            consume_data_set_options(ps);
            break;
        case 0:
        default:
            trace(ps, kTraceSemantic, "SEM:   unknown action type; ignored");
            return 1;
    }
    return 0;
}

}  // namespace kiv::parser
