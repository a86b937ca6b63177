// The host's message catalogue: log messages, text resources and procedure
// texts, each named by (set, number).
#pragma once
#include <cstdarg>
#include <string>

#include "abi/messages.h"

namespace kiv::catalog {

using Severity = KivSeverity;

// One catalogue entry, expanded from abi/messages.def. `args` lists the kinds
// of the arguments the caller passes after (set, number), in order, and that
// %1, %2, ... in the text stand for (abi/messages.h):
//   's'  a text as (int length, const char* address)
//   'c'  a counted text as (int64_t length, const char* address)
//   'd'  a double
struct Message {
    int set;
    int number;
    Severity severity;
    const char* args;
    const char* text;
};

// The entry for (set, number), or null.
const Message* find(int set, int number);

// The message text with its arguments substituted, read from `ap` by the
// entry's argument kinds. An unknown message gives a text that says so.
std::string format(int set, int number, va_list ap);

// The text alone (resources and messages without arguments).
std::string text(int set, int number);

// The entries by their names in abi/messages.def, for the host's own use:
// text(id::reference_population).
struct Id {
    int set;
    int number;
};
namespace id {
#define KIV_MESSAGE(set, number, name, severity, params, text) inline constexpr Id name{set, number};
#define KIV_TEXT(set, number, name, params, text) inline constexpr Id name{set, number};
#include "abi/messages.def"
#undef KIV_MESSAGE
#undef KIV_TEXT
}  // namespace id
inline std::string text(Id entry) { return text(entry.set, entry.number); }

// "NOTE", "WARNING", "ERROR" or "" for the severity.
const char* severity_name(Severity s);

}  // namespace kiv::catalog
