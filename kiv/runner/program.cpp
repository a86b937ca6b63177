// Splitting a program into statements and steps.
#include "kiv/runner/program.h"
#include "kiv/text.h"

#include <cctype>

namespace kiv::runner {

namespace {

// The first word of a statement and where the rest begins.
std::string first_word(const std::string& s, size_t* rest) {
    // Skips leading spaces and takes letters, digits and underscores. For "  proc velmora" this
    // gives "PROC" with rest at 6. Text starting with '=' gives an empty word with rest at the
    // '='.
    size_t i = 0;
    while (i < s.size() && std::isspace(uint8_t(s[i]))) ++i;
    size_t b = i;
    while (i < s.size() && (std::isalnum(uint8_t(s[i])) || s[i] == '_')) ++i;
    if (rest) *rest = i;
    return upper(s.substr(b, i - b));
}

// Unquotes a quoted string; returns the text itself when it is not quoted.
std::string unquote(std::string s) {
    // Trims, and strips quotes only when the same quote opens and closes. Inside, a doubled quote
    // keeps one, so "'it''s'" gives "it's". Text that is all spaces gives "".
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    s = s.substr(b, e - b + 1);
    if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) {
        std::string out;
        char q = s[0];
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            if (s[i] == q && s[i + 1] == q) ++i;
        }
        return out;
    }
    return s;
}

// Advances line/column over text[from, to).
void advance(const std::string& text, size_t from, size_t to, int& line, int& col) {
    // The column counts bytes from 1, so a multi-byte UTF-8 character moves it by its byte count.
    for (size_t i = from; i < to; ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
}

// OPTIONS statement: NAME=VALUE pairs and the GRAPHICS / NOGRAPHICS switches.
void apply_options(const std::string& body, const Statement& st) {
    // Worked: "MAXSTRATA=500 nographics TRACE" sets MAXSTRATA to "500", turns graphics off and
    // sets TRACE to "1". A name given twice keeps its last value. The options are run-wide
    // settings, not step ones.
    size_t i = 0;
    auto skip = [&] { while (i < body.size() && std::isspace(uint8_t(body[i]))) ++i; };
    while (true) {
        skip();
        if (i >= body.size()) break;
        size_t b = i;
        while (i < body.size() && (std::isalnum(uint8_t(body[i])) || body[i] == '_')) ++i;
        std::string name = upper(body.substr(b, i - b));
        // Reached when the next character cannot begin a name, such as a stray '=' or ','.
        if (name.empty()) throw ProgramError{st.line, st.column, "Unexpected text in the OPTIONS statement: " + body.substr(b)};
        skip();
        if (i < body.size() && body[i] == '=') {
            ++i;
            skip();
            size_t vb = i;
            if (i < body.size() && (body[i] == '"' || body[i] == '\'')) {
                char q = body[i++];
                while (i < body.size() && body[i] != q) ++i;
                ++i;
            } else {
                while (i < body.size() && !std::isspace(uint8_t(body[i]))) ++i;
            }
            settings().options[name] = unquote(body.substr(vb, i - vb));
        } else if (name == "GRAPHICS") {
            settings().graphics = true;
        } else if (name == "NOGRAPHICS") {
            settings().graphics = false;
        } else {
            settings().options[name] = "1";
        }
    }
}

// The program text as the splitter reads it: without a UTF-8 byte order mark,
// with a carriage return that ends a line on its own (old Mac line ends) made
// a line feed, so that lines are counted right. A text holding NUL bytes or
// starting like a compressed file is refused: it is not a program.
std::string program_text(const std::string& raw) {
    // The mark is dropped before anything is counted, so the first statement's column starts at 1.
    std::string text = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? raw.substr(3) : raw;
    // These are the two bytes that open every gzip file.
    if (text.compare(0, 2, "\x1F\x8B") == 0)
        throw ProgramError{1, 1, "The program is not a text file: it is compressed (gzip); decompress it first."};
    if (const size_t nul = text.find('\0'); nul != std::string::npos) {
        int line = 1, col = 1;
        advance(text, 0, nul, line, col);
        throw ProgramError{line, col, "The program is not a text file: it holds a NUL byte here."};
    }
    // A CR followed by LF is left alone, and the LF counts the line. A lone CR becomes LF, so
    // "a\rb" counts two lines.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) text[i] = '\n';
    return text;
}

}  // namespace

std::vector<Statement> split_statements(const std::string& raw) {
    const std::string text = program_text(raw);
    std::vector<Statement> out;
    int line = 1, col = 1;
    size_t i = 0;
    const size_t n = text.size();
    std::string cur;
    int sline = 0, scol = 0;
    bool in_statement = false;
    while (i < n) {
        char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t e = text.find("*/", i + 2);
            if (e == std::string::npos)
                throw ProgramError{line, col, "The comment that begins here is not closed with */."};
            size_t stop = e + 2;
            advance(text, i, stop, line, col);
            if (in_statement) cur += ' ';
            i = stop;
            continue;
        }
        if (!in_statement) {
            if (std::isspace(uint8_t(c))) {
                advance(text, i, i + 1, line, col);
                ++i;
                continue;
            }
            // A '*' counts as a comment only at the start of a statement, so "x = a * b;" keeps
            // it. Without a closing ';' the comment runs to the end of the text.
            if (c == '*') {  // comment statement, to the next ';'
                size_t e = text.find(';', i);
                size_t stop = e == std::string::npos ? n : e + 1;
                advance(text, i, stop, line, col);
                i = stop;
                continue;
            }
            in_statement = true;
            sline = line;
            scol = col;
            cur.clear();
        }
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < n) {
                if (text[j] == c) {
                    // A doubled quote is an escaped quote, not the end: 'it''s' is one string.
                    if (j + 1 < n && text[j + 1] == c) { j += 2; continue; }
                    break;
                }
                ++j;
            }
            // Line and column have not moved yet, so the error points at the opening quote.
            if (j >= n) throw ProgramError{line, col, "The quoted string that begins here is not closed."};
            size_t stop = j + 1;
            cur.append(text, i, stop - i);
            advance(text, i, stop, line, col);
            i = stop;
            continue;
        }
        if (c == ';') {
            // The ';' itself is not kept. A lone ';' still gives a statement with empty text.
            out.push_back({cur, sline, scol});
            in_statement = false;
            advance(text, i, i + 1, line, col);
            ++i;
            continue;
        }
        cur += c;
        advance(text, i, i + 1, line, col);
        ++i;
    }
    // The last statement may lack its ';', so a program ending "proc velmora" still gives that
    // statement. Trailing spaces alone add nothing.
    if (in_statement) {
        size_t b = cur.find_first_not_of(" \t\r\n");
        if (b != std::string::npos) out.push_back({cur, sline, scol});
    }
    return out;
}

// LIBNAME, OPTIONS and TITLE take effect wherever they stand, even inside a step. RUN and QUIT
// close the step. Any other statement joins the latest step, and outside a step it is an error.
std::vector<ProcStep> read_program(const std::string& text) {
    std::vector<ProcStep> steps;
    std::string title;
    bool in_step = false;
    const std::vector<Statement> statements = split_statements(text);
    for (const Statement& st : statements) {
        size_t rest = 0;
        std::string word = first_word(st.text, &rest);
        std::string body = st.text.substr(rest);
        if (word == "PROC") {
            size_t r2 = 0;
            std::string proc = first_word(body, &r2);
            if (proc != "VELMORA") {
                throw ProgramError{st.line, st.column,
                                   "Procedure " + (proc.empty() ? std::string("(none)") : proc) +
                                       " is not known; the only procedure is VELMORA."};
            }
            ProcStep step;
            step.procedure = proc;
            step.line = st.line;
            // The title is taken when the PROC statement is met. A TITLE inside the step applies
            // only to the steps after it.
            step.title = title;
            // The procedure statement as the grammar sees it: from the procedure name on.
            size_t skip = rest;
            while (skip < st.text.size() && std::isspace(uint8_t(st.text[skip]))) ++skip;
            int line = st.line, col = st.column;
            advance(st.text, 0, skip, line, col);
            step.statements.push_back({st.text.substr(skip), line, col});
            steps.push_back(std::move(step));
            in_step = true;
        } else if (word == "RUN" || word == "QUIT") {
            in_step = false;
        } else if (word == "LIBNAME") {
            size_t r2 = 0;
            std::string name = first_word(body, &r2);
            std::string rest = body.substr(r2);
            size_t r3 = 0;
            // libname reg postgres "host=/run/pg dbname=registry"; (a bare
            // "libname reg postgres;" is still the folder named postgres).
            if (first_word(rest, &r3) == "POSTGRES" && !unquote(rest.substr(r3)).empty()) {
                const std::string conninfo = unquote(rest.substr(r3));
                if (name.empty())
                    throw ProgramError{st.line, st.column,
                                       "LIBNAME needs a library name, as in: libname reg postgres "
                                       "\"host=/run/postgresql dbname=registry\";"};
                settings().databases[name] = conninfo;
                // A name is either a folder or a database, so each form erases the other and the
                // last LIBNAME of a name wins.
                settings().libraries.erase(name);
                continue;
            }
            std::string path = unquote(rest);
            if (name.empty() || path.empty())
                throw ProgramError{st.line, st.column, "LIBNAME needs a library name and a folder, as in: libname cancer \"data/cancer\";"};
            settings().libraries[name] = path;
            settings().databases.erase(name);
        } else if (word == "OPTIONS" || word == "OPTION") {
            apply_options(body, st);
        } else if (word == "TITLE") {
            title = unquote(body);
        } else if (in_step && !word.empty()) {
            steps.back().statements.push_back(st);
        } else {
            std::string shown = word.empty() ? st.text.substr(0, 20) : word;
            throw ProgramError{st.line, st.column,
                               "Statement " + shown + " is not known" +
                                   (in_step ? "." : " outside a PROC step.")};
        }
    }
    if (steps.empty()) {
        // Nothing to run is a mistake (an empty or wrong file), not a success.
        const std::string read = program_text(text);
        int line = 1, col = 1;
        advance(read, 0, read.size(), line, col);
        // Located by advancing over the whole text, so the error points at the end of the program.
        throw ProgramError{line, col,
                           statements.empty() ? "The program has no statements (it is empty or only comments): "
                                                "there is no PROC step to run."
                                              : "The program has no PROC step to run."};
    }
    return steps;
}

}  // namespace kiv::runner
