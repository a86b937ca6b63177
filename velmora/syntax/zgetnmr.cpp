// zgetnmr: the n-th name of a name list.
#include "velmora/syntax/zgetnmr.h"

#include "abi/records.h"

// Each block holds the names with indices (previous block's last index + 1)
// up to its own last_index, from byte 32 on, each a length byte and its
// characters. The first block's first name has index 0.
int zgetnmr(const void* list, int n, const char** text, int* length) {
    if (n < 0) return 1;
    int64_t first = 0;
    for (auto* block = static_cast<const KivNameBlock*>(list); block != nullptr; block = block->next) {
        if (block->last_index < first) return 1;   // a block without names ends the list
        if (n <= block->last_index) {
            const uint8_t* p = block->names;
            for (int64_t i = first; i < n; ++i) p += 1 + *p;
            *text = reinterpret_cast<const char*>(p + 1);
            *length = *p;
            return 0;
        }
        first = block->last_index + 1;
    }
    return 1;
}
