// Binary records that pass between host and module: the module information
// record, the procedure descriptor, the version record, the procedure instance
// block, the parser table block, the parse-result record, the variable
// descriptor and the data set information record, with the binding modes.
#pragma once
#include <cstddef>
#include <cstdint>

// The longest label and long text passed between host and module: a variable's
// label, a data set's name, and the buffer behind each label slot of the step.
inline constexpr int kKivLabelSize = 256;

// Module information record, returned by mcn_main (120 bytes).
struct KivModuleInfo {
    char tag[24];                   // "KIV_Image_Information=", NUL-padded
    uint32_t magic;                 // 0xB0BDEBED
    uint32_t zero;
    uint64_t eight;                 // 8
    char release[56];               // release and build-date texts, NUL-terminated
    const void* const* procedures;  // mcn_pcns: null-terminated descriptor list
    const char* notice;             // the module's notice text
    char level[8];                  // "001"
};
static_assert(sizeof(KivModuleInfo) == 120);
static_assert(offsetof(KivModuleInfo, magic) == 24);
static_assert(offsetof(KivModuleInfo, eight) == 32);
static_assert(offsetof(KivModuleInfo, release) == 40);
static_assert(offsetof(KivModuleInfo, procedures) == 96);
static_assert(offsetof(KivModuleInfo, notice) == 104);
static_assert(offsetof(KivModuleInfo, level) == 112);
inline constexpr uint32_t kKivModuleMagic = 0xB0BDEBEDu;

// Procedure descriptor (80 bytes).
struct KivProcDescriptor {
    uint16_t zero;
    uint8_t ff[6];          // six bytes 0xFF
    uint64_t w1;            // 1024
    uint64_t w2;            // 1024
    char entry_name[16];    // "kivvelmo"
    void (*entry)();        // the procedure entry
    uint64_t w3;            // 3
    uint64_t w4;            // 9683
    uint64_t w5;            // 39046233
    uint64_t w6;            // 15
};
static_assert(sizeof(KivProcDescriptor) == 80);
static_assert(offsetof(KivProcDescriptor, w1) == 8);
static_assert(offsetof(KivProcDescriptor, entry_name) == 24);
static_assert(offsetof(KivProcDescriptor, entry) == 40);
static_assert(offsetof(KivProcDescriptor, w3) == 48);
static_assert(offsetof(KivProcDescriptor, w6) == 72);

// Version record filled by qdvercn1 (208 bytes).
struct KivVersionRecord {
    const void* words[17];  // sixteen text addresses and, as the fourth word, a build time stamp
    uint8_t zeros[208 - 17 * 8];
};
static_assert(sizeof(KivVersionRecord) == 208);

// Procedure instance block (400 bytes): the host's per-step record.
struct KivProcBlock {
    void* parse_result;         // 0: the parse-result record of the current statement
    int16_t parse_status;       // 8: non-zero when parsing failed; the step's exit code
    uint8_t pad0[6];
    void* proc_state1;          // 16: the procedure state (RatState)
    void* proc_state2;          // 24: the same
    void* log_line;             // 32
    void* print_line;           // 40
    void* message_line;         // 48
    uint8_t syntax_trace;       // 56: DEBUG contains SYN
    uint8_t semantic_trace;     // 57: DEBUG contains SEM
    uint8_t pad1[6];
    uint8_t output_line[256];   // 64: filled by xpoutl
    void* host;                 // 320: the host's own step record
    uint8_t reserved[72];
};
static_assert(sizeof(KivProcBlock) == 400);
static_assert(offsetof(KivProcBlock, parse_status) == 8);
static_assert(offsetof(KivProcBlock, proc_state1) == 16);
static_assert(offsetof(KivProcBlock, syntax_trace) == 56);
static_assert(offsetof(KivProcBlock, output_line) == 64);

// One option slot of the parse result (24 bytes). What the host parser stores:
//   number, enumerated value   present, number
//   quoted text                present, count = its length, address = the characters
//   data set                   present, address = the host's data set handle
//   variable list (kind 3, 1)  present, count, address = count int32 variable numbers
//                              (1-based, in the DATA= data set). The BY list (slot 0)
//                              has count more int32 flag words after the numbers, one
//                              per variable: 1 DESCENDING, 2 NOTSORTED (set on all).
//   name list (kind 9)         present, count = names, address = the first KivNameBlock
struct KivSlot {
    uint8_t present;        // 0: non-zero when the option appeared
    uint8_t pad[7];
    union {
        double number;      // 8: a number (integers and enumerated values too)
        int32_t count;      // 8: count of a list, or length of a text
    };
    void* address;          // 16: list of 32-bit variable numbers, name list, text or data set
};
static_assert(sizeof(KivSlot) == 24);
static_assert(offsetof(KivSlot, number) == 8);
static_assert(offsetof(KivSlot, address) == 16);

inline constexpr int kKivSlots = 64;

// Parse-result record: option bits 0..63 at bytes 40..47, slot array at 80.
struct KivParseResult {
    uint8_t header[40];
    uint8_t bits[8];        // bit n: byte 40 + n/8, mask 0x80 >> (n % 8)
    uint8_t pad[32];
    KivSlot* slots;         // 80
    uint8_t reserved[40];
};
static_assert(offsetof(KivParseResult, bits) == 40);
static_assert(offsetof(KivParseResult, slots) == 80);

inline bool kiv_bit(const KivParseResult* p, int n) {
    return (p->bits[n / 8] & (0x80u >> (n % 8))) != 0;
}

// Name-list block (kind 9 lists): next block at 8, index of the block's last
// name at 24, names from 32 on, each a length byte and its characters.
struct KivNameBlock {
    uint8_t header[8];
    KivNameBlock* next;     // 8
    uint8_t pad[8];
    int64_t last_index;     // 24
    uint8_t names[];        // 32
};
static_assert(offsetof(KivNameBlock, next) == 8);
static_assert(offsetof(KivNameBlock, last_index) == 24);
static_assert(offsetof(KivNameBlock, names) == 32);

// Parser table block (336 bytes): header values, the fifteen table addresses,
// repair constants, the token and semantic routines and the trace anchor.
struct KivParserTables {
    int16_t one;                // 1
    int16_t first_nonterminal;  // 94
    int16_t terminals;          // 93
    int16_t prslst_length;      // 468
    const void* tables[15];     // 8: prdlst prdndx lhstbl prslst prsndx actmap argndx argtbl
                                //    symtbl symndx symmap delcost inscost insndx instbl
    int16_t never_cost;         // 128: 127
    int16_t sixty_three;        // 130: 63
    int16_t instbl_length;      // 132: 62
    uint8_t pad1[2];
    void* token_routine;        // 136
    void* semantic_routine;     // 144
    uint8_t pad2[40];
    int16_t token_classes;      // 192: 19
    uint8_t pad3[54];
    void* trace_anchor;         // 248
    uint8_t reserved[80];
};
static_assert(sizeof(KivParserTables) == 336);
static_assert(offsetof(KivParserTables, tables) == 8);
static_assert(offsetof(KivParserTables, never_cost) == 128);
static_assert(offsetof(KivParserTables, token_routine) == 136);
static_assert(offsetof(KivParserTables, semantic_routine) == 144);
static_assert(offsetof(KivParserTables, token_classes) == 192);
static_assert(offsetof(KivParserTables, trace_anchor) == 248);

// Variable descriptor returned by xvname.
struct KivVarDesc {
    int16_t name_length;
    int16_t label_length;
    int32_t type;           // 1 numeric, 2 character
    int32_t char_length;    // length of a character variable
    int32_t has_format[2];  // either non-zero: a format is attached
    int32_t format_width;
    char name[32];
    char label[kKivLabelSize];
};

// Binding modes of xvgetd: the value as a double; its formatted text
// blank-padded to the given width; the raw character value blank-padded to
// the given length.
inline constexpr int kBindNumeric = 0;
inline constexpr int kBindFormatted = 4;
inline constexpr int kBindRaw = 8;

// Items of xoinfo.
inline constexpr int kInfoNameRecord = 167;     // the data set information record below
inline constexpr int kInfoStatus = 23;          // int32 status: 1 (low 22 bits and sign) when readable

// The data set information record (xoinfo item 167): the data set's name,
// blank-padded, and its length.
struct KivDataSetInfo {
    int16_t name_length;
    char name[kKivLabelSize];
};
static_assert(sizeof(KivDataSetInfo) == 258);
static_assert(offsetof(KivDataSetInfo, name) == 2);
