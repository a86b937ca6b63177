// Log messages of the option setup and the input stages: notes, warnings that
// raise the step's exit code, and fatal errors that end the step. Text
// arguments go to the host as (length, address) pairs.
#pragma once
#include <cstring>

#include "abi/exit_codes.h"   // kExitOption, kExitData, kExitBinding
#include "velmora/host/services.h"
#include "velmora/module/state.h"

// A text argument: a NUL-terminated literal, or characters with their length.
struct RatArg {
    int len;
    const char* text;
    RatArg(const char* z) : len(int(std::strlen(z))), text(z) {}
    RatArg(const char* t, int n) : len(n), text(t) {}
};

inline void rat_log(int set, int number) { xpmlog(set, number); }
inline void rat_log(int set, int number, RatArg a) { xpmlog(set, number, a.len, a.text); }
inline void rat_log(int set, int number, RatArg a, RatArg b) {
    xpmlog(set, number, a.len, a.text, b.len, b.text);
}
inline void rat_log(int set, int number, RatArg a, RatArg b, RatArg c) {
    xpmlog(set, number, a.len, a.text, b.len, b.text, c.len, c.text);
}

// A warning: the message, then exit_code at least 4.
template <class... A>
void rat_warn(RatState* p, int set, int number, A... args) {
    rat_log(set, number, args...);
    rat_raise(p, kExitWarning);
}

// A fatal error: message (908, number), then the step ends with exit_code.
template <class... A>
[[noreturn]] void rat_fatal(int exit_code, int number, A... args) {
    rat_log(908, number, args...);
    kiv_exit(exit_code);
}

