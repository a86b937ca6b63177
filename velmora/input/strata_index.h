// The stratum index: a height-balanced (AVL) tree of stratum records while a
// BY group is read, turned into a key-ordered list by the host's ztrelst.
// A node is any record that begins with (next/left, right, balance).
#pragma once
#include <cstdint>
#include <cstring>

struct RatState;
struct RatStratum;

// Comparison of two nodes: negative, 0 or positive as a sorts before, with or after b.
using RatCompare = int (*)(const void* a, const void* b, int length, int offset);

// Finds the node whose key equals node's, or inserts node and returns it.
// Without a comparison routine, length <= 0 compares the doubles at offset,
// length > 0 compares length bytes at offset. Null after a failed consistency
// check of the comparison (traced as "ztrebld: invalid compare").
void* ztrebdf(void** root, void* node, int length, int offset, RatCompare compare);

// Orders two stratum records by their strata keys as the STRATA statement's
// ORDER= asks; reads the procedure state through the procedure instance block.
int cmpnode(const void* a, const void* b, int length, int offset);

// Compares the values at a + offset and b + offset: length > 0 bytes
// (unsigned), length 0 two 32-bit integers, length < 0 two doubles with the
// host's missing values first, ordered by their codes (compare_numbers of
// abi/missing.h). Result -1, 0 or +1.
int wzbcoff(const void* a, const void* b, int length, int offset);

// Byte comparison of length bytes at offset: negative, zero or positive.
int ztrecc(const void* a, const void* b, int length, int offset);

// The stratum of the index rooted at root whose key equals key's in cmpnode's
// order, or null when there is none; without the calls through the procedure
// instance block that cmpnode makes per comparison.
RatStratum* rat_find_stratum(const RatState* p, RatStratum* root, const RatStratum* key);

// True when key's key equals node's in cmpnode's order.
bool rat_same_stratum(const RatState* p, const RatStratum* key, const RatStratum* node);

// wzbcoff of length bytes (-1, 0 or +1), inline for the short keys strata and
// GROUP values usually have: eight bytes at a time, the first differing word
// ordered by its bytes as unsigned values.
inline int rat_compare_bytes(const char* a, const char* b, int length) {
    if (length > 32) {
        const int c = std::memcmp(a, b, size_t(length));
        return (c > 0) - (c < 0);
    }
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; i < length; ++i)
        if (a[i] != b[i]) return uint8_t(a[i]) < uint8_t(b[i]) ? -1 : 1;
    return 0;
}
