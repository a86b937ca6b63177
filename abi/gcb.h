// The global control block: what the host hands the module at load, and the
// vectors of service slots through which the module reaches every host service.
#pragma once
#include <cstdint>

struct KivProcBlock;

// Vectors run 0..kKivVectors-1; each vector is an array of slot addresses.
inline constexpr int kKivVectors = 336;
inline constexpr uint64_t kKivGcbMagic = 0x4B49565F47434231ull;  // "KIV_GCB1"

using KivServiceFn = void (*)();

// The task the host is running a step for.
struct KivTask {
    void* context;              // the task's context handle (print lines, routine conversion)
    KivProcBlock* proc_block;   // the current procedure instance block, set by xinit
};

// A memory pool: its first word is the operation table. Operation 1 (index 0)
// allocates a zero-filled block, operation 2 (index 1) frees one.
struct KivPool;
using KivPoolAlloc = void* (*)(KivPool* pool, int64_t size, int flags);
using KivPoolFree = void (*)(KivPool* pool, void* block, int zero, int flags);
struct KivPoolOps {
    KivPoolAlloc alloc;
    KivPoolFree free;
};
struct KivPool {
    const KivPoolOps* ops;
};

struct KivGcb {
    uint64_t magic;                     // kKivGcbMagic
    uint32_t size;                      // sizeof(KivGcb) as the host built it
    uint32_t version;                   // 1
    void* kernel_handle;                // copied by the module into Exported_QDHandle
    KivTask* current_task;              // the task of the running step
    KivPool* global_pool;               // the host's pool for the whole run
    uint8_t own_translation;            // 1: the host's own translation services apply
    uint8_t reserved[7];
    const uint8_t* translation_tables;  // tables 2..6 of 256 bytes each, back to back
    uint8_t vector_flags[kKivVectors];  // cleared by each stub before its call
    KivServiceFn* vectors[kKivVectors]; // vector V: the slot array, null when unused
};

// The hidden word passed first to every host service: V * 2^32 + S.
constexpr uint64_t kiv_service_word(int vector, int slot) {
    return (uint64_t(uint32_t(vector)) << 32) | uint32_t(slot);
}
