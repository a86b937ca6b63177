// The statement scanner.
#include "kiv/parser/scanner.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kiv/parser/grammar.h"
#include "kiv/text.h"

namespace kiv::parser {

namespace {

// Longest name accepted without an error. It applies to plain names, to each half of a two-level
// name, and to name literals.
constexpr size_t kMaxName = 32;

// The casts to uint8_t keep bytes above 127 from reaching <cctype> as negative values.
bool ident_start(char c) { return std::isalpha(uint8_t(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(uint8_t(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(uint8_t(c)) != 0; }

// Days from 1970-01-01 to a civil date (H. Hinnant, "chrono-Compatible
// Low-Level Date Algorithms").
long days_from_civil(long y, unsigned m, unsigned d) {
    // January and February are counted as months of the previous year, so a leap day falls at the
    // end of that year. For example, 1 January 1970 gives y = 1969 and a result of 0.
    y -= m <= 2;
    // Rounds toward minus infinity so that years before 0 land in the right era. For 1969 the era
    // is 4 and yoe is 369.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the year counted from March. For January, (153 * 10 + 2) / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + long(doe) - 719468;
}

// Gregorian rule: 2000 is a leap year and 1900 is not.
bool leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "01JAN2020" (day, month abbreviation, two- or four-digit year) as days since
// 1 January 1960.
bool parse_date(const std::string& s, double* value) {
    // A month's index plus one is its number, and 0 means no match.
    static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && digit(s[j])) ++j;
    // The day needs one or two digits, and at least three characters must follow for the month.
    if (j == i || j - i > 2 || j + 3 > s.size()) return false;
    const unsigned day = unsigned(std::atoi(s.substr(i, j - i).c_str()));
    // Upper-casing makes the month case-insensitive, so '01jan2020'd is accepted.
    const std::string mon = upper(s.substr(j, 3));
    unsigned month = 0;
    for (unsigned m = 0; m < 12; ++m)
        if (mon == months[m]) month = m + 1;
    if (month == 0) return false;
    size_t k = j + 3, e = k;
    while (e < s.size() && digit(s[e])) ++e;
    size_t rest = e;
    while (rest < s.size() && s[rest] == ' ') ++rest;
    // Only spaces may follow the year, and the year must have exactly two or four digits.
    if (rest != s.size() || (e - k != 2 && e - k != 4)) return false;
    long year = std::atol(s.substr(k, e - k).c_str());
    // "1JAN49" gives 2049 and "1JAN50" gives 1950.
    if (e - k == 2) year += year >= 50 ? 1900 : 2000;
    static const unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gets 29 days only in leap years, so 29FEB2021 is rejected.
    const unsigned last = lengths[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    // The result is the difference of two day counts: 01JAN1960 gives 0 and 02JAN1960 gives 1.
    if (day < 1 || day > last) return false;
    *value = double(days_from_civil(year, month, day) - days_from_civil(1960, 1, 1));
    return true;
}

// "10:30", "10:30:15" or "10:30:15.25" as seconds since midnight.
bool parse_time(const std::string& s, double* value) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    // Parts that are not written stay 0, so "10:30" has 0 seconds.
    double parts[3] = {0, 0, 0};
    int n = 0;
    while (n < 3) {
        size_t j = i;
        while (j < s.size() && (digit(s[j]) || (n == 2 && s[j] == '.'))) ++j;
        // Hours and minutes take one or two characters; the seconds may take up to 12.
        if (j == i || j - i > (n == 2 ? 12 : 2)) return false;
        parts[n++] = std::strtod(s.substr(i, j - i).c_str(), nullptr);
        i = j;
        // Each colon leads to the next part, up to three parts.
        if (i < s.size() && s[i] == ':') {
            ++i;
            continue;
        }
        break;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    // At least hours and minutes are required. For example, "10:30:15.25" gives 36000 + 1800 +
    // 15.25 = 37815.25.
    if (i != s.size() || n < 2 || parts[0] > 24 || parts[1] >= 60 || parts[2] >= 60) return false;
    *value = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
}

bool parse_datetime(const std::string& s, double* value) {
    // The date part contains no colon, so the first colon divides the two parts:
    // "01JAN2020:10:30:15" splits into "01JAN2020" and "10:30:15".
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    double days = 0, seconds = 0;
    if (!parse_date(s.substr(0, colon), &days) || !parse_time(s.substr(colon + 1), &seconds)) return false;
    *value = days * 86400 + seconds;
    return true;
}

}  // namespace

std::vector<Token> scan_statement(const std::string& text, int line0, int column0, const Grammar& grammar,
                                  const std::function<void(int, int, const std::string&)>& error) {
    std::vector<Token> tokens;
    size_t i = 0;
    int line = line0, column = column0;
    const size_t size = text.size();
    // Returns NUL past the end of the text, so lookahead there matches none of the characters it
    // is compared with.
    auto peek = [&](size_t k) { return i + k < size ? text[i + k] : '\0'; };
    // Keeps line and column in step with i. It stops at the end of the text even when n is larger.
    auto advance = [&](size_t n) {
        for (size_t k = 0; k < n && i < size; ++k, ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    };
    auto read_ident = [&]() {
        size_t start = i;
        while (i < size && ident_char(text[i])) advance(1);
        return text.substr(start, i - start);
    };
    // A name that is too long is reported but still becomes a token.
    auto check_name = [&](const std::string& name, int l, int c) {
        if (name.size() > kMaxName)
            error(l, c, "The name " + name + " is longer than 32 characters.");
    };

    while (true) {
        while (i < size && std::isspace(uint8_t(text[i]))) advance(1);
        // Comments are skipped like whitespace, and the loop then looks for more whitespace.
        if (peek(0) == '/' && peek(1) == '*') {
            const int l = line, c = column;
            const size_t end = text.find("*/", i + 2);
            // An unclosed comment is reported at its start and swallows the rest of the text;
            // ENDJB then follows.
            if (end == std::string::npos) {
                error(l, c, "The comment that begins here is not closed with */.");
                advance(size - i);
                break;
            }
            advance(end + 2 - i);
            continue;
        }
        // Checked only after whitespace and comments are skipped, so a trailing comment yields no
        // token.
        if (i >= size) break;

        Token tok;
        tok.line = line;
        tok.column = column;
        const size_t start = i;
        const char c = text[i];
        // A sign belongs to the number only after "=": "a=-3" gives "=" and INT -3, while "x-3"
        // gives "x", "-" and 3.
        const bool after_equals = !tokens.empty() && tokens.back().cls == grammar.punctuation('=');
        const bool signed_number = (c == '-' || c == '+') && after_equals &&
                                   (digit(peek(1)) || (peek(1) == '.' && digit(peek(2))));

        if (ident_start(c)) {
            std::string word = read_ident();
            check_name(word, tok.line, tok.column);
            // "cancer.deaths" becomes COMPOUND. A period not followed by a letter or underscore
            // makes a format-like token instead: "best8." or "x.2" becomes FMT.
            if (peek(0) == '.' && ident_start(peek(1))) {
                advance(1);
                const int l = line, col = column;
                std::string member = read_ident();
                check_name(member, l, col);
                tok.cls = COMPOUND;
                tok.text = word + "." + member;
            } else if (peek(0) == '.') {
                advance(1);
                while (i < size && digit(text[i])) advance(1);
                tok.cls = FMT;
                tok.text = text.substr(start, i - start);
            } else {
                tok.cls = NAMEX;
                tok.text = word;
                tok.keyword = grammar.keyword(word);
            }
        } else if (c == '$' && ident_start(peek(1))) {
            advance(1);
            read_ident();
            if (peek(0) == '.') {
                advance(1);
                while (i < size && digit(text[i])) advance(1);
            } else {
                error(tok.line, tok.column,
                      "The format name " + text.substr(start, i - start) + " must end with a period.");
            }
            tok.cls = FMT;
            tok.text = text.substr(start, i - start);
        } else if (digit(c) || (c == '.' && digit(peek(1))) || signed_number) {
            bool integer = true;
            if (signed_number) advance(1);
            while (i < size && digit(text[i])) advance(1);
            if (peek(0) == '.') {
                integer = false;
                advance(1);
                while (i < size && digit(text[i])) advance(1);
            }
            // The exponent is taken only when a digit follows, optionally after a sign. Otherwise
            // "e" is left in place, and "1e" then becomes INVALID below.
            if ((peek(0) == 'e' || peek(0) == 'E') &&
                (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
                integer = false;
                advance(2);
                while (i < size && digit(text[i])) advance(1);
            }
            // Letters stuck to a number turn the whole run into one INVALID token.
            if (i < size && ident_char(text[i])) {
                // "8x", "1.5abc": not a number and not a name
                while (i < size && ident_char(text[i])) advance(1);
                tok.cls = INVALID;
                tok.text = text.substr(start, i - start);
            } else {
                tok.text = text.substr(start, i - start);
                // Both INT and NBR get their value from strtod; a leading sign is part of the
                // text, so "-5" gives -5.
                tok.cls = integer ? INT : NBR;
                tok.value = std::strtod(tok.text.c_str(), nullptr);
                // strtod gives infinity for a number such as 1e999. It is reported and stored as
                // NaN.
                if (!std::isfinite(tok.value)) {
                    error(tok.line, tok.column, "The number " + tok.text + " is out of range.");
                    tok.value = std::numeric_limits<double>::quiet_NaN();
                }
            }
        } else if (c == '.') {
            advance(1);
            const char n = peek(0);
            if ((n == '_' || std::isalpha(uint8_t(n))) && !ident_char(peek(1))) advance(1);
            tok.cls = MISSING;
            // Upper-cased, so ".a" and ".A" have the same text.
            tok.text = upper(text.substr(start, i - start));
            tok.value = std::numeric_limits<double>::quiet_NaN();
        } else if (c == '\'' || c == '"') {
            advance(1);
            std::string value;
            bool closed = false;
            while (i < size) {
                // A doubled quote of the same kind stands for one, so 'say ''hi''' decodes to say
                // 'hi'.
                if (text[i] == c) {
                    if (peek(1) == c) {
                        value += c;
                        advance(2);
                        continue;
                    }
                    advance(1);
                    closed = true;
                    break;
                }
                value += text[i];
                advance(1);
            }
            tok.cls = QS;
            tok.text = value;
            if (!closed) {
                error(tok.line, tok.column, "The quoted string that begins here is not closed.");
            } else {
                // The suffix is looked at without being consumed. An unrecognised suffix stays in
                // the text: 'abc'x gives QS and then the name x.
                size_t j = i;
                while (j < size && ident_char(text[j])) ++j;
                const std::string suffix = upper(text.substr(i, j - i));
                const std::string shown = text.substr(start, j - start);
                if (suffix == "N") {
                    tok.cls = VLITERAL;
                    // A name literal must decode to 1 to 32 characters.
                    if (value.empty() || value.size() > kMaxName)
                        error(tok.line, tok.column,
                              "The name literal " + shown + " must have 1 to 32 characters.");
                } else if (suffix == "D") {
                    tok.cls = DATE;
                    // A literal that fails to parse is reported but keeps its class; its value is
                    // left as whatever the parser wrote, or 0.
                    if (!parse_date(value, &tok.value))
                        error(tok.line, tok.column, "The date literal " + shown + " is not a valid date (ddMONyyyy).");
                } else if (suffix == "T") {
                    tok.cls = TIME;
                    if (!parse_time(value, &tok.value))
                        error(tok.line, tok.column, "The time literal " + shown + " is not a valid time (hh:mm:ss).");
                } else if (suffix == "DT") {
                    tok.cls = DATETIME;
                    if (!parse_datetime(value, &tok.value))
                        error(tok.line, tok.column,
                              "The date-time literal " + shown + " is not valid (ddMONyyyy:hh:mm:ss).");
                }
                // Only a recognised suffix is consumed.
                if (tok.cls != QS) advance(j - i);
            }
        } else {
            // The grammar returns 0 for a character that is not punctuation.
            const int p = grammar.punctuation(c);
            advance(1);
            if (p != 0) {
                tok.cls = p;
            } else {
                // one character of any encoding: a UTF-8 lead byte takes its continuation bytes
                while (i < size && (uint8_t(text[i]) & 0xC0) == 0x80) advance(1);
                tok.cls = INVALID;
            }
            tok.text = text.substr(start, i - start);
        }
        // source keeps the token as written: for 'it''s'n it holds the quotes and suffix, while
        // text holds it's.
        tok.source = text.substr(start, i - start);
        tokens.push_back(std::move(tok));
    }
    // The end token sits just past the last character consumed, including trailing whitespace or
    // comments.
    Token end;
    end.cls = ENDJB;
    end.line = line;
    end.column = column;
    tokens.push_back(end);
    return tokens;
}

}  // namespace kiv::parser
