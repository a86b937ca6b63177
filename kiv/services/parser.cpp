// The parser services (abi/services.def, vector 40): xsproc parses the running
// step's statements with the module's tables, opening DATA= and REFDATA=
// through the step's data-set store, and hands the BY list to the study data.
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "abi/exit_codes.h"
#include "kiv/data/dsoptions.h"
#include "kiv/data/standards.h"
#include "kiv/data/step_data.h"
#include "kiv/parser/parser.h"
#include "kiv/parser/state.h"
#include "kiv/runner/host.h"
#include "kiv/services/database.h"
#include "kiv/services/declarations.h"
#include "kiv/text.h"
#include "kiv/vek/session.h"
#include "velmora/syntax/grammar_names.h"

namespace kiv::runner {

namespace {

// The libraries of the run, as the settings give them.
data::Library make_library() {
    // The built-in STD folder is assigned before the program's own libraries, so any STD
    // assignment the program makes through settings().libraries is applied after it.
    data::Library lib(settings().work_dir, settings().program_dir);
    // The built-in library of standard populations, unless the program assigns STD itself.
    static bool warned = false;
    // An empty folder from standards_folder leaves STD unassigned.
    if (const std::string folder = data::standards_folder(); !folder.empty()) lib.assign("STD", folder);
    // This loop only warns. Names go through lower(), so "std", "Std" and "STD" all match. The
    // assignment itself happens in the next loop.
    for (const auto& [name, folder] : settings().libraries)
        if (lower(name) == "std" && !warned) {
            warned = true;
            log_message(catalog::Severity::Warning,
                        "The library STD assigned by the program replaces the built-in library of standard "
                        "populations.");
        }
    // A name that assign rejects is logged and skipped, and the remaining libraries are still
    // assigned.
    for (const auto& [name, folder] : settings().libraries) {
        if (!lib.assign(name, folder))
            log_message(catalog::Severity::Warning, "The library name " + name + " is not valid and was ignored.");
    }
    // Database libraries are added after the folder libraries. Their connection info is what
    // database_member later reads back through lib.database().
    for (const auto& [name, conninfo] : settings().databases) {
        if (!lib.assign_database(name, conninfo))
            log_message(catalog::Severity::Warning, "The library name " + name + " is not valid and was ignored.");
    }
    return lib;
}

// A data error inside a data service: the message, located at the line the
// error names (else at the current row) and in the current BY group, then
// the step ends.
[[noreturn]] void on_data_error(const data::DataError& e) {
    // Starts from the current reading location (row and BY group); the fields below replace only
    // the file, line and column.
    MessageWhere where = reading_location();
    std::string path = e.file();
    long line = e.line(), column = e.column();
    // A data set made by its options: the line of the file it was made from.
    const bool made = data::options_source_line(e.file(), path, line);
    // For a data set made by its options, only the line is carried over to the options file, and
    // the column is set to 0.
    if (made) column = 0;
    if (line > 0) {
        const std::string file = file_name(path);
        // Once the error points at a different file, the data set name of the reading location no
        // longer belongs to it, so it is cleared.
        if (file != where.file) where.data_set.clear();
        where.file = file;
        where.line = line;
        where.column = column;
        // With a line known, the bare detail is logged, because the location travels in `where`.
        log_message(catalog::Severity::Error, e.detail(), 0, 0, &where);
    } else {
        log_message(catalog::Severity::Error, made ? data::DataError(path, 0, 0, e.detail()).what() : e.what(), 0, 0,
                    &where);
    }
    // The StepExit exception unwinds out of the data service and ends the step with kExitData,
    // which is why the function is [[noreturn]].
    throw StepExit{kExitData};
}

// The step's libraries and data sets. The data services tell it of their
// errors, which end the step, and of each new BY group of the study data,
// whose values head the output that follows.
struct StepStore : data::StepEvents {
    // Declared before `data` because `data` is built from it in the initializer list, and members
    // are initialized in declaration order. Swapping the two would hand StepData an unbuilt
    // library.
    data::Library library;
    data::StepData data;
    DatabaseSets databases;   // data sets of database libraries
    // Passes `this` as the StepEvents listener, so the step data's errors and BY-group changes
    // come back to the two overrides below.
    explicit StepStore(data::Library lib) : library(std::move(lib)), data(library, this) {}
    void data_error(const data::DataError& e) override { on_data_error(e); }
    void new_group(const data::DataSet& ds) override {
        // With no active session the group's BY values are dropped.
        if (vek::Session* s = vek::Session::active()) s->set_by(ds.by_values());
    }
};

// Created lazily on the first data service of a step and kept in the step's host_data.
// current_step() must not be null. The static_cast requires that nothing else stores another type
// in host_data.
StepStore& step_store() {
    StepContext* s = current_step();
    if (!s->host_data) s->host_data = std::make_shared<StepStore>(make_library());
    return *static_cast<StepStore*>(s->host_data.get());
}

// The database library and member of a two-level name whose library is a
// database; false for any other name.
bool database_member(const data::Library& lib, const std::string& name, bool quoted, std::string& conninfo,
                     std::string& library, std::string& member) {
    // Splits at the first dot: "clinic.visits" gives library "clinic" and member "visits". A
    // quoted name or a one-level name is never a database member. The result is true only when
    // lib.database returns non-empty connection info for that library.
    const size_t dot = name.find('.');
    if (quoted || dot == std::string::npos) return false;
    library = name.substr(0, dot);
    member = name.substr(dot + 1);
    conninfo = lib.database(library);
    return !conninfo.empty();
}

// The parser's view of the host: memory from the step's pool, data sets through the StepStore,
// variable metadata, and messages that go to the log.
class HostEnv : public parser::Env {
public:
    void* allocate(size_t bytes) override {
        StepContext* s = current_step();
        // Every parser allocation comes from the step's first pool, which is created on demand
        // here. Memory therefore lives as long as that pool.
        if (s->pools.empty()) s->pools.push_back(std::make_unique<Pool>());
        return s->pools.front()->allocate(int64_t(bytes));
    }
    void* open_data_set(const std::string& name, bool quoted, int line, int column) override {
        try {
            std::string conninfo, library, member;
            // Database members go to the database sets, which read their rows only after parsing
            // (kiv_xsproc calls databases.read). Every other name opens through the step data.
            if (database_member(step_store().library, name, quoted, conninfo, library, member))
                return step_store().databases.open(step_store().data, conninfo, library, member, nullptr);
            void* handle = step_store().data.open(name, quoted);
            if (const data::DataSet* d = data::data_set_of(handle))
                for (const std::string& w : d->warnings()) message('W', line, column, w);
            return handle;
        } catch (const data::DataError& e) {
            message('E', line, column, e.what());
            return nullptr;
        }
    }
    void* open_data_set(const std::string& name, bool quoted, int line, int column, const std::string& options,
                        int options_line, int options_column) override {
        try {
            // The options are parsed before anything is opened, so an option syntax error is
            // reported at the options' own line and column (the OptionError handler) and nothing
            // is opened.
            const data::DataSetOptions o = data::parse_data_set_options(options, options_line, options_column);
            std::string conninfo, library, member;
            if (database_member(step_store().library, name, quoted, conninfo, library, member))
                return step_store().databases.open(step_store().data, conninfo, library, member, &o);
            // Opened straight from the library rather than through the step data. Only the derived
            // set is adopted below; `source` is destroyed when this call returns.
            std::unique_ptr<data::DataSet> source = step_store().library.open(name, quoted);
            for (const std::string& w : source->warnings()) message('W', line, column, w);
            std::unique_ptr<data::DataSet> derived =
                data::apply_data_set_options(*source, o, data::options_file_path());
            // `w` is a copy, so rewriting it leaves the derived set's own warning list unchanged.
            // For example, a warning naming the derived path becomes one naming "<source path>
            // (after its data set options)".
            for (std::string w : derived->warnings()) {
                // For an empty source the loop stops at the first derived warning, so none of them
                // is reported.
                if (source->row_count() == 0) break;   // said above
                if (const size_t at = w.find(derived->path()); at != std::string::npos)
                    w.replace(at, derived->path().size(), source->path() + " (after its data set options)");
                message('W', line, column, w);
            }
            // adopt takes ownership of the derived set and returns the handle that the parser
            // keeps.
            return step_store().data.adopt(std::move(derived));
        } catch (const data::OptionError& e) {
            message('E', e.line(), e.column(), e.what());
            return nullptr;
        } catch (const data::DataError& e) {
            message('E', line, column, e.what());
            return nullptr;
        }
    }
    void* default_data_set() override { return nullptr; }
    std::string data_set_name(void* h) override {
        const data::DataSet* d = data::data_set_of(h);
        return d ? d->name() : std::string("(unknown)");
    }
    int variable_count(void* h) override {
        const data::DataSet* d = data::data_set_of(h);
        return d ? d->variable_count() : 0;
    }
    // h must be a handle of an open data set, and number a variable number of that data set.
    std::string variable_name(void* h, int number) override {
        return data::data_set_of(h)->variable(number).name;
    }
    bool variable_is_numeric(void* h, int number) override {
        return data::data_set_of(h)->variable(number).type == data::VarType::Numeric;
    }
    void message(char severity, int line, int column, const std::string& text) override {
        // 'E' maps to Error and 'W' to Warning; any other character is logged as a Note.
        catalog::Severity sev = severity == 'E'   ? catalog::Severity::Error
                                : severity == 'W' ? catalog::Severity::Warning
                                                  : catalog::Severity::Note;
        log_message(sev, text + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")");
        // Runs after every message, notes included.
        stop_after_too_many_errors();
    }
    void trace(const std::string& text) override { log_line(text); }
};

std::vector<parser::SourceStatement> source_statements() {
    std::vector<parser::SourceStatement> out;
    // Copies the text, line and column of each statement of the current step, in order.
    for (const Statement& st : current_step()->step->statements) out.push_back({st.text, st.line, st.column});
    return out;
}

// Gives the BY list to the study data set (DATA=).
void apply_by(KivParseResult* r) {
    // The BY slot holds by.count variable numbers followed by by.count flag words. For example,
    // count 2 with words {3, 5, kByDescending, 0} gives numbers 3 and 5, with only the first
    // descending.
    const KivSlot& by = r->slots[kSlotBy];
    void* data = r->slots[kSlotData].address;
    // Nothing is set when BY is absent or empty, or when there is no DATA= handle.
    if (!by.present || by.count <= 0 || by.address == nullptr || data == nullptr) return;
    const auto* words = static_cast<const int32_t*>(by.address);
    std::vector<int> numbers;
    std::vector<bool> descending;
    bool notsorted = false;
    for (int i = 0; i < by.count; ++i) {
        numbers.push_back(words[i]);
        descending.push_back((words[by.count + i] & parser::kByDescending) != 0);
        // A single kByNotsorted flag on any variable makes the whole list NOTSORTED.
        notsorted = notsorted || (words[by.count + i] & parser::kByNotsorted) != 0;
    }
    step_store().data.set_by(data, numbers, descending, notsorted);
}

// The study data's labels and value formats for the step's tables.
void set_variable_lookup(void* study) {
    vek::Session* session = vek::Session::active();
    if (session == nullptr || study == nullptr) return;
    // The lambda captures the handle rather than the data set, and resolves it again on each
    // lookup.
    session->set_variable_lookup([study](const std::string& name) -> std::optional<vek::VariableView> {
        const data::DataSet* ds = data::data_set_of(study);  // null once the step's data sets close
        if (ds == nullptr) return std::nullopt;
        const int number = ds->find(name);
        // A find() result of 0 means the name is not in the data set.
        if (number == 0) return std::nullopt;
        const data::Variable& v = ds->variable(number);
        vek::VariableView view{v.label, nullptr};
        if (v.has_format) {
            view.format = [ds, number](const vek::Value& value) -> std::optional<std::string> {
                const data::Variable& var = ds->variable(number);
                const std::string* label = nullptr;
                // A label is looked up only when the value's kind matches the variable's type:
                // numbers for numeric variables, text for character ones. Any mismatch, or a value
                // with no label, gives nullopt.
                if (var.type == data::VarType::Numeric && value.kind == vek::Value::Kind::Number)
                    label = var.format.find(value.number);
                else if (var.type == data::VarType::Character && value.kind == vek::Value::Kind::Text)
                    label = var.format.find(std::string_view(value.text));
                if (label == nullptr) return std::nullopt;
                return *label;
            };
        }
        return view;
    });
}

// Only its address is used: kiv_xtanch returns it. The value is never read.
int g_anchor = 0;

}  // namespace

}  // namespace kiv::runner

using namespace kiv::runner;

// Order of work: parse; store the result and status in the block whatever the outcome; then, only
// on success, read the database rows, install the variable lookup, and apply BY. Every error after
// parsing sets kExitData both in the block and in the return value.
int kiv_xsproc(uint64_t, void* tables, void* instance, int trace, int, int, int) {
    auto* block = static_cast<KivProcBlock*>(instance);
    HostEnv env;
    // Allocated from the step's pool, so the result outlives this call through
    // block->parse_result.
    auto* result = static_cast<KivParseResult*>(env.allocate(sizeof(KivParseResult)));
    int status = kiv::parser::parse_step(*static_cast<KivParserTables*>(tables), source_statements(), trace, env,
                                         result);
    block->parse_result = result;
    block->parse_status = int16_t(status);
    if (status == 0) {
        try {
            // Database data sets: their rows (or sums), now that the statements are known.
            step_store().databases.read(step_store().data, result);
        } catch (const kiv::data::DataError& e) {
            log_message(kiv::catalog::Severity::Error, e.what());
            block->parse_status = int16_t(status = kExitData);
            return status;
        } catch (const kiv::data::OptionError& e) {
            log_message(kiv::catalog::Severity::Error, e.what());
            block->parse_status = int16_t(status = kExitData);
            return status;
        }
        // set_variable_lookup does nothing for a null address.
        set_variable_lookup(result->slots[6].address);
        try {
            apply_by(result);
        } catch (const kiv::data::DataError& e) {
            log_message(kiv::catalog::Severity::Error, e.what());
            block->parse_status = int16_t(status = kExitData);
        }
    }
    return status;
}

int kiv_xttk(uint64_t, void* parser) { return kiv::parser::token_routine(parser); }
int kiv_xsem(uint64_t, void* parser, int action) { return kiv::parser::semantic_routine(parser, action); }
void* kiv_xtanch(uint64_t, int) { return &g_anchor; }
// Does nothing and always reports 0.
int kiv_xsfixsym(uint64_t, int, int, int, void**) { return 0; }
