// The output-delivery services (abi/services.def, vectors 329 and 335): text
// handles and the object-system root. They act on the step that the active
// Session is running (kiv/vek/session.h); with no step running, the text
// services return null and xobinit a negative status.
#include <string>

#include "kiv/catalog/catalog.h"
#include "kiv/services/declarations.h"
#include "kiv/vek/objects.h"
#include "kiv/vek/session.h"

namespace {
kiv::vek::ObjectSystem* step_objects() {
    kiv::vek::Session* s = kiv::vek::Session::active();
    return s != nullptr ? s->objects() : nullptr;
}
}  // namespace

void* kiv_vektxt(uint64_t, const char* text, int64_t length) {
    kiv::vek::ObjectSystem* sys = step_objects();
    if (sys == nullptr) return nullptr;
    if (text == nullptr || length <= 0) return sys->make_text(std::string());
    return sys->make_text(std::string(text, size_t(length)));
}

void* kiv_vekmsg(uint64_t, int, int number) {
    kiv::vek::ObjectSystem* sys = step_objects();
    if (sys == nullptr) return nullptr;
    // The procedure's own texts are set 0 of the catalogue.
    const kiv::catalog::Message* m = kiv::catalog::find(0, number);
    return sys->make_text(m != nullptr ? std::string(m->text)
                                       : "Procedure text " + std::to_string(number) + " is not defined.");
}

void* kiv_vekmsgs(uint64_t, int set, int number, va_list args) {
    kiv::vek::ObjectSystem* sys = step_objects();
    if (sys == nullptr) return nullptr;
    va_list copy;
    va_copy(copy, args);
    std::string text = kiv::catalog::format(set, number, copy);
    va_end(copy);
    return sys->make_text(std::move(text));
}

int kiv_xobinit(uint64_t, void** root, int) {
    kiv::vek::ObjectSystem* sys = step_objects();
    if (root == nullptr) return kiv::vek::kVekBadRecord;
    if (sys == nullptr) {
        *root = nullptr;
        return kiv::vek::kVekNoStep;
    }
    *root = sys->root();
    return 0;
}
