// The control block: every slot of abi/services.def points at the host's
// implementation kiv_<name>; every other slot at a routine that stops the
// step loudly.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kiv/runner/host.h"
#include "kiv/services/declarations.h"

namespace kiv::runner {

namespace {

// Slots no service occupies.
void empty_slot() {
    std::fprintf(stderr, "ERROR: Internal error: the module called an empty host service slot.\n");
    std::abort();
}

// Host translation tables 2..6 (wztxxlt's tables 0..4): the two code-page
// conversions (identity: the host works in UTF-8), upper case, lower case and
// identity.
uint8_t g_tables[5][256];

KivTask g_task;
KivGcb g_gcb;
bool g_ready = false;

void set_slot(int vector, int slot, KivServiceFn fn, int (&sizes)[kKivVectors]) {
    if (g_gcb.vectors[vector] == nullptr) {
        g_gcb.vectors[vector] = static_cast<KivServiceFn*>(std::calloc(size_t(sizes[vector]), sizeof(KivServiceFn)));
        for (int i = 0; i < sizes[vector]; ++i) g_gcb.vectors[vector][i] = &empty_slot;
    }
    g_gcb.vectors[vector][slot] = fn;
}

}  // namespace

KivGcb* control_block() {
    if (g_ready) return &g_gcb;
    std::memset(&g_gcb, 0, sizeof g_gcb);
    g_gcb.magic = kKivGcbMagic;
    g_gcb.size = sizeof(KivGcb);
    g_gcb.version = 1;
    static int kernel_word = 0x4B4956;
    g_gcb.kernel_handle = &kernel_word;
    g_gcb.current_task = &g_task;
    g_gcb.global_pool = global_pool().handle();
    g_gcb.own_translation = 0;
    for (int c = 0; c < 256; ++c) {
        g_tables[0][c] = g_tables[1][c] = g_tables[4][c] = uint8_t(c);
        g_tables[2][c] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
        g_tables[3][c] = uint8_t(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    g_gcb.translation_tables = &g_tables[0][0];

    // Size each vector to its highest slot.
    int sizes[kKivVectors] = {};
#define KIV_SERVICE(ret, name, V, S, params, args, meaning) \
    if (sizes[V] < (S) + 1) sizes[V] = (S) + 1;
#define KIV_SERVICE_VA KIV_SERVICE
#include "abi/services.def"
#undef KIV_SERVICE
#undef KIV_SERVICE_VA

#define KIVH_TYPE_(ret, ...) ret (*)(uint64_t __VA_OPT__(,) __VA_ARGS__)
#define KIVH_TYPE_VA_(ret, ...) ret (*)(uint64_t, __VA_ARGS__, va_list)
#define KIV_SERVICE(ret, name, V, S, params, args, meaning) \
    set_slot(V, S, reinterpret_cast<KivServiceFn>(static_cast<KIVH_TYPE_(ret, KIVH_STRIP(params))>(&kiv_##name)), sizes);
#define KIV_SERVICE_VA(ret, name, V, S, params, args, meaning) \
    set_slot(V, S, reinterpret_cast<KivServiceFn>(static_cast<KIVH_TYPE_VA_(ret, KIVH_STRIP(params))>(&kiv_##name)), sizes);
#include "abi/services.def"
#undef KIV_SERVICE
#undef KIV_SERVICE_VA
    g_ready = true;
    return &g_gcb;
}

}  // namespace kiv::runner
