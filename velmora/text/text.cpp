// Blank-padded text utilities: trimming, justification, search, translation.
#include "velmora/text/text.h"

#include <cstring>

#include "velmora/host/services.h"

int wzstrip(const char* text, int length) {
    // An all-blank text gives 0; for example, "AB  " with length 4 gives 2.
    if (length <= 0) return length;
    int i = length - 1;
    while (i >= 0 && text[i] == ' ') --i;
    return i + 1;
}

void wzstjls(char* text, int length, char mode, int* trimmed, int* start) {
    int lead = 0;
    while (lead < length && text[lead] == ' ') ++lead;
    // n counts the characters after the leading blanks, so an all-blank text returns 0 for both
    // outputs and moves nothing.
    const int n = length > 0 ? length - lead : 0;
    if (n == 0) {
        if (trimmed) *trimmed = 0;
        if (start) *start = 0;
        return;
    }
    // m: the text's own length once trailing blanks are dropped.
    int m = n;
    while (m > 0 && text[lead + m - 1] == ' ') --m;
    int shift = 0;
    switch (mode) {
    // 'L' moves the text to offset 0, and 'R' moves it so that it ends at length. For 'C', take
    // length 10 and "  ABC": lead 2, n 8, m 3, so shift is 8-(14/2)=1; the text starts at 3, with
    // 3 blanks before it and 4 after.
    case 'L': case 'l': shift = n - length; break;
    case 'R': case 'r': shift = n - m; break;
    case 'C': case 'c': shift = n - (length + m + 1) / 2; break;
    default: shift = 0; break;
    }
    const int from = lead;
    const int to = lead + shift;
    if (shift != 0) {
        // The source and target ranges may overlap, which is why memmove is used.
        std::memmove(text + to, text + from, size_t(m));
        if (shift < 0)
            std::memset(text + to + m, ' ', size_t(-shift));   // vacated behind the text
        else
            std::memset(text + from, ' ', size_t(shift));      // vacated in front of it
    }
    if (start) *start = to;
    if (trimmed) *trimmed = m;
}

int wzstlen(const char* s) { return s == nullptr ? 0 : int(std::strlen(s)); }

int wzstndx(const char* text, int length, const char* pattern, int plength) {
    // An empty pattern matches at 0 even when pattern is null. A null pattern with a negative
    // length counts as empty; otherwise a null pattern finds nothing.
    if (plength == 0) return 0;
    if (pattern == nullptr) return plength < 0 ? 0 : -1;
    if (plength < 0) plength = int(std::strlen(pattern));
    if (length <= 0 || plength > length) return -1;
    for (int i = 0; i + plength <= length; ++i)
        if (std::memcmp(text + i, pattern, size_t(plength)) == 0) return i;
    return -1;
}

int vzatl(char c, const char* text, int n) {
    for (int i = 0; i < n; ++i)
        if (text[i] != c) return 0;
    return 1;
}

void vzfdl(double* values, int count, double x) {
    for (int i = 0; i < count; ++i) values[i] = x;
}

int32_t wztxxlt(int table, const char* source, char* target, int length) {
    // Tables 0 to 3 go to the host's own routines when own_translation is set. Table 4, and any
    // table when the flag is clear, uses the 256-byte table at offset 256*table.
    if (table > 4) return int32_t(0x8000200Au);
    const KivGcb* g = v_global_gcb_anchor;
    if (table < 4 && g->own_translation) {
        switch (table) {
        case 0: wzsxcch(source, length, target, length, 1); return 0;
        case 1: wzsxrch(source, length, target, length, 1); return 0;
        case 2: wzstrup(target, source, length); return 0;
        case 3: wzstrlo(target, source, length); return 0;
        }
    }
    const uint8_t* t = g->translation_tables + 256 * table;
    // Indexing by the unsigned byte keeps negative chars in the range 128 to 255.
    for (int i = 0; i < length; ++i) target[i] = char(t[uint8_t(source[i])]);
    return 0;
}
