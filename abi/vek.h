// The output-delivery object protocol: attribute records, classes, method
// entries and the codes that pass between the procedure and the host's VEK.
#pragma once
#include <cstddef>
#include <cstdint>

// Attribute record carried by every method call (32 bytes).
struct MethodRecord {
    uint16_t code;      // attribute code
    uint8_t type;       // value type
    uint8_t reserved[5];
    uint64_t word1;
    uint64_t word2;
    uint64_t word3;
};
static_assert(sizeof(MethodRecord) == 32);
static_assert(offsetof(MethodRecord, type) == 2);
static_assert(offsetof(MethodRecord, word1) == 8);
static_assert(offsetof(MethodRecord, word2) == 16);
static_assert(offsetof(MethodRecord, word3) == 24);

// Value types.
enum : uint8_t {
    T_INT = 3, T_DOUBLE = 5, T_HANDLE = 12, T_INT_OUT = 13, T_ADDRESS = 17,
    T_COUNTED = 20, T_TEXT = 66,
};

struct VekClass;
struct VekMethodEntry;

// A method implementation: (object, context, operation, count, records, entry, class).
using VekFunction = int32_t (*)(void* object, void* context, int32_t operation, int32_t count,
                                MethodRecord* records, const VekMethodEntry* entry,
                                const VekClass* cls);

struct VekImplementation {
    VekFunction function;
    int32_t operation;
};

struct VekMethodEntry {
    const VekMethodEntry* next;         // next entry in the bucket
    void* context;
    const VekImplementation* implementation;
    uint32_t code;                      // method code
};

struct VekDirectEntry {
    VekFunction function;
    void* context;
};

struct VekClass {
    const VekClass* parent;             // null at the root of the chain
    const VekMethodEntry* const* buckets;
    uint32_t mask;                      // bucket index = mask & code
    VekDirectEntry query;               // query entry (operation 2 asks for facts)
    VekDirectEntry release;             // release entry (operation 4 releases)
};

// An object handle points at a host object whose first word is its class.
struct VekObjectHeader {
    const VekClass* cls;
};

inline constexpr int32_t kVekMethodNotFound = int32_t(0x80008001u);

// Method codes.
enum : int32_t {
    M_CREATE = 147, M_FACTOID_ROW = 164, M_END_COLUMNS = 298, M_FINISH = 299,
    M_OPEN_GROUP = 300, M_SET_DYNAMIC = 316, M_EMIT_ROW = 329, M_ADD_COLUMN = 338,
    M_BIND_TEMPLATE = 422, M_DELIVER = 428, M_MANAGER_MESSAGES = 439,
};

// Attribute codes.
enum : uint16_t {
    A_COLUMN_TYPE = 103, A_NAME = 138, A_COMPONENT = 143, A_OUT_HANDLE = 144,
    A_KIND = 146, A_MINUS_ONE = 148, A_SECOND_HEADING = 267, A_DECIMALS = 270,
    A_FIELD_WIDTH = 272, A_ADDRESS = 285, A_GROUP_FLAG = 286, A_VALUE = 287,
    A_LENGTH = 289, A_LABEL = 296, A_FINISH_FLAG = 300, A_DYNAMIC_NAME = 311,
    A_TEMPLATE = 339, A_FORMAT = 340, A_MESSAGE_SET = 383, A_GRAPHICS = 1334,
};

// Plot delivery: the graph method, its attribute codes and value types.
enum : int32_t { M_CREATE_GRAPH = 2826 };
enum : uint16_t {
    A_MANAGER_TITLE = 577,  // text handle sent with M_MANAGER_MESSAGES
    A_SECOND_LABEL = 310,   // second label of a graph
    A_REPLY_WORD = 784,     // word 1: address of a 64-bit word the host writes into
    A_PHANTOM = 2640,       // marks the binding of a plot's phantom data object
    A_GRAPH_DATA = 2829,    // word 3: address of a copy of the reply word
};
enum : uint8_t { T_REPLY_ADDRESS = 67, T_GRAPH_DATA = 27 };
