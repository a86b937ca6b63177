// Log messages of the option setup and the input stages: notes (call the
// message itself, msg_<name>(...)), warnings that raise the step's exit code,
// and fatal errors that end the step. The messages are those of
// velmora/host/messages.h; a warning helper takes only warnings and the fatal
// one only errors.
#pragma once
#include <type_traits>

#include "abi/exit_codes.h"   // kExitOption, kExitData, kExitBinding
#include "velmora/host/messages.h"
#include "velmora/host/services.h"
#include "velmora/module/state.h"

// A warning: the message, then exit_code at least 4.
template <class... Kinds>
void rat_warn(RatState* p, const RatMessage<KivSeverity::Warning, void(Kinds...)>& message,
              std::type_identity_t<Kinds>... args) {
    message(args...);
    rat_raise(p, kExitWarning);
}

// A fatal error: the message, then the step ends with exit_code.
template <class... Kinds>
[[noreturn]] void rat_fatal(int exit_code, const RatMessage<KivSeverity::Error, void(Kinds...)>& message,
                            std::type_identity_t<Kinds>... args) {
    message(args...);
    kiv_exit(exit_code);
}
