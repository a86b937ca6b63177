// The module's entry points, records and step driver: mcn_main, kivvelmo,
// xinit, zvekexit and the memory-handler wrappers.
#pragma once
#include <cstdint>

#include "abi/gcb.h"
#include "abi/records.h"

struct RatState;

// The module is built with hidden visibility; these are its exports.
#define VELMORA_EXPORT __attribute__((visibility("default")))

extern "C" {
extern KivGcb* v_global_gcb_anchor;
extern void* v_global_pidb_anchor;
VELMORA_EXPORT extern void* Exported_QDHandle;
VELMORA_EXPORT extern const KivModuleInfo vi_mcn;
VELMORA_EXPORT extern const KivProcDescriptor pcn_KIVVELMO;
VELMORA_EXPORT extern const void* const mcn_pcns[2];

VELMORA_EXPORT const KivModuleInfo* mcn_main(KivGcb* gcb, void* pidb);
VELMORA_EXPORT void qdvercn1(void* buffer);
VELMORA_EXPORT void kivvelmo();
void himodcn();
}

// The current task's procedure instance block.
KivProcBlock* current_proc_block();

// Per-step start-up of the print, log and message lines; reads DEBUG.
void xinit();

// Logs a failed output-delivery status; returns for the one tolerated status
// (low 22 bits 0x1F835), otherwise ends the step with exit code 120.
void zvekexit(int32_t status, int64_t w1 = 0, int64_t w2 = 0);

// Memory handlers: forward to operation 1 (allocate) or 2 (free) of a pool.
void* vmalcp_handler(KivPool* pool, int64_t size, int flags);
void* vmalloc_handler(KivPool* pool, int64_t size, int flags);
void vmfree_handler(KivPool* pool, void* block, int zero, int flags);

// A limit the host gives as an option (MAXSTRATA, MAXPOINTS): its value when
// the option holds a positive whole number, otherwise `fallback`.
int64_t rat_limit_option(const char* name, int64_t fallback);

// Allocates a zero-filled block from the step's pool (flags 0x2000).
void* rat_alloc(RatState* p, int64_t size, int flags = 0x2000);
