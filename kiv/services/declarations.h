// Declarations of the host's implementation of every service of
// abi/services.def: kiv_<name>(hidden word, parameters...). Variadic services
// take a va_list in place of "...".
#pragma once
#include <cstdarg>
#include <cstdint>

#define KIVH_STRIP_(...) __VA_ARGS__
#define KIVH_STRIP(x) KIVH_STRIP_ x
#define KIVH_DECL_(ret, name, ...) ret kiv_##name(uint64_t __VA_OPT__(,) __VA_ARGS__);
#define KIVH_DECL_VA_(ret, name, ...) ret kiv_##name(uint64_t, __VA_ARGS__, va_list);
#define KIV_SERVICE(ret, name, V, S, params, args, meaning) KIVH_DECL_(ret, name, KIVH_STRIP(params))
#define KIV_SERVICE_VA(ret, name, V, S, params, args, meaning) KIVH_DECL_VA_(ret, name, KIVH_STRIP(params))
#include "abi/services.def"
#undef KIV_SERVICE
#undef KIV_SERVICE_VA
