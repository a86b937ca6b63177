// The message catalogue: every log message, text resource and procedure text
// of the host, expanded from the list in abi/messages.def into one table
// sorted by (set, number). The build checks the order.
#include "kiv/catalog/catalog.h"

namespace kiv::catalog {
namespace {

#define KIV_MESSAGE(set, number, name, severity, params, text) \
    Message{set, number, Severity::severity, KivMessageKinds<void params>::value, text},
#define KIV_TEXT(set, number, name, params, text) \
    Message{set, number, Severity::None, KivMessageKinds<void params>::value, text},

constexpr Message kTable[] = {
#include "abi/messages.def"
};

#undef KIV_MESSAGE
#undef KIV_TEXT

constexpr bool sorted_and_unique() {
    for (size_t i = 1; i < sizeof kTable / sizeof kTable[0]; ++i) {
        const Message& a = kTable[i - 1];
        const Message& b = kTable[i];
        if (!(a.set < b.set || (a.set == b.set && a.number < b.number))) return false;
    }
    return true;
}
static_assert(sorted_and_unique(), "abi/messages.def must be sorted by (set, number) without repeats");

}  // namespace

extern const Message* const kMessages = kTable;
extern const int kMessageCount = int(sizeof kTable / sizeof kTable[0]);

}  // namespace kiv::catalog
