// Stand-ins for stages that are not built yet. Each is a weak definition that
// the real stage replaces at link time; called, it stops the step with an
// internal error instead of silently doing nothing.
#include "velmora/host/services.h"
#include "velmora/module/stages.h"

namespace {
[[noreturn]] void pending(const char* name) {
    int len = 0;
    while (name[len]) ++len;
    xebug(name, len);
    xpmlog(129, 99, len, name);
    kiv_exit(1012);
}
}  // namespace

#define PENDING_VOID(name) \
    __attribute__((weak)) void name(RatState*) { pending(#name); }
#define PENDING_INT(name) \
    __attribute__((weak)) int name(RatState*) { pending(#name); }

PENDING_VOID(sratini)
PENDING_VOID(sratxod)
PENDING_INT(sratbin)
PENDING_INT(sratin)
PENDING_INT(sratinr)
PENDING_INT(sratcal)
PENDING_INT(sratcst)
PENDING_INT(sratcds)
PENDING_INT(sratcis)
PENDING_INT(sratcmh)
PENDING_INT(srattab)
PENDING_INT(srattds)
PENDING_INT(srattis)
PENDING_INT(srattse)
PENDING_INT(srattss)
PENDING_INT(srattdr)
PENDING_INT(srattef)
PENDING_INT(srattsm)
PENDING_INT(srattir)
PENDING_INT(srattpr)
PENDING_INT(sratplt)
PENDING_INT(sratpld)
PENDING_INT(sratpls)
PENDING_INT(sratple)

// The output-delivery dispatcher, until it is linked in: no method is known.
#include "abi/vek.h"
__attribute__((weak)) int32_t wobmth(void*, const VekClass*, int32_t, int32_t, MethodRecord*) {
    return kVekMethodNotFound;
}
