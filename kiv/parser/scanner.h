// The scanner: splits the text of one statement into tokens of the 19 token
// classes and the punctuation of the grammar tables.
//
//   names            agegrp  _all_  x1          NAMEX (at most 32 characters)
//   name literals    'age group'n               VLITERAL
//   quoted strings   "it's"  'say ''hi'''       QS (a doubled quote stands for one)
//   integers         42                         INT
//   numbers          3.5  .5  1e-3  2.5E+4      NBR (after "=", a leading - or + is the sign)
//   two-level names  cancer.deaths              COMPOUND
//   format-like      best8.  $char10.  x.       FMT
//   dates, times     '01JAN2020'd  '10:30't  '01JAN2020:10:30:15'dt
//   missing values   .  ._  .A to .Z            MISSING
//
// Dates are days since 1 January 1960; times are seconds since midnight;
// date-times seconds since 1 January 1960 00:00. A two-digit year yy means
// 19yy when yy >= 50, else 20yy. Comments /* ... */ are skipped.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace kiv::parser {

class Grammar;

struct Token {
    int cls = 0;          // token class or punctuation terminal; ENDJB after the last token
    int keyword = 0;      // for a name: the keyword it spells, or 0
    std::string text;     // names and literals: the name or the decoded text; others as written
    std::string source;   // the token as written
    double value = 0;     // INT, NBR, DATE, TIME, DATETIME
    int line = 0, column = 0;
};

// Scans `text`, whose first character is at (line, column). Lexical errors
// (an unterminated string, a bad date, a name that is too long) go to
// `error(line, column, message)`; scanning goes on. The last token is ENDJB,
// placed just after the text.
std::vector<Token> scan_statement(const std::string& text, int line, int column, const Grammar& grammar,
                                  const std::function<void(int, int, const std::string&)>& error);

}  // namespace kiv::parser
