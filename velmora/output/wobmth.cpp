// Method dispatch over the host's class chains.
#include "velmora/output/wobmth.h"

int32_t wobmth(void* object, const VekClass* cls, int32_t code, int32_t count, MethodRecord* records) {
    const VekClass* c = cls;
    if (c == nullptr) {
        if (object == nullptr) return kVekMethodNotFound;
        c = static_cast<const VekObjectHeader*>(object)->cls;
    }
    for (; c != nullptr; c = c->parent) {
        if (c->buckets == nullptr) continue;
        // The bucket is mask AND code; for example, mask 15 and code 0x25 give bucket 5. A class
        // without buckets is skipped, and its parent is searched.
        for (const VekMethodEntry* e = c->buckets[c->mask & uint32_t(code)]; e != nullptr; e = e->next) {
            if (e->code != uint32_t(code)) continue;
            const VekImplementation* impl = e->implementation;
            // The starting cls is passed on, which may be null, and not the class where the method
            // was found.
            return impl->function(object, e->context, impl->operation, count, records, e, cls);
        }
    }
    return kVekMethodNotFound;
}
