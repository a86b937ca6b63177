// Run state, pools and the log.
#include "kiv/runner/host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace kiv::runner {

namespace {
void* pool_alloc(KivPool* p, int64_t size, int) { return Pool::from(p)->allocate(size); }
void pool_free(KivPool*, void*, int, int) {}  // blocks live until the pool is released
const KivPoolOps kPoolOps = {&pool_alloc, &pool_free};

Settings g_settings;
StepContext* g_step = nullptr;
std::string g_log;
}  // namespace

Pool::Pool() {
    handle_.header.ops = &kPoolOps;
    handle_.owner = this;
}
Pool::~Pool() {
    for (void* b : blocks_) std::free(b);
}
void* Pool::allocate(int64_t size) {
    if (size < 0) return nullptr;
    void* b = std::calloc(1, size_t(size) + 16);
    if (b == nullptr) return nullptr;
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

void log_line(const std::string& line) {
    g_log += line;
    g_log += '\n';
    if (!g_settings.quiet) std::cerr << line << '\n';
}
const std::string& log_text() { return g_log; }

void log_message(catalog::Severity severity, const std::string& text, int set, int number) {
    std::string line;
    const char* name = catalog::severity_name(severity);
    if (*name) line = std::string(name) + ": ";
    line += text;
    if (g_step != nullptr && g_step->step != nullptr)
        line += " [" + g_settings.program_name + ", step at line " + std::to_string(g_step->step->line) + "]";
    log_line(line);
    if (g_step != nullptr) g_step->messages.push_back({set, number, severity, text});
}

}  // namespace kiv::runner
