// Small text helpers of the renderers: UTF-8 repair, display width, word wrap.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kiv::render {

// The text with every invalid UTF-8 sequence replaced by U+FFFD. Character
// values come from fixed-width fields that may cut a character in two.
std::string valid_utf8(std::string_view s);

// Number of characters (code points) of valid UTF-8 text.
int display_width(std::string_view s);

// Words of the text joined greedily into lines of at most `width` characters;
// a word longer than `width` stands alone on its line.
std::vector<std::string> wrap_words(std::string_view text, int width);

// Width of the longest word.
int longest_word(std::string_view text);

}  // namespace kiv::render
