// Hand-over of the grammar tables to the host's parser: sratg builds the parser
// table block, xsparse has the host parse the step with it.
#pragma once
#include "abi/records.h"

// A new parser table block from the host's global pool: the static header, the
// fifteen table addresses, keyword texts translated when the host asks for it.
// Ends the step with exit code kExitParserMemory (1016) when the block cannot be allocated.
KivParserTables* sratg();

// Has the host parse the current step with the tables of `block`; fills in the
// token routine, semantic routine and trace anchor when they are empty. Returns
// the parser's status; the parse result and the parse status are in the
// procedure instance block.
int xsparse(KivParserTables* block, int arg);

// Store a host routine, converted for the parser, as the block's token routine
// (xsctok) or semantic routine (xscsem) and return it. A failed conversion is
// msg_parser_callback_failed and exit code kExitFailed (1012).
void* xsctok(KivParserTables* block, void* routine);
void* xscsem(KivParserTables* block, void* routine);

// Stores the trace anchor in the block.
void xsctrak(KivParserTables* block, void* anchor);
