// sratg, xsparse and the routines that fill the parser table block.
#include "velmora/syntax/parse_handover.h"

#include <cstring>

#include "abi/exit_codes.h"
#include "velmora/host/messages.h"
#include "velmora/host/services.h"
#include "velmora/module/driver.h"
#include "velmora/syntax/grammar_tables.h"

KivParserTables* sratg() {
    KivPool* pool = v_global_gcb_anchor->global_pool;
    // The block comes from the host's global pool, not the step's pool.
    auto* block = static_cast<KivParserTables*>(pool->ops->alloc(pool, sizeof(KivParserTables), 0x2004));
    if (block == nullptr) kiv_exit(kExitParserMemory);
    // The whole static header is copied first, so the fifteen addresses written next replace
    // whatever pc held in tables.
    std::memcpy(block, &pc, sizeof(KivParserTables));
    const void* tables[15] = {prdlst, prdndx, lhstbl, prslst, prsndx, actmap,  argndx, argtbl,
                              symtbl, symndx, symmap, delcost, inscost, insndx, instbl};
    std::memcpy(block->tables, tables, sizeof tables);
    // Keyword texts follow the token classes; the host translates them in place.
    if ((wztxdotr(0) & 0xFFFF) != 0) {
        void* address = block;
        xsfixsym(pc.token_classes, pc.terminals, kSymtblLength, &address);
    }
    return block;
}

// Converts `routine` for the parser with the current task's context handle.
static void* convert_routine(void* routine) {
    void* out = nullptr;
    void* context = v_global_gcb_anchor->current_task->context;
    // A nonzero result from vir2g is a failed conversion and ends the step.
    if (vir2g(routine, &out, context, v_global_pidb_anchor) != 0) {
        msg_parser_callback_failed();
        kiv_exit(kExitFailed);
    }
    return out;
}

void* xsctok(KivParserTables* block, void* routine) {
    void* out = convert_routine(routine);
    block->token_routine = out;
    return out;
}

void* xscsem(KivParserTables* block, void* routine) {
    void* out = convert_routine(routine);
    block->semantic_routine = out;
    return out;
}

void xsctrak(KivParserTables* block, void* anchor) { block->trace_anchor = anchor; }

int xsparse(KivParserTables* block, int arg) {
    KivProcBlock* instance = current_proc_block();
    // Defaults fill only empty fields, so a routine stored earlier through xsctok or xscsem is
    // kept.
    if (block->token_routine == nullptr) xsctok(block, reinterpret_cast<void*>(&xttk));
    if (block->semantic_routine == nullptr) xscsem(block, reinterpret_cast<void*>(&xsem));
    if (block->trace_anchor == nullptr) xsctrak(block, xtanch(0));
    // Bit 0 requests the semantic trace and bit 1 the syntax trace; both together give 3.
    const int trace = (instance->semantic_trace ? 1 : 0) + (instance->syntax_trace ? 2 : 0);
    return xsproc(block, instance, trace, arg, 0, 0);
}
