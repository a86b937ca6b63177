// Text helpers of the renderers.
#include "kiv/render/text_util.h"

#include <algorithm>
#include <cstdint>

namespace kiv::render {

namespace {

// Invalid UTF-8 made U+FFFD; also control characters and the noncharacters
// U+FFFE and U+FFFF unless `keep_controls` (a tab kept when `keep_tab`).
std::string repair_utf8(std::string_view s, bool keep_tab, bool keep_controls) {
    // The replacement character U+FFFD in UTF-8; every rejected byte or sequence becomes these
    // three bytes.
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // Read as unsigned, so that the range tests below hold whether char is signed or not.
        const auto c = uint8_t(s[i]);
        int n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            if (!keep_controls && ((c < 0x20 && !(keep_tab && c == '\t')) || c == 0x7F)) out += kReplacement;
            else out += char(c);
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes. 0xC0, 0xC1, stray continuation
        // bytes and bytes above 0xF4 leave n at 0, so they fail and are replaced one byte at a
        // time.
        if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
        bool ok = n > 0;
        for (int k = 1; ok && k <= n; ++k) {
            // A sequence cut off by the end of the text fails here. Only its lead byte is
            // replaced, and each byte left over is then replaced on its own, so E2 82 at the end
            // gives two U+FFFD.
            if (i + size_t(k) >= s.size()) { ok = false; break; }
            const auto d = uint8_t(s[i + size_t(k)]);
            if ((d & 0xC0) != 0x80) { ok = false; break; }
            // For E2 82 AC, cp goes 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Reject overlong forms, surrogates and values above U+10FFFF.
        if (ok && ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        // C1 controls and the two noncharacters XML does not allow.
        if (ok && !keep_controls && ((cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF)) {
            out += kReplacement;
            i += size_t(n) + 1;
            continue;
        }
        if (ok) {
            out.append(s.substr(i, size_t(n) + 1));
            i += size_t(n) + 1;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string printable_utf8(std::string_view s, bool keep_tab) { return repair_utf8(s, keep_tab, false); }

std::string valid_utf8(std::string_view s) { return repair_utf8(s, true, true); }

int display_width(std::string_view s) {
    int n = 0;
    for (char c : s)
        if ((uint8_t(c) & 0xC0) != 0x80) ++n;
    return n;
}

namespace {
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}
}  // namespace

std::vector<std::string> wrap_words(std::string_view text, int width) {
    std::vector<std::string> lines;
    std::string line;
    for (std::string_view w : words(text)) {
        if (line.empty()) {
            // The first word of a line is taken whatever its width, which lets an overlong word
            // stand alone.
            line = w;
        } else if (display_width(line) + 1 + display_width(w) <= width) {
            line += ' ';
            line += w;
        } else {
            lines.push_back(line);
            line = w;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

int longest_word(std::string_view text) {
    int m = 0;
    // Text that is empty or all spaces gives 0.
    for (std::string_view w : words(text)) m = std::max(m, display_width(w));
    return m;
}

}  // namespace kiv::render
