// The catalogue's messages and texts as typed objects, one per line of
// abi/messages.def: msg_<name> for a log message, txt_<name> for a text. Each
// knows its (set, number) and its parameter kinds, so a call with the wrong
// number or kind of arguments does not compile:
//
//   msg_option_needs_group("EFFECT");                  // writes it to the log
//   txt_rate_axis_mult.handle(KivLongText(t, n));      // a text handle
//   txt_reference_population.format(buffer, size);     // into a blank-padded buffer
//   txt_missing_rate.read(&text);                      // the text and its length
#pragma once
#include <tuple>

#include "abi/messages.h"
#include "velmora/host/services.h"

template <KivSeverity S, class Signature>
struct RatMessage;

template <KivSeverity S, class... Kinds>
struct RatMessage<S, void(Kinds...)> {
    int set;
    int number;

    // Writes the message to the log.
    void operator()(Kinds... args) const requires(S != KivSeverity::None) {
        std::apply([this](auto... parts) { xpmlog(set, number, parts...); }, std::tuple_cat(args.parts()...));
    }

    // A text handle of the formatted text; the procedure's own texts (set 0)
    // come through vekmsg.
    void* handle(Kinds... args) const {
        if constexpr (sizeof...(Kinds) == 0) {
            if (set == 0) return vekmsg(0, number);
        }
        return std::apply([this](auto... parts) { return vekmsgs(set, number, parts...); },
                          std::tuple_cat(args.parts()...));
    }

    // Formats the text into a blank-padded buffer of `size` bytes; returns its length.
    int format(char* buffer, int size, Kinds... args) const {
        return std::apply([&](auto... parts) { return xpmstr(buffer, size, set, number, parts...); },
                          std::tuple_cat(args.parts()...));
    }

    // The text as the host keeps it (not NUL-terminated); returns its length.
    int read(const char** text) const requires(sizeof...(Kinds) == 0) {
        int length = 0;
        wkread(set, number, text, &length);
        return length;
    }
};

// A text of the catalogue that takes arguments of the given kinds.
template <class... Kinds>
using RatTextOf = RatMessage<KivSeverity::None, void(Kinds...)>;

#define KIV_MESSAGE(set, number, name, severity, params, text) \
    inline constexpr RatMessage<KivSeverity::severity, void params> msg_##name{set, number};
#define KIV_TEXT(set, number, name, params, text) \
    inline constexpr RatMessage<KivSeverity::None, void params> txt_##name{set, number};
#include "abi/messages.def"
#undef KIV_MESSAGE
#undef KIV_TEXT
