// Small text helpers of the renderers: UTF-8 and control-character repair, display width, word wrap.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kiv::render {

// The text with every invalid UTF-8 sequence and every control character
// (U+0000-U+001F but tab when `keep_tab`, U+007F-U+009F) replaced by U+FFFD,
// and the noncharacters U+FFFE and U+FFFF too, so that it is valid XML text
// and safe on a terminal. Character values come from fixed-width fields that
// may cut a character in two, and from data that may hold any byte.
std::string printable_utf8(std::string_view s, bool keep_tab = false);

// The text with only its invalid UTF-8 sequences replaced by U+FFFD: control
// characters stay (for formats that quote them, such as CSV).
std::string valid_utf8(std::string_view s);

// Number of characters (code points) of valid UTF-8 text.
int display_width(std::string_view s);

// Words of the text joined greedily into lines of at most `width` characters;
// a word longer than `width` stands alone on its line.
std::vector<std::string> wrap_words(std::string_view text, int width);

// Width of the longest word.
int longest_word(std::string_view text);

}  // namespace kiv::render
