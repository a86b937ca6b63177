// Catalogue messages and texts as both sides see them: their severities, the
// kinds of their arguments, and how each kind travels through the variadic
// services (xpmlog, xpmstr, vekmsgs). The list itself is abi/messages.def.
#pragma once
#include <cstdint>
#include <cstring>
#include <tuple>

enum class KivSeverity { None, Note, Warning, Error };

// The argument kinds a message may take. `kind` is the letter the host's
// catalogue keeps for the kind; parts() is what the module passes for it, in
// order, where the message's "..." begins.

// A text of `length` characters (trailing blanks are dropped): (int, const char*).
struct KivText {
    static constexpr char kind = 's';
    int length;
    const char* text;
    KivText(const char* z) : length(int(std::strlen(z))), text(z) {}
    KivText(const char* t, int n) : length(n), text(t) {}
    KivText(int) = delete;   // a number is not a text, not even 0
    std::tuple<int, const char*> parts() const { return {length, text}; }
};

// A text with a 64-bit length: (int64_t, const char*).
struct KivLongText {
    static constexpr char kind = 'c';
    int64_t length;
    const char* text;
    KivLongText(const char* t, int64_t n) : length(n), text(t) {}
    std::tuple<int64_t, const char*> parts() const { return {length, text}; }
};

// A number, shown with up to 12 significant digits ("." when missing): (double).
struct KivNumber {
    static constexpr char kind = 'd';
    double value;
    KivNumber(double v) : value(v) {}
    std::tuple<double> parts() const { return {value}; }
};

// The kind letters of a message's parameters, from its signature void(kinds...).
template <class Signature>
struct KivMessageKinds;
template <class... Kinds>
struct KivMessageKinds<void(Kinds...)> {
    static constexpr char value[] = {Kinds::kind..., '\0'};
};
