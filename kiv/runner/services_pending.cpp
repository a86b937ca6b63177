// Stand-ins for host services whose implementation lives in a part of the
// host that may not be linked in: each is weak, so the real service replaces
// it, and each stops the step with an internal error when called.
#include "kiv/runner/host.h"
#include "kiv/runner/service_decls.h"

using kiv::runner::unavailable;

#define WEAK __attribute__((weak))


// Data sets
WEAK int kiv_xbynext(uint64_t, void*) { unavailable("xbynext"); }
WEAK int kiv_xbyrwnd(uint64_t, void*, int) { unavailable("xbyrwnd"); }
WEAK int kiv_xbysync(uint64_t, void*, void*) { unavailable("xbysync"); }
WEAK int kiv_xybyget(uint64_t, void*, void**) { unavailable("xybyget"); }
WEAK int kiv_xyvget(uint64_t, void*) { unavailable("xyvget"); }
WEAK int kiv_xbylist(uint64_t, void*, void*) { unavailable("xbylist"); }
WEAK int kiv_xvfind(uint64_t, void*, const char*, int, int*, int) { unavailable("xvfind"); }
WEAK int kiv_xvgetd(uint64_t, void*, int, int, void*, int, int, int, int) { unavailable("xvgetd"); }
WEAK int kiv_xvgete(uint64_t, void*) { unavailable("xvgete"); }
WEAK int kiv_xvgeti(uint64_t, void*, int, void**) { unavailable("xvgeti"); }
WEAK int kiv_xvsele(uint64_t, void*) { unavailable("xvsele"); }
WEAK int kiv_xvallvr(uint64_t, void*, int*) { unavailable("xvallvr"); }
WEAK int kiv_xffile(uint64_t, void*, int, const int*, int) { unavailable("xffile"); }
WEAK int kiv_xoinfo(uint64_t, void*, int, void*) { unavailable("xoinfo"); }
WEAK int kiv_xofprc(uint64_t, void*, int, int) { unavailable("xofprc"); }
WEAK int kiv_xvname(uint64_t, void*, int, void*) { unavailable("xvname"); }

// Output delivery
WEAK void* kiv_vektxt(uint64_t, const char*, int64_t) { unavailable("vektxt"); }
WEAK void* kiv_vekmsg(uint64_t, int, int) { unavailable("vekmsg"); }
WEAK void* kiv_vekmsgs(uint64_t, int, int, va_list) { unavailable("vekmsgs"); }
WEAK int kiv_xobinit(uint64_t, void**, int) { unavailable("xobinit"); }
