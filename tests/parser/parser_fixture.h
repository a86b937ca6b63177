// Test support for the statement parser: an in-memory host environment with
// a few data sets, and a helper that parses a step with the module's tables.
#pragma once
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/records.h"
#include "kiv/parser/parser.h"
#include "velmora/syntax/grammar_names.h"
#include "velmora/syntax/grammar_tables.h"

namespace parser_test {

// One variable of a fake data set; numeric false marks a character variable, and its number for
// the parser is its 1-based place in the data set's list.
struct Variable {
    std::string name;
    bool numeric;
};

// A data set as the fake host hands it out: the parser only holds a DataSet* as an opaque void*
// handle and asks the host for its name and variables.
struct DataSet {
    std::string name;
    std::vector<Variable> variables;
};

// A message as the parser reported it; the tests use severity 'E' for errors and 'W' for warnings.
struct Message {
    char severity;
    int line, column;
    std::string text;
};

// Host environment kept entirely in memory: it records each open, each option text, each message
// and each trace so that tests can inspect them after parse_step returns.
class FakeEnv : public kiv::parser::Env {
public:
    // The keys are upper-case because open_data_set upper-cases the requested name before looking
    // it up; STUDY's order fixes the variable numbers the tests expect, e.g. agegrp is 3 and 'age
    // group' is 14.
    FakeEnv() {
        add("STUDY", {{"state", false}, {"sex", false}, {"agegrp", true}, {"x1", true}, {"x2", true},
                      {"x3", true}, {"y01", true}, {"y02", true}, {"name", false}, {"deaths", true},
                      {"pop", true}, {"rate", true}, {"group", false}, {"age group", false}, {"year", true}});
        add("CANCER.DEATHS", {{"agegrp", true}, {"deaths", true}, {"pop", true}});
        add("WORK.LAST", {{"a", true}, {"b", false}});
    }
    // Replaces any set of the same name; the unique_ptr keeps each DataSet at a fixed address, so
    // handles already given to the parser stay valid when more sets are added.
    void add(const std::string& name, std::vector<Variable> vars) {
        sets[name] = std::make_unique<DataSet>(DataSet{name, std::move(vars)});
    }

    // Each block is zero-filled and owned by the env, so addresses the parser stores in the result
    // stay valid exactly as long as this FakeEnv does.
    void* allocate(size_t bytes) override {
        blocks.emplace_back(new char[bytes]());
        return blocks.back().get();
    }
    // The request is recorded before the lookup, so failed opens also appear in opened; a quoted
    // name gets a "path:" prefix, e.g. 'data/us.csv' is recorded as "path:DATA/US.CSV". On a miss
    // the host itself reports the error, with the name as written, and returns null.
    void* open_data_set(const std::string& name, bool quoted, int line, int column) override {
        std::string key = name;
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        opened.push_back((quoted ? "path:" : "") + key);
        auto it = sets.find(key);
        if (it == sets.end()) {
            message('E', line, column, "Data set " + name + " does not exist.");
            return nullptr;
        }
        return it->second.get();
    }
    // Options are recorded as "text@line:column" and the data set opened as without them.
    void* open_data_set(const std::string& name, bool quoted, int line, int column, const std::string& options,
                        int options_line, int options_column) override {
        // The record is made even when the open that follows fails.
        data_set_options.push_back(options + "@" + std::to_string(options_line) + ":" + std::to_string(options_column));
        return open_data_set(name, quoted, line, column);
    }
    // has_default lets a test simulate a host with no last data set.
    void* default_data_set() override { return has_default ? sets["WORK.LAST"].get() : nullptr; }
    // These take the handles returned by open_data_set or default_data_set; variable numbers are
    // 1-based, hence n - 1, and at() throws for a number outside the data set.
    std::string data_set_name(void* ds) override { return static_cast<DataSet*>(ds)->name; }
    int variable_count(void* ds) override { return int(static_cast<DataSet*>(ds)->variables.size()); }
    std::string variable_name(void* ds, int n) override { return static_cast<DataSet*>(ds)->variables.at(size_t(n - 1)).name; }
    bool variable_is_numeric(void* ds, int n) override {
        return static_cast<DataSet*>(ds)->variables.at(size_t(n - 1)).numeric;
    }
    // All severities are kept in arrival order; errors() filters them.
    void message(char severity, int line, int column, const std::string& text) override {
        messages.push_back({severity, line, column, text});
    }
    void trace(const std::string& text) override { traces.push_back(text); }

    // Only 'E' messages, so warnings such as the cut of a long EXPOSED= text do not count as
    // errors.
    std::vector<Message> errors() const {
        std::vector<Message> out;
        for (const auto& m : messages)
            if (m.severity == 'E') out.push_back(m);
        return out;
    }

    // Keyed by upper-case name, matching the normalisation in open_data_set.
    std::map<std::string, std::unique_ptr<DataSet>> sets;
    bool has_default = true;
    // Storage handed out by allocate, freed with the env.
    std::vector<std::unique_ptr<char[]>> blocks;
    // One entry per open request, in the order the parser made them.
    std::vector<std::string> opened;
    std::vector<std::string> data_set_options;
    std::vector<Message> messages;
    std::vector<std::string> traces;
};

// The parser table block as sratg builds it, without the routines (the parser
// then calls its own token and semantic routines).
inline KivParserTables table_block() {
    // Starts from the bytes of pc for the whole block, then overwrites its tables array with the
    // module's fifteen tables.
    KivParserTables b;
    std::memcpy(&b, &pc, sizeof b);
    // The position of each table in this array is the position it takes in the block's tables
    // field.
    const void* tables[15] = {prdlst, prdndx, lhstbl, prslst, prsndx, actmap,  argndx, argtbl,
                              symtbl, symndx, symmap, delcost, inscost, insndx, instbl};
    std::memcpy(b.tables, tables, sizeof tables);
    return b;
}

// One parsed step.
struct Parsed {
    // parse_step's return value; 0 when the step parsed cleanly.
    int status = 0;
    // Value-initialised, so every slot the parser leaves alone reads as absent with a null
    // address.
    KivParseResult result{};
    // The result's slot addresses point into memory this env allocated, so they are valid only
    // while this Parsed lives.
    FakeEnv env;

    // Reads one option bit through kiv_bit.
    bool bit(int n) const { return kiv_bit(&result, n); }
    // Counts the set bits among 0 to 63.
    int bit_count() const {
        int n = 0;
        for (int i = 0; i < 64; ++i) n += bit(i);
        return n;
    }
    // No bounds check: s must be a valid slot index.
    const KivSlot& slot(int s) const { return result.slots[s]; }
    bool has(int s) const { return result.slots[s].present != 0; }
    // A list slot holds count int32 values at its address, e.g. the variable numbers 4, 5, 6 for
    // "x1-x3"; a null address gives an empty list.
    std::vector<int> numbers(int s) const {
        const KivSlot& sl = slot(s);
        const auto* p = static_cast<const int32_t*>(sl.address);
        return p ? std::vector<int>(p, p + sl.count) : std::vector<int>{};
    }
    // The BY slot stores count variable numbers followed by count flag words; this returns the
    // second half, e.g. for count 4 the values p[4] to p[7].
    std::vector<int> by_flags() const {
        const KivSlot& sl = slot(kSlotBy);
        const auto* p = static_cast<const int32_t*>(sl.address);
        return p ? std::vector<int>(p + sl.count, p + 2 * sl.count) : std::vector<int>{};
    }
    // The text is count bytes long and is copied by length, not up to a terminating zero.
    std::string text(int s) const {
        const KivSlot& sl = slot(s);
        return sl.address ? std::string(static_cast<const char*>(sl.address), size_t(sl.count)) : std::string();
    }
};

// Parses the statements (one per element, on lines 1, 2, ...) into *out.
inline void parse_into(Parsed* out, const std::vector<std::string>& statements, int trace_bits = 0) {
    // Statement n is placed at line n, column 1, which is what the tests' expected message
    // positions assume.
    std::vector<kiv::parser::SourceStatement> st;
    int line = 1;
    for (const auto& s : statements) st.push_back({s, line++, 1});
    const KivParserTables block = table_block();
    out->status = kiv::parser::parse_step(block, st, trace_bits, out->env, &out->result);
}

// Convenience wrapper that builds a fresh Parsed and fills it through parse_into.
inline std::unique_ptr<Parsed> parse(const std::vector<std::string>& statements, int trace_bits = 0) {
    auto p = std::make_unique<Parsed>();
    parse_into(p.get(), statements, trace_bits);
    return p;
}

}  // namespace parser_test
