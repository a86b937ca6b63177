// The host services as the module calls them: one inline stub per line of
// abi/services.def. Each stub reads the control block from v_global_gcb_anchor,
// clears its vector's byte, and calls slot S of vector V with the hidden word
// V*2^32+S in front of the caller's arguments.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "abi/gcb.h"

extern "C" {
extern KivGcb* v_global_gcb_anchor;   // the host's global control block
extern void* v_global_pidb_anchor;    // the host's second control block
}

#define KIV_STRIP_(...) __VA_ARGS__
#define KIV_STRIP(x) KIV_STRIP_ x
#define KIV_FN_TYPE_(ret, ...) ret (*)(uint64_t __VA_OPT__(,) __VA_ARGS__)
#define KIV_FN_TYPE(ret, params) KIV_FN_TYPE_(ret, KIV_STRIP(params))
#define KIV_FN_TYPE_VA_(ret, ...) ret (*)(uint64_t, __VA_ARGS__, va_list)
#define KIV_FN_TYPE_VA(ret, params) KIV_FN_TYPE_VA_(ret, KIV_STRIP(params))
#define KIV_ARGS_(...) __VA_OPT__(,) __VA_ARGS__
#define KIV_ARGS(args) KIV_ARGS_(KIV_STRIP(args))

namespace kiv_stub {
// The slot's address, after clearing the vector's byte.
inline KivServiceFn slot(int vector, int s) {
    KivGcb* g = v_global_gcb_anchor;
    g->vector_flags[vector] = 0;
    return g->vectors[vector][s];
}
}  // namespace kiv_stub

#define KIV_SERVICE(ret, name, V, S, params, args, meaning)                        \
    inline ret name params {                                                       \
        using Fn = KIV_FN_TYPE(ret, params);                                       \
        return reinterpret_cast<Fn>(kiv_stub::slot(V, S))(                         \
            kiv_service_word(V, S) KIV_ARGS(args));                                \
    }
#define KIV_SERVICE_VA(ret, name, V, S, params, args, meaning)                     \
    inline ret name(KIV_STRIP(params), ...) {                                      \
        using Fn = KIV_FN_TYPE_VA(ret, params);                                    \
        va_list ap;                                                                \
        va_start(ap, KIV_LAST_##name);                                             \
        ret r = reinterpret_cast<Fn>(kiv_stub::slot(V, S))(                         \
            kiv_service_word(V, S) KIV_ARGS(args), ap);                            \
        va_end(ap);                                                                \
        return r;                                                                  \
    }
// The last named parameter of each variadic service, for va_start.
#define KIV_LAST_xpmlog number
#define KIV_LAST_xpmstr number
#define KIV_LAST_vekmsgs number

#include "abi/services.def"

#undef KIV_SERVICE
#undef KIV_SERVICE_VA

// xexit never returns; should a host ever return from it, stop rather than run on.
[[noreturn]] inline void kiv_exit(int code) {
    xexit(code, 0);
    std::abort();
}
