// The text, resource and routine-address services (abi/services.def, vector 0).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "kiv/catalog/catalog.h"
#include "kiv/services/declarations.h"

int kiv_wkread(uint64_t, int set, int number, const char** text, int* length) {
    const auto* m = kiv::catalog::find(set, number);
    const char* t = m ? m->text : "";
    if (text) *text = t;
    // An unknown message gives empty text, length 0, and return 1. Either output pointer may be
    // null.
    if (length) *length = int(std::strlen(t));
    return m ? 0 : 1;
}

int kiv_vir2g(uint64_t, void* routine, void** out, void*, void*) {
    *out = routine;
    return 0;
}

int kiv_wzstrup(uint64_t, char* target, const char* source, int length) {
    // Exactly `length` bytes are converted, with no terminator. The cast to uint8_t keeps negative
    // chars out of toupper, where they would be undefined.
    for (int i = 0; i < length; ++i) target[i] = char(std::toupper(uint8_t(source[i])));
    return 0;
}
int kiv_wzstrlo(uint64_t, char* target, const char* source, int length) {
    for (int i = 0; i < length; ++i) target[i] = char(std::tolower(uint8_t(source[i])));
    return 0;
}
// The host works in UTF-8 throughout: both code-page conversions copy.
int kiv_wzsxcch(uint64_t, const char* source, int sl, char* target, int tl, int) {
    // Copies min(sl, tl) bytes, and the areas may overlap. When sl < tl, the rest of the target is
    // left as it was.
    std::memmove(target, source, size_t(std::min(sl, tl)));
    return 0;
}
int kiv_wzsxrch(uint64_t, const char* source, int sl, char* target, int tl, int) {
    std::memmove(target, source, size_t(std::min(sl, tl)));
    return 0;
}
int kiv_wztxdotr(uint64_t, int) { return 0; }
