// The message list of abi/messages.def on both sides: each text uses exactly
// the parameters its line declares, the module's typed calls accept only the
// declared kinds, and every kind arrives at the host's catalogue as the
// module sent it.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "kiv/catalog/catalog.h"
#include "tests/support/host_fixture.h"
#include "velmora/host/messages.h"
#include "velmora/syntax/messages.h"

namespace {

// A call compiles only with the declared number and kinds of arguments.
template <class M, class... A>
constexpr bool loggable = requires(const M& m, A... a) { m(a...); };
// Like loggable, this is true only when rat_warn accepts the message with these arguments, so a
// negative static_assert proves that the call would not compile.
template <class M, class... A>
constexpr bool warnable = requires(RatState* p, const M& m, A... a) { rat_warn(p, m, a...); };
template <class M, class... A>
constexpr bool fatal = requires(const M& m, A... a) { rat_fatal(1, m, a...); };

using ValueNotPositive = decltype(msg_value_not_positive);   // (KivText, KivText), an error
using TooManyPlotPoints = decltype(msg_too_many_plot_points); // (KivNumber, KivNumber), a warning
// Each failing case below names its reason in the assert text: a wrong count or a wrong kind of
// argument must be rejected at compile time.
static_assert(loggable<ValueNotPositive, const char*, const char*>);
static_assert(!loggable<ValueNotPositive, const char*>, "one argument short");
static_assert(!loggable<ValueNotPositive, const char*, const char*, const char*>, "one argument over");
static_assert(!loggable<ValueNotPositive, const char*, double>, "a number for a text");
static_assert(!loggable<ValueNotPositive, const char*, int>, "an int for a text");
static_assert(loggable<TooManyPlotPoints, double, double>);
static_assert(!loggable<TooManyPlotPoints, const char*, double>, "a text for a number");
// A text entry cannot be called as a message at all.
static_assert(!loggable<decltype(txt_rate_axis_mult), KivLongText>, "a text is not logged");
static_assert(fatal<ValueNotPositive, const char*, const char*>);
// Warnings are rejected by rat_fatal, and errors by rat_warn, so a message's severity decides
// which call may raise it.
static_assert(!fatal<TooManyPlotPoints, double, double>, "a warning does not end the step");
static_assert(warnable<TooManyPlotPoints, double, double>);
static_assert(!warnable<ValueNotPositive, const char*, const char*>, "an error is not a warning");

struct Entry {
    // params is the number of argument kinds that the line of messages.def declares.
    int set, number, params;
    const char* name;
    const char* text;
};
#define KIV_MESSAGE(set, number, name, severity, params, text) \
    {set, number, int(sizeof KivMessageKinds<void params>::value) - 1, #name, text},
#define KIV_TEXT(set, number, name, params, text) \
    {set, number, int(sizeof KivMessageKinds<void params>::value) - 1, #name, text},
const Entry kEntries[] = {
#include "abi/messages.def"
};
#undef KIV_MESSAGE
#undef KIV_TEXT

TEST(MessageList, EachTextUsesExactlyItsParameters) {
    for (const Entry& e : kEntries) {
        bool used[10] = {};
        for (const char* t = e.text; *t; ++t)
            if (t[0] == '%' && t[1] >= '1' && t[1] <= '9') used[t[1] - '0'] = true;
        for (int i = 1; i <= 9; ++i)
            EXPECT_EQ(used[i], i <= e.params) << e.name << " (" << e.set << ", " << e.number << "): %" << i;
    }
}

TEST(MessageList, HostCatalogueHoldsEveryLine) {
    for (const Entry& e : kEntries) {
        const kiv::catalog::Message* m = kiv::catalog::find(e.set, e.number);
        ASSERT_NE(m, nullptr) << e.name;
        EXPECT_STREQ(m->text, e.text) << e.name;
    }
    // This checks that find returns null for a number that no line declares, rather than some
    // nearby entry.
    EXPECT_EQ(kiv::catalog::find(908, 74), nullptr) << "a number the list does not declare";
}

class TypedMessages : public HostFixture {};

// Each kind as the module passes it and as the host prints it: texts lose
// trailing blanks, numbers show up to 12 digits and "." when missing.
TEST_F(TypedMessages, EveryKindArrivesAsSent) {
    // The length 9 includes the trailing blanks, which the host trims, giving "EVENT=" in the
    // text. kMissing prints as ".".
    msg_value_above_bound(KivText("EVENT=   ", 9), "TOTAL=", "POPULATION");
    EXPECT_EQ(text_of(146), "The EVENT= variable of the POPULATION statement has a value greater than its TOTAL= variable.");
    msg_too_many_plot_points(40001.0, kMissing);
    EXPECT_NE(text_of(167).find("would draw 40001 points, more than the limit of . points"), std::string::npos)
        << text_of(167);

    char buffer[64];
    // format returns the length it wrote. The long text's length 12 leaves out the final blank,
    // and the rest of the buffer is filled with blanks rather than ended with a NUL.
    const int n = txt_exposed_population_direction.format(buffer, int(sizeof buffer), KivLongText("region=North ", 12),
                                                          KivText("Rate Ratio", 10));
    EXPECT_EQ(std::string(buffer, size_t(n)), "Exposed population: region=North (Rate Ratio)");
    EXPECT_EQ(buffer[sizeof buffer - 1], ' ') << "the rest of the buffer is blank";

    const char* text = nullptr;
    // read hands back a pointer and a length. The string is built from that length, not from a
    // terminating NUL.
    EXPECT_EQ(txt_reference_population.read(&text), 20);
    EXPECT_EQ(std::string(text, 20), "Reference Population");
}

TEST_F(TypedMessages, WarningRaisesAndFatalEnds) {
    rat_warn(&state_, msg_option_needs_group, "EFFECT");
    // The warning raises the state's exit code without ending the step, whereas rat_fatal ends it
    // with the given code, as exit_code_of captures.
    EXPECT_EQ(state_.exit_code, kExitWarning);
    EXPECT_TRUE(logged(119));
    EXPECT_EQ(exit_code_of([] { rat_fatal(kExitData, msg_negative_value, "EVENT=", "REFERENCE"); }), kExitData);
    EXPECT_EQ(text_of(144), "The EVENT= variable of the REFERENCE statement has a negative value.");
}

}  // namespace
