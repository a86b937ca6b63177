// Fuzz target: the program reader and the statement parser. The input is a
// program text; it is split into statements and steps as kiv reads it, and
// every PROC step is parsed with the module's grammar tables, once plainly and
// for one input in four once more with both traces on. Every input must end
// with a parse status (never a crash, a hang or a sanitizer report), and
// tracing must not change it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kiv/runner/program.h"
#include "tests/parser/parser_fixture.h"

namespace {

// Answers every data set name: a known one as the fixture has it, any other
// with the study data set, so that parsing goes on past DATA= and REFDATA=.
class AnyDataEnv : public parser_test::FakeEnv {
public:
    AnyDataEnv() {
        add("STUDY", {{"year", true},   {"region", false}, {"agegrp", true}, {"sex", false},
                      {"deaths", true}, {"pyears", true},  {"stdpop", true}, {"age", false},
                      {"pop", true},    {"rate", true},    {"risk", true},   {"group", false},
                      {"state", false}, {"x1", true},      {"x2", true},     {"name", false}});
    }
    void* open_data_set(const std::string& name, bool quoted, int line, int column) override {
        if (name.rfind("nope", 0) == 0) return FakeEnv::open_data_set(name, quoted, line, column);
        return sets["STUDY"].get();
    }
};

int parse(const kiv::runner::ProcStep& step, int trace_bits) {
    std::vector<kiv::parser::SourceStatement> statements;
    for (const auto& s : step.statements) statements.push_back({s.text, s.line, s.column});
    const KivParserTables block = parser_test::table_block();
    AnyDataEnv env;
    KivParseResult result{};
    return kiv::parser::parse_step(block, statements, trace_bits, env, &result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kiv::runner::settings() = kiv::runner::Settings{};
    kiv::runner::settings().quiet = true;
    std::vector<kiv::runner::ProcStep> steps;
    try {
        steps = kiv::runner::read_program(text);
    } catch (const kiv::runner::ProgramError&) {
        // An unknown statement or procedure: the step statements are still parsed below.
        // A text refused as a whole (not a text file, an unclosed comment) is a clean error.
        try {
            for (const auto& s : kiv::runner::split_statements(text)) {
                if (steps.empty()) steps.push_back({"VELMORA", s.line, {}, ""});
                steps.back().statements.push_back(s);
            }
        } catch (const kiv::runner::ProgramError&) {
            return 0;
        }
    }
    // Each parse sets up the grammar afresh, which costs more than most inputs:
    // at most eight steps are parsed, and the traced parse runs for a quarter
    // of the inputs.
    if (steps.size() > 8) steps.resize(8);
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    for (const auto& step : steps) {
        const int plain = parse(step, 0);
        if (plain != 0 && plain != kiv::parser::kParseSyntaxError && plain != kiv::parser::kParseDataError)
            std::abort();
        if (hash % 4 != 0) continue;
        const int traced = parse(step, kiv::parser::kTraceSemantic | kiv::parser::kTraceSyntax);
        if (traced != plain) std::abort();
    }
    return 0;
}
