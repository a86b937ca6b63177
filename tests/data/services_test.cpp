// The data set services as the procedure calls them: find and describe
// variables, bind, walk BY groups and rows with a rewind, match and sync the
// reference, and errors through the step's events.
#include <gtest/gtest.h>

#include <cstring>

#include "abi/records.h"
#include "kiv/data/step_data.h"
#include "kiv/services/declarations.h"
#include "tests/support/files.h"

using namespace kiv::data;
using kivtest::TempDir;

namespace {

// Carries the message of a DataError out of ThrowingEvents, so a catch can tell an error that went
// through the handler from a DataError that reached the caller directly.
struct HandledError {
    std::string text;
};
struct ThrowingEvents : StepEvents {
    void data_error(const DataError& e) override { throw HandledError{e.what()}; }
    void new_group(const DataSet&) override {}
};

// Descriptor names and formatted values are fixed-length buffers with no terminator, so they are
// read by pointer and length.
std::string text(const char* p, size_t n) { return std::string(p, n); }

}  // namespace

TEST(DataServices, ProcedureReadingRoundTrip) {
    TempDir dir;
    dir.write("study.csv", "sex,agegrp,deaths,pyears\nF,1,10,1000\nF,2,20,2000\nM,1,30,3000\n");
    dir.write("study.schema.json", R"({"variables": {"agegrp": {"label": "Age", "format": {"width": 4, "values": {"1": "<1"}}}}})");
    // The reference lists agegrp before sex; its F rows sum stdpop to 100+200=300 and its M row to
    // 333, the ref totals expected at the end.
    dir.write("ref.csv", "agegrp,sex,stdpop\n1,F,100\n2,F,200\n1,M,333\n");
    Library lib(dir.path());
    StepData step(lib);
    void* data = step.open("study", false);
    void* ref = step.open("ref", false);

    int sex = 0;
    // The lookup matches regardless of case and trailing blanks: "SEX     " of length 8 finds sex
    // as variable 1; an unknown name returns 0 and sets the number to 0.
    EXPECT_EQ(kiv_xvfind(0, data, "SEX     ", 8, &sex, 0), 1);
    EXPECT_EQ(sex, 1);
    int none = -1;
    EXPECT_EQ(kiv_xvfind(0, data, "nope", 4, &none, 0), 0);
    EXPECT_EQ(none, 0);
    int count = 0;
    EXPECT_EQ(kiv_xvallvr(0, data, &count), 4);
    EXPECT_EQ(count, 4);

    KivVarDesc d;
    // Variable 2 is agegrp, and its label and format width come from the schema sidecar; 9 is past
    // the four variables and fails.
    ASSERT_EQ(kiv_xvname(0, data, 2, &d), 0);
    EXPECT_EQ(text(d.name, size_t(d.name_length)), "agegrp");
    EXPECT_EQ(text(d.label, size_t(d.label_length)), "Age");
    EXPECT_EQ(d.type, 1);
    EXPECT_EQ(d.format_width, 4);
    EXPECT_NE(kiv_xvname(0, data, 9, &d), 0);

    KivDataSetInfo info;
    ASSERT_EQ(kiv_xoinfo(0, data, 167, &info), 0);
    EXPECT_EQ(text(info.name, size_t(info.name_length)), "WORK.STUDY");
    int32_t status = 0;
    ASSERT_EQ(kiv_xoinfo(0, ref, 23, &status), 0);
    EXPECT_EQ(status & 0x803FFFFF, 1);

    step.set_by(data, {1}, {}, false);
    EXPECT_EQ(kiv_xbylist(0, data, ref), 2);

    int numbers[] = {2};
    EXPECT_EQ(kiv_xffile(0, data, 70, numbers, 1), 0);
    EXPECT_EQ(kiv_xvsele(0, data), 0);
    void* binding = nullptr;
    ASSERT_EQ(kiv_xvgeti(0, data, 3, &binding), 0);
    double deaths = 0, age = 0;
    char age_fmt[4];
    ASSERT_EQ(kiv_xvgetd(0, binding, 3, 0, &deaths, 8, 0, 0, 0), 0);
    // Variable 2 is bound twice: formatted into 4 bytes, where the schema's value format turns 1
    // into "<1  " and 2 into "2   ", and as a double.
    ASSERT_EQ(kiv_xvgetd(0, binding, 2, 0, age_fmt, 4, 4, 0, 0), 0);
    ASSERT_EQ(kiv_xvgetd(0, binding, 2, 0, &age, 8, 0, 0, 0), 0);
    EXPECT_EQ(kiv_xvgete(0, binding), 0);
    void* ref_binding = nullptr;
    ASSERT_EQ(kiv_xvgeti(0, ref, 1, &ref_binding), 0);
    double stdpop = 0;
    ASSERT_EQ(kiv_xvgetd(0, ref_binding, 3, 0, &stdpop, 8, 0, 0, 0), 0);
    kiv_xvgete(0, ref_binding);

    std::vector<std::string> seen;
    // Each sex group is read twice with a rewind between passes, so each row shows twice; then the
    // reference is synced to the group and its stdpop rows are summed.
    while (kiv_xbynext(0, data) > 0) {
        std::string g = data_set_of(data)->by_line() + ":";
        for (int pass = 0; pass < 2; ++pass) {  // populations, then strata
            void* row = nullptr;
            for (;;) {
                ASSERT_EQ(kiv_xybyget(0, data, &row), 0);
                if (!row) break;
                kiv_xyvget(0, data);
                g += " " + text(age_fmt, 4) + "/" + std::to_string(int(deaths));
            }
            if (pass == 0) kiv_xbyrwnd(0, data, 66);
        }
        ASSERT_EQ(kiv_xbysync(0, data, ref), 0);
        void* row = nullptr;
        double pop = 0;
        // A null row pointer marks the end of the group's rows.
        while (kiv_xybyget(0, ref, &row) == 0 && row) {
            kiv_xyvget(0, ref);
            pop += stdpop;
        }
        kiv_xbyrwnd(0, ref, 66);
        g += " ref " + std::to_string(int(pop));
        seen.push_back(g);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "sex=F: <1  /10 2   /20 <1  /10 2   /20 ref 300",
                        "sex=M: <1  /30 <1  /30 ref 333"}));
}

TEST(DataServices, ErrorsGoThroughTheHandler) {
    TempDir dir;
    dir.write("s.csv", "g,name\n2,a\n1,b\n");
    Library lib(dir.path());
    StepData step(lib);
    void* data = step.open("s", false);
    ThrowingEvents throwing;
    step.set_events(&throwing);

    // A character variable bound as a number would lose its values.
    void* binding = nullptr;
    // The binding here takes one value. The request binds variable 2, the character variable name,
    // as an 8-byte number, which the handler must turn into an error.
    ASSERT_EQ(kiv_xvgeti(0, data, 1, &binding), 0);
    try {
        double x;
        kiv_xvgetd(0, binding, 2, 0, &x, 8, 0, 0, 0);
        ADD_FAILURE() << "no error";
    } catch (const HandledError& e) {
        EXPECT_NE(e.text.find("variable name of data set WORK.S is character"), std::string::npos) << e.text;
    }

    // Unsorted BY data, found while reading rows.
    step.set_by(data, {1}, {false}, false);
    // With the flag false, g=2 followed by g=1 is out of order. The first group starts, and the
    // second row read raises the error.
    ASSERT_EQ(kiv_xbynext(0, data), 1);
    void* row = nullptr;
    kiv_xybyget(0, data, &row);
    try {
        kiv_xybyget(0, data, &row);
        ADD_FAILURE() << "no error";
    } catch (const HandledError& e) {
        EXPECT_NE(e.text.find("g=1 follows g=2"), std::string::npos) << e.text;
    }
    step.set_events(nullptr);

    // Without a handler the DataError itself arrives.
    step.set_by(data, {1}, {true}, false);
    // With the flag true, the same rows form two groups and then none remain.
    EXPECT_EQ(kiv_xbynext(0, data), 1);
    EXPECT_EQ(kiv_xbynext(0, data), 1);
    EXPECT_EQ(kiv_xbynext(0, data), 0);
    // The flag is false again and no handler is set, so the second group's start throws the
    // DataError itself.
    step.set_by(data, {1}, {false}, false);
    kiv_xbynext(0, data);
    EXPECT_THROW(kiv_xbynext(0, data), DataError);

    // A handle that is no data set is an internal error, not a crash.
    int junk = 0;
    // A pointer that is not a data set handle makes data_set_of return null and the service throw
    // logic_error.
    EXPECT_THROW(kiv_xbynext(0, &junk), std::logic_error);
    EXPECT_EQ(data_set_of(&junk), nullptr);

    // A missing data set is an error naming its file.
    EXPECT_THROW(step.open("absent", false), DataError);
}
