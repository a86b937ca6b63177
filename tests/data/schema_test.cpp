// The schema sidecar: numbers JSON can write but a double cannot hold are a
// data error naming the schema file, not an escaping parser exception.
#include <gtest/gtest.h>

#include <string>

#include "kiv/data/error.h"
#include "kiv/data/schema.h"
#include "tests/support/files.h"

using kivtest::TempDir;

namespace {

TEST(Schema, NumbersOutOfRangeAreDataErrorsNamingTheFile) {
    const char* const cases[] = {
        R"({"variables": {"a": {"format": {"width": 1e400}}}})",
        R"({"variables": {"a": {"label": "x"}}, "extra": -1e400})",
    };
    TempDir dir;
    for (const char* text : cases) {
        const std::string path = dir.write("d.schema.json", text);
        try {
            kiv::data::read_schema(path);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const kiv::data::DataError& e) {
            EXPECT_EQ(e.file(), path) << text;
            EXPECT_NE(e.detail().find("out of range"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
