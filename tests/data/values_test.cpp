// Missing values, number parsing and default number formatting.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "abi/missing.h"
#include "kiv/data/values.h"

using namespace kiv::data;

// Each missing code from 1 to 28 maps to its own NaN bit pattern, and missing_code recovers the
// code from the value.
TEST(MissingValues, BitPatternsAndCodes) {
    EXPECT_EQ(std::bit_cast<uint64_t>(kMissing), 0xFFFFFE0000000000ull);
    EXPECT_EQ(std::bit_cast<uint64_t>(missing_value(1)), 0xFFFFFF0000000000ull);   // ._
    EXPECT_EQ(std::bit_cast<uint64_t>(missing_value(3)), 0xFFFFFD0000000000ull);   // .A
    EXPECT_EQ(std::bit_cast<uint64_t>(missing_value(28)), 0xFFFFE40000000000ull);  // .Z
    for (int code = 1; code <= 28; ++code) {
        double v = missing_value(code);
        // True only for a NaN, so every missing value is a NaN.
        EXPECT_TRUE(v != v);
        EXPECT_EQ(missing_code(v), code);
    }
    // A NaN from elsewhere counts as the ordinary missing value.
    EXPECT_EQ(missing_code(std::nan("")), 2);
}

// Missing texts map to codes: "" and "." and "NA" give 2, and "._" gives 1. Letters are
// case-insensitive from .A = 3 to .Z = 28. Anything else gives 0, including "na", "NAN" and
// two-character dots.
TEST(MissingValues, TextsRoundTrip) {
    struct Case { const char* text; int code; } cases[] = {
        {"", 2}, {".", 2}, {"._", 1}, {".A", 3}, {".a", 3}, {".Z", 28}, {".B", 4},
        {"NA", 2}, {"..", 0}, {".AB", 0}, {"A", 0}, {".1", 0}, {"na", 0}, {"NAN", 0}, {"N", 0},
    };
    for (auto c : cases) EXPECT_EQ(missing_text_code(c.text), c.code) << '"' << c.text << '"';
    EXPECT_EQ(missing_text(kMissing), ".");
    EXPECT_EQ(missing_text(missing_value(1)), "._");
    EXPECT_EQ(missing_text(missing_value(3)), ".A");
    EXPECT_EQ(missing_text(missing_value(28)), ".Z");
}

// The expected sign (i > j) - (i < j) follows the listed order, so every pair is checked,
// including each value against itself.
TEST(MissingValues, OrderBeforeNumbersByCode) {
    // ._ < . < .A < .Z < -1e300 < 0 < 5
    double sequence[] = {missing_value(1), kMissing, missing_value(3), missing_value(28),
                         -1e300, 0.0, 5.0};
    size_t n = std::size(sequence);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            EXPECT_EQ(compare_numbers(sequence[i], sequence[j]), (i > j) - (i < j)) << i << "," << j;
}

// Blank and missing-value texts are Missing rather than Invalid. Hex, inf, nan, commas, inner
// blanks and out-of-range exponents are Invalid.
TEST(ParseNumber, Table) {
    struct Case { const char* text; NumberKind kind; double value; } cases[] = {
        {"12", NumberKind::Number, 12},
        {" 12 ", NumberKind::Number, 12},
        {"-0.5", NumberKind::Number, -0.5},
        {"+3", NumberKind::Number, 3},
        {".5", NumberKind::Number, 0.5},
        {"5.", NumberKind::Number, 5},
        {"1e3", NumberKind::Number, 1000},
        {"1.5E-2", NumberKind::Number, 0.015},
        {"", NumberKind::Missing, 0},
        {"  ", NumberKind::Missing, 0},
        {".", NumberKind::Missing, 0},
        {".C", NumberKind::Missing, 0},
        {"abc", NumberKind::Invalid, 0},
        {"1,5", NumberKind::Invalid, 0},
        {"1e", NumberKind::Invalid, 0},
        {"-", NumberKind::Invalid, 0},
        {"inf", NumberKind::Invalid, 0},
        {"nan", NumberKind::Invalid, 0},
        {"0x10", NumberKind::Invalid, 0},
        {"1e999", NumberKind::Invalid, 0},
        {"12 3", NumberKind::Invalid, 0},
    };
    for (auto c : cases) {
        double v = 0;
        EXPECT_EQ(parse_number(c.text, v), c.kind) << '"' << c.text << '"';
        // is_number_text accepts exactly what parse_number does not call Invalid, so blanks and
        // missing texts count as numeric text.
        EXPECT_EQ(is_number_text(c.text), c.kind != NumberKind::Invalid) << '"' << c.text << '"';
        if (c.kind == NumberKind::Number) {
            // The stored value is compared only for Number; for other kinds it is left unchecked.
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    double v;
    parse_number(".C", v);
    // ".C" stores a missing value, and counting from .A = 3 gives code 5.
    EXPECT_EQ(missing_code(v), 5);
}

// Values print with at most 12 significant digits and no trailing zeros. When a value does not fit
// the width, digits are dropped or the exponent form is used: 123456 becomes "1.2E5" in 5 columns
// and "1E5" in 3. When even that fails, as in 2 columns, the field is filled with asterisks.
TEST(FormatNumber, ShortestUpToTwelveDigits) {
    struct Case { double value; int width; const char* text; } cases[] = {
        {0, 16, "0"},
        {-0.0, 16, "0"},
        {1, 16, "1"},
        {-2.5, 16, "-2.5"},
        {0.1, 16, "0.1"},
        {0.1 + 0.2, 16, "0.3"},  // 0.30000000000000004 rounds at 12 digits
        {1.0 / 3, 16, "0.333333333333"},
        {123456.789, 16, "123456.789"},
        {1e6, 16, "1000000"},
        {1e15, 16, "1000000000000000"},
        {123456789012345.0, 16, "1.23456789012E14"},
        {0.00001, 16, "0.00001"},
        {1.5e-7, 16, "1.5E-7"},
        {1e300, 16, "1E300"},
        {123.456, 5, "123.5"},
        {123456, 5, "1.2E5"},
        {123456, 3, "1E5"},
        {123456, 2, "**"},
        {kMissing, 16, "."},
        {missing_value(3), 16, ".A"},
    };
    for (auto c : cases) EXPECT_EQ(format_number(c.value, c.width), c.text) << c.value;
}

// put_padded pads with spaces to the width and never splits a UTF-8 character. In width 4 the two
// bytes of é fit after "ab". In width 3 é would be cut, so only "ab" is kept and one blank
// follows.
TEST(PutPadded, PadsAndCutsAtCharacterBoundary) {
    char buf[6];
    put_padded(buf, 6, "ab");
    EXPECT_EQ(std::string(buf, 6), "ab    ");
    put_padded(buf, 4, "ab\xC3\xA9z");  // "abéz": the cut falls inside é
    EXPECT_EQ(std::string(buf, 4), "ab\xC3\xA9");
    put_padded(buf, 3, "ab\xC3\xA9z");
    EXPECT_EQ(std::string(buf, 3), "ab ");
}

// The inline fast paths of the row loop agree with the general parser: the
// same value where they accept, and they refuse what they cannot read exactly.
TEST(ParseNumber, FastPathAgreesWithGeneralParser) {
    // The list mixes texts the fast path should accept with ones it should refuse: several dots,
    // signs alone, exponents, blanks, letters, and 16 digits.
    const char* texts[] = {"0", "-0", "7", "-12.5", "5.", ".5", "-.5", "518188.1", "123456789012345",
                           "1234567890123456", "12345678.9012345", "0.000000000000001",
                           "1.2.3", "--1", "-", ".", "", "+3", "1e3", " 1", "1 ", "12a", "9.99999999999999"};
    for (const char* t : texts) {
        double fast = -1, general = -2;
        const bool ok = parse_simple_number(t, fast);
        // simple_number_shape must predict acceptance exactly.
        EXPECT_EQ(simple_number_shape(t), ok) << '"' << t << '"';
        if (!ok) continue;
        ASSERT_EQ(parse_number(t, general), NumberKind::Number) << t;
        // The results are compared bit for bit, so even the sign of zero in "-0" must match.
        EXPECT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(general)) << t;
        double exact = 0;
        ASSERT_EQ(std::sscanf(t, "%lf", &exact), 1) << t;
        // sscanf gives a third, independent result.
        EXPECT_EQ(fast, exact) << t;
    }
    double v;
    // The fast path accepts at most 15 digits, with or without a sign.
    EXPECT_FALSE(parse_simple_number("1234567890123456", v));  // 16 digits: not exact in the fast path
    EXPECT_TRUE(parse_simple_number("-123456789012345", v));
}

// The eight-bytes-at-a-time conversion of padded texts gives what the
// character loop gives, on random texts near the number grammar.
TEST(ParseNumber, PaddedConversionAgreesWithCharacterLoop) {
    // The fixed seed makes any failing text reproducible.
    std::mt19937 rng(7);
    const char alphabet[] = "0123456789.-+e /";
    int accepted = 0;
    for (int it = 0; it < 200000; ++it) {
        char buf[32];
        const int n = int(rng() % 18);
        // All 32 bytes are drawn from the first 16 characters of the alphabet, so bytes past the
        // text's length n are not zero.
        for (char& c : buf) c = alphabet[rng() % 16];
        // Half the texts are rewritten as digits, and the middle position may become a dot. This
        // yields many well-formed numbers, not only junk.
        if (rng() % 2)
            for (int i = 0; i < n; ++i) buf[i] = "0123456789."[rng() % (i == n / 2 ? 11 : 10)];
        if (rng() % 4 == 0) buf[0] = '-';
        const std::string_view t(buf, size_t(n));
        double a = 0, b = 0;
        const bool ra = parse_simple_number(t, a), rb = parse_simple_number_padded(t, b);
        ASSERT_EQ(ra, rb) << '"' << t << '"';
        ASSERT_EQ(simple_number_shape_padded(t), ra) << '"' << t << '"';
        if (ra) {
            ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b)) << '"' << t << '"';
            ++accepted;
        }
    }
    // Requiring at least 50000 accepted texts keeps the test from passing on refusals alone.
    EXPECT_GT(accepted, 50000);
}

// The short-field copy writes exactly `width` bytes, as put_padded does.
TEST(PutPadded, ShortFieldCopyMatchesForEveryWidthAndLength) {
    // Both 24-byte buffers start filled with '#'. Comparing them whole catches any byte written
    // beyond the width, for every width from 0 to 20 and every prefix length from 0 to 20.
    const std::string text = "abcdefghijklmnopqrst";
    for (int width = 0; width <= 20; ++width) {
        for (size_t n = 0; n <= text.size(); ++n) {
            char fast[24], general[24];
            std::memset(fast, '#', sizeof fast);
            std::memset(general, '#', sizeof general);
            put_padded_short(fast, width, std::string_view(text).substr(0, n));
            put_padded(general, width, std::string_view(text).substr(0, n));
            EXPECT_EQ(std::string(fast, sizeof fast), std::string(general, sizeof general))
                << "width " << width << " length " << n;
        }
    }
}
