// Utilities for fixed-length, blank-padded texts with a separate length.
#pragma once
#include <cstdint>

// Length of text without trailing blanks; a length <= 0 is returned unchanged.
int wzstrip(const char* text, int length);
// Justifies text in place: mode 'L', 'R' or 'C' (either case); any other letter
// moves nothing. Sets *trimmed to the text's own length and *start to the
// offset of its first character (each when not null).
void wzstjls(char* text, int length, char mode, int* trimmed, int* start);
// Length of a NUL-terminated text; 0 for a null address.
int wzstlen(const char* s);
// Position of the first occurrence of pattern in the first length characters,
// -1 when none. A negative plength means the pattern's NUL-terminated length.
int wzstndx(const char* text, int length, const char* pattern, int plength);
// 1 when all n bytes equal c (also for n <= 0), else 0.
int vzatl(char c, const char* text, int n);
// Stores x into values[0 .. count-1].
void vzfdl(double* values, int count, double x);
// Translates length bytes from source to target with translation table
// 0..4; returns 0, or 0x8000200A for a table above 4.
int32_t wztxxlt(int table, const char* source, char* target, int length);
// The larger of two integers.
inline int max(int a, int b) { return a > b ? a : b; }
