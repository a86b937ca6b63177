// The step, log, print and message-line services (abi/services.def, vector 39).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kiv/catalog/catalog.h"
#include "kiv/runner/host.h"
#include "kiv/services/declarations.h"
#include "kiv/text.h"

using namespace kiv::runner;
using kiv::catalog::Severity;

// Never returns. The code travels in StepExit, and the last argument is ignored.
void kiv_xexit(uint64_t, int code, int) { throw StepExit{code}; }

void* kiv_xmpoolc(uint64_t, int, int, int) {
    StepContext* s = current_step();
    // Outside a step, every call returns the same global pool. Inside a step, each call adds a new
    // pool that the step owns.
    if (s == nullptr) return global_pool().handle();
    s->pools.push_back(std::make_unique<Pool>());
    return s->pools.back()->handle();
}

const char* kiv_xoptcgt(uint64_t, const char* name, int* length) {
    // Lookup is by the upper-cased name, so only upper-case keys in settings().options can be
    // found.
    const std::string key = kiv::upper(name);
    auto& opts = settings().options;
    auto it = opts.find(key);
    if (it == opts.end()) {
        if (length) *length = 0;
        // An unknown option gives an empty string and length 0. A found option's pointer refers to
        // the string held in the settings map.
        return "";
    }
    if (length) *length = int(it->second.size());
    return it->second.c_str();
}

namespace {
int g_line_handles[3];
}
int kiv_xpopen(uint64_t, void*) { return 0; }
int kiv_xpoutl(uint64_t, void*, void* area) {
    // Always blanks 256 bytes, so `area` must hold at least that many.
    std::memset(area, ' ', 256);
    return 0;
}
void* kiv_xpprnl(uint64_t, int) { return &g_line_handles[0]; }
void* kiv_xplogl(uint64_t, int) { return &g_line_handles[1]; }
void* kiv_xpmsgl(uint64_t, int) { return &g_line_handles[2]; }
int kiv_xpselec(uint64_t, int, int) { return 0; }

// A number in at most `width` characters (left-aligned, blank-padded to 10).
int kiv_xpfs(uint64_t, int width, int, char* buffer, double value) {
    // A negative width counts by its magnitude. NaN (value != value) prints as ".". For example,
    // width 4 and 3.14159 give "%.4g", which is "3.142", cut to "3.14". The result is the number
    // of characters copied.
    const int w = width < 0 ? -width : width;
    char text[64];
    if (value != value) std::snprintf(text, sizeof text, ".");
    else std::snprintf(text, sizeof text, "%.*g", w > 1 ? w : 1, value);
    int n = int(std::strlen(text));
    if (n > w) n = w;
    std::memset(buffer, ' ', size_t(w));
    std::memcpy(buffer, text, size_t(n));
    return n;
}

int kiv_xpmlog(uint64_t, int set, int number, va_list ap) {
    const auto* m = kiv::catalog::find(set, number);
    std::string text = kiv::catalog::format(set, number, ap);
    // A number the catalogue doesn't know is logged as an Error.
    log_message(m ? m->severity : Severity::Error, text, set, number);
    stop_after_too_many_errors();
    return 0;
}

int kiv_xpmstr(uint64_t, char* buffer, int size, int set, int number, va_list ap) {
    std::string text = kiv::catalog::format(set, number, ap);
    // The text is cut to `size` and the rest of the buffer is blanked. No terminator is written.
    int n = std::min<int>(size, int(text.size()));
    std::memset(buffer, ' ', size_t(size));
    std::memcpy(buffer, text.data(), size_t(n));
    return n;
}

int kiv_xprrlog(uint64_t, int, int status) {
    char text[160];
    // Only the low 22 bits are compared with the fixed value. A match is logged as a note; any
    // other status is logged as an error.
    const bool tolerated = (uint32_t(status) & 0x3FFFFFu) == 0x1F835u;
    std::snprintf(text, sizeof text, "The output system returned status 0x%08X%s.", uint32_t(status),
                  tolerated ? "; the procedure goes on" : "");
    log_message(tolerated ? Severity::Note : Severity::Error, text);
    return 0;
}
