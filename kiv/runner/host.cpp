// Run state, pools and the log.
#include "kiv/runner/host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "kiv/data/step_data.h"
#include "kiv/render/text_util.h"
#include "kiv/runner/limits.h"

namespace kiv::runner {

namespace {
void* pool_alloc(KivPool* p, int64_t size, int) { return Pool::from(p)->allocate(size); }
void pool_free(KivPool*, void*, int, int) {}  // blocks live until the pool is released
const KivPoolOps kPoolOps = {&pool_alloc, &pool_free};

Settings g_settings;
StepContext* g_step = nullptr;
std::string g_log;

// The memory reserve (see install_memory_reserve).
constexpr size_t kReserveBytes = size_t(8) << 20;
void* g_reserve = nullptr;

// The allocation fails; the reserve is given back for the handler of the
// failure (logging it, writing the report), not to the step that ran out.
[[noreturn]] void on_memory_exhausted() {
    std::free(g_reserve);
    g_reserve = nullptr;
    throw std::bad_alloc();
}
}  // namespace

const char kNoMemoryMessage[] =
    "The step ran out of memory and was stopped. Give kiv more memory, or make the step smaller: "
    "fewer strata or BY groups, or lower limits such as MAXSTRATA and MAXRECORD.";

void install_memory_reserve() {
    std::set_new_handler(&on_memory_exhausted);
    if (g_reserve == nullptr) {
        g_reserve = std::malloc(kReserveBytes);
        // Touch it, so that the reserve is real memory and not only address space.
        if (g_reserve != nullptr) std::memset(g_reserve, 0, kReserveBytes);
    }
}

Pool::Pool() {
    handle_.header.ops = &kPoolOps;
    handle_.owner = this;
}
Pool::~Pool() {
    for (void* b : blocks_) std::free(b);
}
// The procedure does not check its blocks for null: a block that cannot be
// had ends the step as operator new does, with std::bad_alloc.
void* Pool::allocate(int64_t size) {
    if (size < 0) return nullptr;
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 16);  // before the block
    void* b = std::calloc(1, size_t(size) + 16);
    if (b == nullptr) on_memory_exhausted();
    blocks_.push_back(b);
    bytes_ += size_t(size);
    return b;
}
Pool* Pool::from(KivPool* p) {
    return reinterpret_cast<Handle*>(p)->owner;
}

Settings& settings() { return g_settings; }
StepContext* current_step() { return g_step; }
void set_current_step(StepContext* s) { g_step = s; }
Pool& global_pool() {
    static Pool pool;
    return pool;
}

void log_line(const std::string& raw) {
    const std::string line = render::printable_utf8(raw, true);
    g_log += line;
    g_log += '\n';
    // --quiet hides the log but never an error.
    if (!g_settings.quiet || line.compare(0, 6, "ERROR:") == 0) std::cerr << line << '\n';
}
const std::string& log_text() { return g_log; }
void clear_log() { g_log.clear(); }

MessageWhere reading_location() {
    const data::StepData* store = data::StepData::current();
    if (store == nullptr) return {};
    data::RowLocation at = store->location();
    return {std::move(at.data_set), std::move(at.file), at.line, 0, at.group, std::move(at.by)};
}

void log_message(catalog::Severity severity, const std::string& text, int set, int number,
                 const MessageWhere* where) {
    MessageWhere here;
    if (where != nullptr) here = *where;
    else if (g_step != nullptr) here = reading_location();
    std::string line;
    const char* name = catalog::severity_name(severity);
    if (*name) line = std::string(name) + ": ";
    line += vek::where_prefix(here) + text;
    if (g_step != nullptr && g_step->step != nullptr)
        line += " [" + g_settings.program_name + ", step at line " + std::to_string(g_step->step->line) + "]";
    log_line(line);
    if (g_step != nullptr) {
        g_step->messages.push_back({set, number, severity, text, std::move(here)});
        if (severity == catalog::Severity::Error) ++g_step->errors;
    }
}

void stop_after_too_many_errors() {
    StepContext* s = g_step;
    const uint64_t limit = limits().errors;
    if (s == nullptr || uint64_t(s->errors) < limit) return;
    log_message(catalog::Severity::Error,
                "Too many errors (" + std::to_string(limit) +
                    "); stopping the step. Mend the errors above, or raise the limit with the host option "
                    "MAXERRORS.");
    throw StepExit{kExitTooManyErrors};
}

}  // namespace kiv::runner
