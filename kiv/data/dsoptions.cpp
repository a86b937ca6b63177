// Data set options: parsing the text, the WHERE= expression, and making the
// data set the options describe.
#include "kiv/data/dsoptions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include <unistd.h>


#include "abi/missing.h"
#include "kiv/data/option_rows.h"
#include "kiv/data/schema.h"
#include "kiv/data/values.h"
#include "kiv/text.h"

namespace kiv::data {

// ---------------------------------------------------------------------------
// The WHERE= expression: a small tree, parsed with names, then bound to a
// data set's variable numbers once; evaluating a row allocates nothing.

struct WhereNode {
    // Which fields a node uses depends on kind: Or and And use a and b, Not uses only a, Compare
    // uses left, rel and right, In uses left, list and negate, and IsMissing uses left and negate.
    enum Kind { Or, And, Not, Compare, In, IsMissing } kind = Compare;
    enum Rel { Eq, Ne, Lt, Le, Gt, Ge } rel = Eq;
    struct Operand {
        enum Type { Variable, Number, Text } type = Number;
        std::string name;     // Variable: as written
        double number = 0;    // Number (missing values as coded NaNs)
        std::string text;     // Text, without trailing blanks
        // Where the operand's lexeme began, so that binding errors such as an unknown variable or
        // mismatched types can point at it.
        int line = 0, column = 0;
    };
    Operand left, right;
    std::vector<Operand> list;   // In
    bool negate = false;         // NOT IN, IS NOT MISSING
    // Children of Or, And and Not; b stays null for Not.
    std::shared_ptr<WhereNode> a, b;
};

namespace {

// A Number lexeme keeps its text as written beside its value, so messages (AGES= among them) can
// quote it as the user typed it.
struct Lexeme {
    enum Type { Name, Number, Text, Punct, End } type = End;
    std::string text;   // Name: as written; Text: decoded; Punct: the operator
    double number = 0;
    int line = 0, column = 0;
};

// Splits the option text into lexemes, numbering lines and columns from line0 and column0 so
// messages point into the enclosing source. The result always ends with one End lexeme carrying
// the final position, and a malformed token throws OptionError at its start.
std::vector<Lexeme> lex(const std::string& text, int line0, int column0) {
    std::vector<Lexeme> out;
    int line = line0, column = column0;
    size_t i = 0;
    // Moves i forward by up to n characters, keeping line and column in step: a newline starts the
    // next line at column 1, any other character moves one column.
    auto advance = [&](size_t n) {
        for (size_t k = 0; k < n && i < text.size(); ++k, ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    };
    while (true) {
        while (i < text.size() && std::isspace(uint8_t(text[i]))) advance(1);
        // The lexeme records its position before its characters are consumed, so it points at its
        // first character.
        Lexeme l;
        l.line = line;
        l.column = column;
        if (i >= text.size()) {
            out.push_back(l);
            return out;
        }
        const char c = text[i];
        const char d = i + 1 < text.size() ? text[i + 1] : '\0';
        // Names are a letter or underscore followed by letters, digits or underscores; keywords
        // such as AND or IN are not set apart here but told apart by the parser.
        if (std::isalpha(uint8_t(c)) || c == '_') {
            size_t j = i;
            while (j < text.size() && (std::isalnum(uint8_t(text[j])) || text[j] == '_')) ++j;
            l.type = Lexeme::Name;
            l.text = text.substr(i, j - i);
            advance(j - i);
        } else if (std::isdigit(uint8_t(c)) || (c == '.' && std::isdigit(uint8_t(d))) ||
                   ((c == '-' || c == '+') && (std::isdigit(uint8_t(d)) || d == '.'))) {
            // A number starts with a digit, a dot before a digit, or a sign before a digit or dot,
            // so "-2" and ".5" are numbers while a lone "-" is rejected below as an unexpected
            // character. The scan takes digits and dots, plus an exponent only when digits follow
            // it: "1.5e-3" is one word, but in "2e" the e is left to start a name.
            size_t j = i + 1;
            while (j < text.size() && (std::isdigit(uint8_t(text[j])) || text[j] == '.')) ++j;
            if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
                size_t k = j + 1;
                if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
                if (k < text.size() && std::isdigit(uint8_t(text[k]))) {
                    j = k;
                    while (j < text.size() && std::isdigit(uint8_t(text[j]))) ++j;
                }
            }
            // The scan is loose, so the whole word is checked: any word parse_number does not
            // classify as NumberKind::Number throws at the word's start.
            const std::string word = text.substr(i, j - i);
            double v = 0;
            if (parse_number(word, v) != NumberKind::Number)
                throw OptionError(line, column, "\"" + word + "\" is not a number.");
            l.type = Lexeme::Number;
            l.text = word;
            l.number = v;
            advance(j - i);
        } else if (c == '.') {  // a missing value: ".", "._", ".A" ... ".Z"
            // ".", "._" and a dot plus a letter are one or two characters long; a further letter,
            // digit or underscore, as in ".AB", is an error rather than a missing value followed
            // by a name. The lexeme carries the coded missing number and its text.
            size_t n = (d == '_' || std::isalpha(uint8_t(d))) ? 2 : 1;
            if (n == 2 && i + 2 < text.size() && (std::isalnum(uint8_t(text[i + 2])) || text[i + 2] == '_'))
                throw OptionError(line, column, "\"" + text.substr(i, 3) + "...\" is not a missing value (., ._, .A to .Z).");
            l.type = Lexeme::Number;
            l.text = text.substr(i, n);
            l.number = missing_value(missing_text_code(l.text));
            advance(n);
        } else if (c == '\'' || c == '"') {
            // A quote of the same kind written twice stands for one quote, so 'O''Brien' reads as
            // O'Brien; the other kind of quote needs no doubling inside.
            std::string value;
            size_t j = i + 1;
            bool closed = false;
            while (j < text.size()) {
                if (text[j] == c) {
                    if (j + 1 < text.size() && text[j + 1] == c) {
                        value += c;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                value += text[j++];
            }
            // Running off the end without a closing quote reports the position of the opening
            // quote, since line and column have not been advanced yet.
            if (!closed) throw OptionError(line, column, "The quoted string that begins here is not closed.");
            l.type = Lexeme::Text;
            // Trailing blanks are dropped so a literal compares equal to a field whatever blank
            // padding either carries; the evaluator strips fields the same way.
            l.text = std::string(strip_trailing(value));
            advance(j - i);
        } else {
            // Two-character operators are tried first so "<=" is not read as "<" followed by "=".
            static const char* const two[] = {"^=", "~=", "<=", ">=", "!=", "<>"};
            l.type = Lexeme::Punct;
            for (const char* t : two)
                if (c == t[0] && d == t[1]) l.text = t;
            if (l.text.empty()) {
                // Any other single character must be one of the listed operators or separators;
                // "!" alone, "-" alone and the like are errors.
                if (std::string_view("=<>()&|,").find(c) == std::string_view::npos)
                    throw OptionError(line, column, std::string("The character ") + c + " is not expected here.");
                l.text = std::string(1, c);
            }
            // Moves past one or two characters, the length of the operator just found.
            advance(l.text.size());
        }
        out.push_back(std::move(l));
    }
}

// Recursive descent over the lexemes. The option list is a sequence of NAME= entries; in WHERE=
// the grammar binds OR loosest, then AND, then NOT and parentheses, then a single comparison, IN
// or IS MISSING.
class OptionParser {
public:
    OptionParser(std::vector<Lexeme> lx) : lx_(std::move(lx)) {}

    // Options may come in any order and their names in any case. A repeated WHERE= replaces the
    // earlier expression, while repeated RENAME=, KEEP=, DROP= or AGES= add to the lists already
    // read.
    DataSetOptions parse() {
        DataSetOptions o;
        while (peek().type != Lexeme::End) {
            const Lexeme name = take();
            // Each option must be a name directly followed by "="; anything else is reported with
            // the list of known options.
            if (name.type != Lexeme::Name || !is_punct(peek(), "="))
                fail(name, "A data set option (" + std::string(kKnownDataSetOptions) + ") is expected here, not " +
                               shown(name) + ".");
            take();
            const std::string key = upper(name.text);
            if (key == "WHERE") {
                expect("(", "WHERE= needs its expression in parentheses, as in where=(year > 2000)");
                o.where = or_expr();
                o.has_where = true;
                expect(")", "A ) closing WHERE=( is expected here");
            } else if (key == "RENAME") {
                expect("(", "RENAME= needs its pairs in parentheses, as in rename=(old=new)");
                // Pairs are read until ")"; at the end of the text variable_name fails on the End
                // lexeme, so an unclosed list still ends in an error. An empty rename=() is
                // accepted.
                while (!is_punct(peek(), ")")) {
                    DataSetOptions::Name from = variable_name("RENAME=");
                    expect("=", "RENAME= pairs are written old=new");
                    DataSetOptions::Name to = variable_name("RENAME=");
                    o.rename.emplace_back(std::move(from), std::move(to));
                }
                take();
            } else if (key == "KEEP" || key == "DROP") {
                auto& list = key == "KEEP" ? o.keep : o.drop;
                (key == "KEEP" ? o.has_keep : o.has_drop) = true;
                const bool paren = is_punct(peek(), "(");
                if (paren) take();
                // Without parentheses the list runs while the next lexeme is a name not followed
                // by "=", so in "keep=a b drop=c" KEEP takes a and b and stops before drop.
                while (paren ? !is_punct(peek(), ")") : (peek().type == Lexeme::Name && !is_punct(peek(1), "=")))
                    list.push_back(variable_name(key + "="));
                if (paren) take();
                // With or without parentheses the list must name at least one variable, so keep=()
                // is an error.
                if (list.empty()) fail(peek(), key + "= needs a list of variables.");
            } else if (key == "AGES") {
                const bool paren = is_punct(peek(), "(");
                if (paren) take();
                o.has_ages = true;
                // Bounds are number lexemes, so a missing value such as "." is taken as one too;
                // each keeps its text and position for later messages.
                while (peek().type == Lexeme::Number) {
                    const Lexeme n = take();
                    o.ages.push_back({n.number, {n.text, n.line, n.column}});
                }
                if (paren) expect(")", "AGES= takes the first years of age of the bands, as in ages=(0 1 5 15)");
                if (o.ages.empty()) fail(peek(), "AGES= needs the first years of age of the bands, as in ages=(0 1 5 15).");
            } else {
                fail(name, "The data set option " + key + "= is not known. The known options are " +
                               kKnownDataSetOptions + ".");
            }
        }
        return o;
    }

private:
    std::vector<Lexeme> lx_;
    size_t at_ = 0;
    // Deepest allowed nesting of not_expr calls, counting each NOT and each opening parenthesis.
    static constexpr int kMaxDepth = 200;
    int depth_ = 0;

    // Indexes past the end clamp to the last lexeme, which lex always makes End, so lookahead
    // never leaves the vector.
    const Lexeme& peek(size_t k = 0) const { return lx_[std::min(at_ + k, lx_.size() - 1)]; }
    Lexeme take() {
        Lexeme l = peek();
        // take stays on the End lexeme once it is reached, so reading past the input keeps
        // yielding End, which the callers reject through operand, variable_name or expect.
        if (at_ + 1 < lx_.size()) ++at_;
        return l;
    }
    static bool is_punct(const Lexeme& l, std::string_view p) { return l.type == Lexeme::Punct && l.text == p; }
    // Keywords are recognised only as names and in any case: "and", "And" and "AND" are the same
    // word.
    static bool is_word(const Lexeme& l, std::string_view w) { return l.type == Lexeme::Name && upper(l.text) == w; }
    // Shows a lexeme in messages: names, numbers and operators in double quotes, texts in single
    // quotes as decoded, so doubled quotes appear once.
    static std::string shown(const Lexeme& l) {
        if (l.type == Lexeme::End) return "the end of the options";
        if (l.type == Lexeme::Text) return "'" + l.text + "'";
        return "\"" + l.text + "\"";
    }
    [[noreturn]] static void fail(const Lexeme& at, const std::string& what) {
        throw OptionError(at.line, at.column, what);
    }
    void expect(std::string_view p, const std::string& what) {
        // The message ends with what was found, for example "A ) is expected here (found the end
        // of the options)."
        if (!is_punct(peek(), p)) fail(peek(), what + " (found " + shown(peek()) + ").");
        take();
    }
    DataSetOptions::Name variable_name(const std::string& option) {
        const Lexeme l = take();
        if (l.type != Lexeme::Name) fail(l, option + " expects a variable name here, not " + shown(l) + ".");
        return {l.text, l.line, l.column};
    }

    // Builds a left-leaning chain: "a or b or c" becomes Or(Or(a, b), c), evaluated left to right.
    std::shared_ptr<WhereNode> or_expr() {
        auto left = and_expr();
        while (is_word(peek(), "OR") || is_punct(peek(), "|")) {
            take();
            auto n = std::make_shared<WhereNode>();
            n->kind = WhereNode::Or;
            n->a = left;
            n->b = and_expr();
            left = n;
        }
        return left;
    }
    std::shared_ptr<WhereNode> and_expr() {
        auto left = not_expr();
        // AND is parsed below OR, so "a or b and c" groups as a or (b and c).
        while (is_word(peek(), "AND") || is_punct(peek(), "&")) {
            take();
            auto n = std::make_shared<WhereNode>();
            n->kind = WhereNode::And;
            n->a = left;
            n->b = not_expr();
            left = n;
        }
        return left;
    }
    std::shared_ptr<WhereNode> not_expr() {
        // Nesting is bounded, so that no expression can exhaust the stack.
        if (++depth_ > kMaxDepth) fail(peek(), "The WHERE= expression is nested too deeply.");
        // The guard restores depth_ on every exit from this call, a normal return or a thrown
        // error, so the count tracks only the current chain of nesting.
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        // NOT applies to the next NOT, parenthesised group or comparison, so "not a = 1 and b = 2"
        // negates only the first comparison.
        if (is_word(peek(), "NOT")) {
            take();
            auto n = std::make_shared<WhereNode>();
            n->kind = WhereNode::Not;
            n->a = not_expr();
            return n;
        }
        // Parentheses leave no node of their own; the inner expression is returned as it is.
        if (is_punct(peek(), "(")) {
            take();
            auto inner = or_expr();
            expect(")", "A ) is expected here");
            return inner;
        }
        return comparison();
    }
    WhereNode::Operand operand() {
        const Lexeme l = take();
        WhereNode::Operand o;
        o.line = l.line;
        o.column = l.column;
        // A keyword cannot be a variable, so a name such as AND or MISSING in an operand's place
        // is an error rather than a variable reference.
        if (l.type == Lexeme::Name && !is_keyword(l)) {
            o.type = WhereNode::Operand::Variable;
            o.name = l.text;
        } else if (l.type == Lexeme::Number) {
            o.type = WhereNode::Operand::Number;
            o.number = l.number;
        } else if (l.type == Lexeme::Text) {
            o.type = WhereNode::Operand::Text;
            o.text = l.text;
        } else {
            fail(l, "A variable, a number or a quoted string is expected here, not " + shown(l) + ".");
        }
        return o;
    }
    static bool is_keyword(const Lexeme& l) {
        // NULL is listed because IS NULL is accepted as a spelling of IS MISSING.
        static const std::set<std::string> words = {"AND", "OR", "NOT", "IN", "IS", "EQ", "NE",
                                                    "LT",  "LE", "GT",  "GE", "MISSING", "NULL"};
        return words.count(upper(l.text)) > 0;
    }
    std::shared_ptr<WhereNode> comparison() {
        auto n = std::make_shared<WhereNode>();
        n->left = operand();
        const Lexeme op = peek();
        // Names are upper-cased so word operators match in any case; punctuation is looked up as
        // written.
        const std::string w = op.type == Lexeme::Name ? upper(op.text) : op.text;
        static const std::map<std::string, WhereNode::Rel> rels = {
            {"=", WhereNode::Eq},  {"EQ", WhereNode::Eq}, {"^=", WhereNode::Ne}, {"~=", WhereNode::Ne},
            {"!=", WhereNode::Ne}, {"<>", WhereNode::Ne}, {"NE", WhereNode::Ne}, {"<", WhereNode::Lt},
            {"LT", WhereNode::Lt}, {"<=", WhereNode::Le}, {"LE", WhereNode::Le}, {">", WhereNode::Gt},
            {"GT", WhereNode::Gt}, {">=", WhereNode::Ge}, {"GE", WhereNode::Ge}};
        // Only punctuation and names can be relations; a quoted '=' is a string and falls through
        // to the checks below.
        if (op.type != Lexeme::Text && op.type != Lexeme::Number && rels.count(w)) {
            take();
            n->kind = WhereNode::Compare;
            n->rel = rels.at(w);
            n->right = operand();
            return n;
        }
        // IS MISSING and IS NULL need no right operand; the NOT form only sets negate.
        if (w == "IS") {
            take();
            if (is_word(peek(), "NOT")) {
                take();
                n->negate = true;
            }
            if (!is_word(peek(), "MISSING") && !is_word(peek(), "NULL"))
                fail(peek(), "IS MISSING or IS NOT MISSING is expected here (found " + shown(peek()) + ").");
            take();
            n->kind = WhereNode::IsMissing;
            return n;
        }
        // NOT after an operand is read here only when IN follows, so "x not in (1, 2)" sets
        // negate; a NOT followed by anything else falls through to the error below.
        if (w == "NOT" && is_word(peek(1), "IN")) {
            take();
            n->negate = true;
        }
        if (is_word(peek(), "IN")) {
            take();
            expect("(", "IN needs a list in parentheses, as in region in ('North', 'South')");
            // Items may be separated by commas or just by spaces, and an empty list () is
            // accepted; an In node with no items matches no row, or every row when negated.
            while (!is_punct(peek(), ")")) {
                n->list.push_back(operand());
                if (n->list.back().type == WhereNode::Operand::Variable)
                    fail(lx_[at_ - 1], "The list of IN holds numbers or quoted strings, not variables.");
                if (is_punct(peek(), ",")) take();
            }
            take();
            n->kind = WhereNode::In;
            return n;
        }
        // fail never returns, so the function needs no return after it.
        fail(op, "A comparison (= ^= ~= ne < <= > >= eq lt le gt ge), IN or IS MISSING is expected here, not " +
                     shown(op) + ".");
    }
};

// A WHERE= expression bound to a data set: variable numbers and types.
class BoundWhere {
public:
    // vars_ is filled before bind runs. Binding resolves each variable name in ds once, checks
    // that the sides of every comparison and IN have the same type, and throws OptionError on the
    // first problem, so mismatches surface before any row is read.
    BoundWhere(const WhereNode& root, const DataSet& ds) : vars_(variables(ds)) { root_ = bind(root, ds); }
    // Whether the record (of the data set's variables, in order) is kept.
    bool operator()(const RowSource& r) const { return eval(nodes_[size_t(root_)], r); }

private:
    // One bound side of a test: a 1-based variable number to read from the row, or a constant
    // whose number or text is used as is.
    struct Value {
        int variable = 0;  // 0: a constant
        bool numeric = true;
        double number = 0;
        std::string text;
    };
    // A WhereNode flattened into nodes_, with children referred to by index instead of pointer.
    struct Node {
        WhereNode::Kind kind = WhereNode::Compare;
        WhereNode::Rel rel = WhereNode::Eq;
        bool negate = false;
        int a = -1, b = -1;
        Value left, right;
        std::vector<Value> list;
    };
    // Children are pushed before their parent, so the root is the last node pushed and root_ holds
    // its index.
    std::vector<Node> nodes_;
    int root_ = 0;
    // Variable v of the data set sits at index v - 1, matching the 0-based fields of a row.
    std::vector<Variable> vars_;   // the data set's, for numbers and messages

    static std::vector<Variable> variables(const DataSet& ds) {
        std::vector<Variable> out;
        for (int v = 1; v <= ds.variable_count(); ++v) out.push_back(ds.variable(v));
        return out;
    }

    static Value bind_operand(const WhereNode::Operand& o, const DataSet& ds) {
        Value v;
        if (o.type == WhereNode::Operand::Variable) {
            v.variable = ds.find(o.name);
            if (v.variable == 0)
                throw OptionError(o.line, o.column, "WHERE=: variable " + o.name + " is not in data set " + ds.name() + ".");
            // A variable's type comes from the data set; a constant is numeric only when it was a
            // number lexeme, so missing values such as ".A" count as numeric.
            v.numeric = ds.variable(v.variable).type == VarType::Numeric;
        } else {
            v.numeric = o.type == WhereNode::Operand::Number;
            v.number = o.number;
            v.text = o.text;
        }
        return v;
    }
    // Passes when both sides are numeric or both character; otherwise the error names each side,
    // as in "WHERE= compares numeric variable age with a quoted string.", and points at the
    // right-hand operand or list item.
    static void same_type(const Value& l, const Value& r, const WhereNode::Operand& at, const DataSet& ds) {
        if (l.numeric == r.numeric) return;
        auto what = [&](const Value& v) {
            return v.variable ? std::string(v.numeric ? "numeric" : "character") + " variable " +
                                    ds.variable(v.variable).name
                              : std::string(v.numeric ? "a number" : "a quoted string");
        };
        throw OptionError(at.line, at.column, "WHERE= compares " + what(l) + " with " + what(r) + ".");
    }
    // Binds bottom-up and returns the node's index. Logical nodes bind their children; IsMissing
    // binds only left, Compare binds both sides, and In binds left and then checks each list item
    // against it.
    int bind(const WhereNode& w, const DataSet& ds) {
        Node n;
        n.kind = w.kind;
        n.rel = w.rel;
        n.negate = w.negate;
        if (w.kind == WhereNode::Or || w.kind == WhereNode::And || w.kind == WhereNode::Not) {
            n.a = bind(*w.a, ds);
            if (w.b) n.b = bind(*w.b, ds);
        } else {
            n.left = bind_operand(w.left, ds);
            if (w.kind == WhereNode::Compare) {
                n.right = bind_operand(w.right, ds);
                same_type(n.left, n.right, w.right, ds);
            }
            for (const auto& o : w.list) {
                n.list.push_back(bind_operand(o, ds));
                same_type(n.left, n.list.back(), o, ds);
            }
        }
        nodes_.push_back(std::move(n));
        return int(nodes_.size() - 1);
    }
    // A constant gives its value straight away. A field goes through parse_simple_number first and
    // falls back to numeric_field, given the variable for context, only when that quick parse
    // fails.
    double number(const Value& v, const RowSource& r) const {
        if (!v.variable) return v.number;
        const size_t column = size_t(v.variable - 1);
        const std::string_view f = r[column];
        double x;
        if (parse_simple_number(f, x)) return x;
        return numeric_field(r, column, f, vars_[column]);
    }
    // Character fields are compared without trailing blanks, matching how quoted literals were
    // stored, so a field "North   " equals 'North'.
    static std::string_view text(const Value& v, const RowSource& r) {
        return v.variable ? strip_trailing(r[size_t(v.variable - 1)]) : std::string_view(v.text);
    }
    // Both sides share a type after binding, so the left side decides whether to compare numbers
    // or text. Text uses std::string_view::compare, reduced to -1, 0 or 1.
    int compare(const Value& l, const Value& r, const RowSource& row) const {
        if (l.numeric) return compare_numbers(number(l, row), number(r, row));
        const int c = text(l, row).compare(text(r, row));
        return (c > 0) - (c < 0);
    }
    // Or and And short-circuit, so the right side is not read when the left decides. IsMissing and
    // In apply negate by comparing with it: found != negate is true for a match without NOT or a
    // miss with NOT.
    bool eval(const Node& n, const RowSource& r) const {
        switch (n.kind) {
            case WhereNode::Or: return eval(nodes_[size_t(n.a)], r) || eval(nodes_[size_t(n.b)], r);
            case WhereNode::And: return eval(nodes_[size_t(n.a)], r) && eval(nodes_[size_t(n.b)], r);
            case WhereNode::Not: return !eval(nodes_[size_t(n.a)], r);
            case WhereNode::IsMissing: {
                // A character value counts as missing when it is empty after trailing blanks are
                // stripped, so an all-blank field is missing.
                const bool m = n.left.numeric ? is_missing(number(n.left, r)) : text(n.left, r).empty();
                return m != n.negate;
            }
            case WhereNode::In: {
                bool found = false;
                for (const Value& v : n.list)
                    if (compare(n.left, v, r) == 0) {
                        found = true;
                        break;
                    }
                return found != n.negate;
            }
            case WhereNode::Compare: {
                const int c = compare(n.left, n.right, r);
                switch (n.rel) {
                    case WhereNode::Eq: return c == 0;
                    case WhereNode::Ne: return c != 0;
                    case WhereNode::Lt: return c < 0;
                    case WhereNode::Le: return c <= 0;
                    case WhereNode::Gt: return c > 0;
                    case WhereNode::Ge: return c >= 0;
                }
            }
        }
        return false;
    }
};

// Formats a number for band labels and table fields: missing gives an empty string, others use
// %.17g, enough digits to read back the same double, so 5 prints as "5" and 0.1 as
// "0.10000000000000001".
std::string number_text(double v) {
    if (is_missing(v)) return "";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The error_code overload makes an unreadable path report false instead of throwing.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

bool options_source_line(const std::string&, std::string&, long&) { return false; }

std::string options_file_path() { return std::string(); }

namespace {

// where_sql, node by node: nullopt when a node cannot be said exactly.
class SqlWhere {
public:
    // Holds a reference to the columns, which must outlive this object; where_sql uses it only
    // within the call.
    explicit SqlWhere(const SqlColumns& c) : c_(c) {}

    // Translates a tree to SQL text with every compound in parentheses; when any part cannot be
    // said exactly the whole result is nullopt, so no partial condition is returned.
    std::optional<std::string> node(const WhereNode& w) const {
        switch (w.kind) {
            case WhereNode::Or:
            case WhereNode::And: {
                auto a = node(*w.a), b = node(*w.b);
                if (!a || !b) return std::nullopt;
                return "(" + *a + (w.kind == WhereNode::Or ? " OR " : " AND ") + *b + ")";
            }
            case WhereNode::Not: {
                auto a = node(*w.a);
                if (!a) return std::nullopt;
                return "(NOT " + *a + ")";
            }
            case WhereNode::IsMissing: {
                auto v = operand(w.left);
                if (!v) return std::nullopt;
                // Numeric missing maps to NULL; a character value is tested against the empty
                // string, the text counterpart of missing in the evaluator.
                const std::string test = v->numeric ? "(" + v->sql + " IS NULL)" : "(" + v->sql + " = '')";
                return w.negate ? "(NOT " + test + ")" : test;
            }
            case WhereNode::In: {
                std::string any;
                for (const WhereNode::Operand& item : w.list) {
                    // Each item becomes an equality built by compare, joined by OR; an empty list
                    // becomes FALSE, and NOT IN wraps the whole disjunction in NOT.
                    auto t = compare(w.left, WhereNode::Eq, item);
                    if (!t) return std::nullopt;
                    any += (any.empty() ? "" : " OR ") + *t;
                }
                if (any.empty()) any = "FALSE";
                return w.negate ? "(NOT (" + any + "))" : "(" + any + ")";
            }
            case WhereNode::Compare:
                return compare(w.left, w.rel, w.right);
        }
        return std::nullopt;
    }

private:
    struct Sql {
        std::string sql;
        bool numeric = true;
    };
    const SqlColumns& c_;

    std::optional<Sql> operand(const WhereNode::Operand& o) const {
        if (o.type == WhereNode::Operand::Variable) {
            // An unknown column makes the operand, and so the whole expression, untranslatable.
            const int n = c_.find(o.name);
            if (n == 0) return std::nullopt;
            const bool numeric = c_.numeric(n);
            return Sql{numeric ? c_.number_sql(n) : c_.text_sql(n), numeric};
        }
        if (o.type == WhereNode::Operand::Text) {
            // Single quotes are doubled for SQL, and COLLATE "C" orders the literal byte by byte,
            // as the in-memory comparison of text does.
            std::string q = "'";
            for (char ch : o.text) {
                if (ch == '\'') q += '\'';
                q += ch;
            }
            return Sql{"(" + q + "' COLLATE \"C\")", false};
        }
        // Only the ordinary missing value has an SQL form, NULL; special missing values such as .A
        // cannot be told apart from it there, so the node is not translated.
        if (is_missing(o.number)) {
            if (missing_code(o.number) != kMissingOrdinary) return std::nullopt;
            return Sql{"(NULL::float8)", true};
        }
        char buf[40];
        // The number is written with 17 significant digits and cast from a quoted literal, so the
        // literal carries enough digits to denote the same double.
        std::snprintf(buf, sizeof buf, "%.17g", o.number);
        return Sql{"('" + std::string(buf) + "'::float8)", true};
    }

    std::optional<std::string> compare(const WhereNode::Operand& l, WhereNode::Rel rel,
                                       const WhereNode::Operand& r) const {
        auto a = operand(l), b = operand(r);
        // where_sql works on the unbound tree, so differing types are refused here as well as by
        // the evaluator's binding.
        if (!a || !b || a->numeric != b->numeric) return std::nullopt;
        // Indexed by Rel, whose order Eq, Ne, Lt, Le, Gt, Ge these strings follow.
        static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
        const std::string plain = "(" + a->sql + " " + ops[rel] + " " + b->sql + ")";
        if (!a->numeric) return plain;   // texts are never NULL here
        // A missing value is equal to a missing value and below every number.
        auto truth = [](bool t) { return std::string(t ? "TRUE" : "FALSE"); };
        // Each flag is the result when NULLs are involved: both for two missing values, left when
        // only the left is missing, right when only the right is. For Lt: two missing give FALSE,
        // ". < 3" gives TRUE and "3 < ." gives FALSE.
        const bool both = rel == WhereNode::Eq || rel == WhereNode::Le || rel == WhereNode::Ge;
        const bool left = rel == WhereNode::Ne || rel == WhereNode::Lt || rel == WhereNode::Le;
        const bool right = rel == WhereNode::Ne || rel == WhereNode::Gt || rel == WhereNode::Ge;
        return "(CASE WHEN " + a->sql + " IS NULL AND " + b->sql + " IS NULL THEN " + truth(both) + " WHEN " + a->sql +
               " IS NULL THEN " + truth(left) + " WHEN " + b->sql + " IS NULL THEN " + truth(right) + " ELSE " + plain +
               " END)";
    }
};

}  // namespace

// No WHERE= gives an empty string, meaning no condition; otherwise the tree's SQL, or nullopt when
// some part cannot be translated.
std::optional<std::string> where_sql(const DataSetOptions& options, const SqlColumns& columns) {
    if (!options.has_where || !options.where) return std::string();
    return SqlWhere(columns).node(*options.where);
}

// The starting position is stored on the result so errors found after parsing, such as duplicate
// names, can point at the options as a whole.
DataSetOptions parse_data_set_options(const std::string& text, int line, int column) {
    OptionParser p(lex(text, line, column));
    DataSetOptions o = p.parse();
    o.line = line;
    o.column = column;
    return o;
}

std::unique_ptr<DataSet> apply_data_set_options(DataSet& source, const DataSetOptions& options,
                                                const std::string&) {
    // Forwards to the two-argument form below.
    return apply_data_set_options(source, options);
}

// Builds the result in stages: bind WHERE= to the source, choose the columns (the source's
// variables or, with AGES=, four band columns), apply RENAME=, then KEEP=, then DROP=, check
// names, give each column its schema entry, and open rows that map inner records onto the
// remaining columns. Since RENAME= runs first, KEEP= and DROP= use the new names, while WHERE=
// uses the source's.
std::unique_ptr<DataSet> apply_data_set_options(DataSet& source, const DataSetOptions& options) {
    std::shared_ptr<const BoundWhere> where;
    // Binding here, before any rows are read, makes an unknown variable or a type mismatch fail at
    // once.
    if (options.has_where) where = std::make_shared<const BoundWhere>(*options.where, source);
    OptionRows::Keep keep;
    // The lambda holds the shared pointer, so the bound expression lives as long as any row source
    // holding keep.
    if (where) keep = [where](const RowSource& r) { return (*where)(r); };

    // The columns: names and where their values come from.
    struct Column {
        std::string name;
        std::string source_name;   // for the schema entry
        int number = 0;            // its field in the records (1-based): of the source, or of the bands
    };
    std::vector<Column> columns;
    auto table = std::make_shared<TableRows::Table>();   // AGES=: the bands
    if (options.has_ages) {
        // With AGES= each source row is a band with start age, end age_hi and stdpop, which is
        // summed per group; all three must be numeric variables.
        const int age = source.find("age"), hi = source.find("age_hi"), pop = source.find("stdpop");
        for (auto [n, name] : {std::pair{age, "age"}, {hi, "age_hi"}, {pop, "stdpop"}})
            if (n == 0 || source.variable(n).type != VarType::Numeric)
                throw OptionError(options.ages.front().second.line, options.ages.front().second.column,
                                  "AGES= needs numeric variables age, age_hi and stdpop; data set " + source.name() +
                                      (n == 0 ? " has no variable " : " has a character variable ") + name + ".");
        struct Band {
            double age, hi, pop;
        };
        std::vector<Band> in;
        auto shape = std::make_shared<OptionRows::Shape>();
        shape->inner_columns = size_t(source.variable_count());
        shape->keep = keep;
        // The source rows are read once through WHERE=, so only kept rows become bands.
        OptionRows rows(source.rows(), shape);
        auto value = [&](int n) {
            const size_t column = size_t(n - 1);
            return numeric_field(rows, column, rows[column], source.variable(n));
        };
        while (rows.next()) {
            const double a = value(age), p = value(pop);
            // age and stdpop must be present in every kept row; age_hi may be missing, which makes
            // the grouped label end in "+".
            if (is_missing(a) || is_missing(p))
                throw DataError(source.path(), rows.line(), 0,
                                "AGES=: a row without age or stdpop; every row needs both");
            in.push_back({a, value(hi), p});
        }
        // A stable sort by starting age keeps equal starts in the order read; the list of starts
        // goes into every AGES= error message.
        std::stable_sort(in.begin(), in.end(), [](const Band& x, const Band& y) { return x.age < y.age; });
        std::string starts;
        for (const Band& b : in) starts += (starts.empty() ? "" : " ") + number_text(b.age);
        const std::string listed = "; the bands of " + source.name() + " start at " + starts + ".";
        for (size_t k = 0; k < options.ages.size(); ++k) {
            const double bound = options.ages[k].first;
            const auto& at = options.ages[k].second;
            // Bounds must rise strictly and each must be the start of some band: with bands at 0 1
            // 5 10 15, ages=(0 5 15) is accepted, ages=(0 3) fails on 3, and ages=(5 1) fails on
            // 1.
            if (k > 0 && !(bound > options.ages[k - 1].first))
                throw OptionError(at.line, at.column,
                                  "AGES=: the bound " + at.text + " is not greater than the bound before it (" +
                                      options.ages[k - 1].second.text + ")" + listed);
            if (std::none_of(in.begin(), in.end(), [&](const Band& b) { return b.age == bound; }))
                throw OptionError(at.line, at.column,
                                  "AGES=: the bound " + at.text + " is not the first year of a band" + listed);
        }
        // Group k collects the bands starting in [bound k, bound k+1), the last group every band
        // from its bound upward; bands below the first bound fall into no group. sum adds stdpop,
        // and top is the largest age_hi, or missing once any band lacks one.
        for (size_t k = 0; k < options.ages.size(); ++k) {
            const double lo = options.ages[k].first;
            const bool last = k + 1 == options.ages.size();
            const double up = last ? 0 : options.ages[k + 1].first;
            double sum = 0, top = lo;
            size_t count = 0;
            for (const Band& b : in)
                if (b.age >= lo && (last || b.age < up)) {
                    sum += b.pop;
                    top = is_missing(b.hi) || is_missing(top) ? kMissing : std::max(top, b.hi);
                    ++count;
                }
            if (count == 0)
                throw OptionError(options.ages[k].second.line, options.ages[k].second.column,
                                  "AGES=: the band that starts at " + options.ages[k].second.text + " has no rows" + listed);
            // With bands 0-0, 1-4, 5-9, 10-14 and 15-missing and ages=(0 1 5 15): group 0 has top
            // 0 and is "<1", group 1 is "1-4", group 5 covers 5 and 10 with top 14 and is "5-14",
            // and group 15 has a missing top and is "15+". A group whose top equals its start
            // shows just the start.
            std::string label = is_missing(top)          ? number_text(lo) + "+"
                                : (lo == 0 && top == 0)  ? std::string("<1")
                                : top == lo              ? number_text(lo)
                                                         : number_text(lo) + "-" + number_text(top);
            // Each band row holds agegrp, age, age_hi and stdpop as text; a missing top becomes an
            // empty field.
            table->push_back({label, number_text(lo), number_text(top), number_text(sum)});
        }
        int number = 0;
        // The band columns are numbered 1 to 4, their fields in each table row.
        for (const char* n : {"agegrp", "age", "age_hi", "stdpop"}) columns.push_back({n, n, ++number});
    } else {
        for (int v = 1; v <= source.variable_count(); ++v)
            columns.push_back({source.variable(v).name, source.variable(v).name, v});
    }

    // Column names match case-insensitively; an unknown name is an OptionError at that name.
    auto find_column = [&](const DataSetOptions::Name& n, const char* option) -> size_t {
        for (size_t i = 0; i < columns.size(); ++i)
            if (lower(columns[i].name) == lower(n.text)) return i;
        throw OptionError(n.line, n.column,
                          std::string(option) + ": variable " + n.text + " is not in data set " + source.name() + ".");
    };
    // Renaming changes only the output name; source_name still finds the schema entry.
    for (const auto& [from, to] : options.rename) columns[find_column(from, "RENAME=")].name = to.text;
    if (options.has_keep) {
        std::vector<bool> kept_column(columns.size(), false);
        // KEEP= keeps columns in their existing order, not the order listed, and a name listed
        // twice is kept once.
        for (const auto& n : options.keep) kept_column[find_column(n, "KEEP=")] = true;
        std::vector<Column> kept;
        for (size_t i = 0; i < columns.size(); ++i)
            if (kept_column[i]) kept.push_back(columns[i]);
        columns = std::move(kept);
    }
    if (options.has_drop) {
        std::vector<bool> drop(columns.size(), false);
        // DROP= runs after KEEP=, so it can name only columns KEEP= left.
        for (const auto& n : options.drop) drop[find_column(n, "DROP=")] = true;
        std::vector<Column> kept;
        for (size_t i = 0; i < columns.size(); ++i)
            if (!drop[i]) kept.push_back(columns[i]);
        if (kept.empty()) throw OptionError(options.drop.front().line, options.drop.front().column,
                                            "DROP= leaves no variables.");
        columns = std::move(kept);
    }
    {
        // Names are compared in lower case, so renaming b to A beside an existing a is a
        // duplicate.
        std::set<std::string> seen;
        for (const Column& c : columns)
            if (!seen.insert(lower(c.name)).second)
                throw OptionError(options.line, options.column,
                                  "After RENAME=, two variables are named " + c.name + ".");
    }

    // What the schema says of each column: the source's entry of the
    // variable it comes from.
    const std::string schema_path = schema_path_for(source.path());
    Schema source_schema;
    // Without a schema file at schema_path, every entry starts from just its name.
    if (file_exists(schema_path)) source_schema = read_schema(schema_path);
    std::vector<SchemaVariable> entries(columns.size());
    std::vector<bool> has_entry(columns.size(), false);
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        SchemaVariable& entry = entries[i];
        entry.name = c.name;
        // Keys match source names case-insensitively; if several match, the last one wins, and the
        // entry then takes the column's output name.
        for (const auto& [key, sv] : source_schema.variables)
            if (lower(key) == lower(c.source_name)) {
                entry = sv;
                entry.name = c.name;
                has_entry[i] = true;
            }
        if (!options.has_ages) {
            const Variable& v = source.variable(c.number);
            // A character variable whose values all read as numbers was made
            // one by the schema: it stays one.
            if (v.type == VarType::Character && v.text_line == 0) entry.type = VarType::Character;
        } else if (!has_entry[i]) {
            // Band columns without a schema entry get a label: agegrp a fixed description, the
            // others their own name.
            entry.label = c.source_name == std::string("agegrp") ? "Age group (years)" : c.source_name;
        }
        // agegrp holds text labels such as "5-14", so it is character whatever the schema says.
        if (c.source_name == std::string("agegrp") && options.has_ages) entry.type = VarType::Character;
    }
    std::vector<const SchemaVariable*> declared;
    std::vector<std::string> names;
    for (size_t i = 0; i < columns.size(); ++i) {
        // entries is not resized after this, so these pointers stay valid while open_rows uses
        // them.
        declared.push_back(&entries[i]);
        names.push_back(columns[i].name);
    }

    // The records: the source's (those WHERE= keeps), or the bands; the
    // fields of the columns that remain.
    auto shape = std::make_shared<OptionRows::Shape>();
    std::unique_ptr<RowSource> inner;
    if (options.has_ages) {
        // Band records have the four table fields; no keep is set, since WHERE= already chose the
        // rows the bands were built from.
        shape->inner_columns = 4;
        inner = std::make_unique<TableRows>(table, source.path());
    } else {
        shape->inner_columns = size_t(source.variable_count());
        shape->keep = keep;
        inner = source.rows();
    }
    // Maps each output column to its 0-based field in the inner record.
    for (const Column& c : columns) shape->columns.push_back(size_t(c.number - 1));
    // all_columns is true only when the output is every inner field in its original order, for
    // example when neither KEEP= nor DROP= removed anything.
    shape->all_columns = shape->columns.size() == shape->inner_columns;
    for (size_t i = 0; i < shape->columns.size() && shape->all_columns; ++i)
        shape->all_columns = shape->columns[i] == i;
    // No row kept: the variables keep the source's types.
    std::vector<VarType> if_empty;
    if (!options.has_ages)
        for (const Column& c : columns) if_empty.push_back(source.variable(c.number).type);
    return DataSet::open_rows(std::make_unique<OptionRows>(std::move(inner), shape), source.name(), names,
                              declared, schema_path, options.has_ages ? nullptr : &if_empty);
}

}  // namespace kiv::data
