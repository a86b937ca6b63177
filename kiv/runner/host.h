// The host's run state: options, the log, the module, memory pools and the
// step being run. Services reach the running step through current_step().
#pragma once
#include <map>
#include <memory>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "abi/exit_codes.h"
#include "abi/gcb.h"
#include "abi/records.h"
#include "kiv/catalog/catalog.h"
#include "kiv/vek/report_model.h"

namespace kiv::runner {

// Thrown by xexit: unwinds from the module back to the step runner.
struct StepExit {
    int code;
};

// Thrown by the command line or loader when the program cannot run at all.
struct FatalUsage {
    std::string message;
};

// A pool handing out zero-filled blocks, released whole.
class Pool {
public:
    Pool();
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    void* allocate(int64_t size);
    KivPool* handle() { return &handle_.header; }
    static Pool* from(KivPool* p);
    size_t bytes() const { return bytes_; }

private:
    struct Handle {
        KivPool header;     // first: the operation table the module calls through
        Pool* owner;
    } handle_;
    std::vector<void*> blocks_;
    size_t bytes_ = 0;
};

// One statement of the program, without its ';'.
struct Statement {
    std::string text;
    int line = 0;
    int column = 0;
};

// One PROC step: the procedure statement (without the word PROC) and the
// statements up to RUN.
struct ProcStep {
    std::string procedure;          // upper-cased procedure name
    int line = 0;
    std::vector<Statement> statements;
    std::string title;              // the TITLE in effect
};

// Where a message was issued (the row being read, the BY group).
using MessageWhere = vek::MessageWhere;

struct LogEntry {
    int set = 0;
    int number = 0;
    catalog::Severity severity = catalog::Severity::None;
    std::string text;               // the message, without its location
    MessageWhere where;
};

// Run-wide options and settings.
struct Settings {
    std::string program_name;       // as given on the command line
    std::string program_dir;        // folder of the program (quoted data set paths)
    std::string work_dir;           // one-level data set names
    std::map<std::string, std::string> libraries;  // upper-cased name -> folder
    std::map<std::string, std::string> databases;  // upper-cased name -> PostgreSQL connection string
    std::map<std::string, std::string> options;    // upper-cased host options
    bool graphics = true;
    bool quiet = false;
};

// The step being run.
struct StepContext {
    ProcStep* step = nullptr;
    std::vector<std::unique_ptr<Pool>> pools;
    std::vector<LogEntry> messages;
    KivProcBlock* proc_block = nullptr;
    std::shared_ptr<void> host_data;  // the data-set services' per-step store
    int exit_code = 0;
    int errors = 0;                   // ERROR lines logged so far
};

Settings& settings();
StepContext* current_step();
void set_current_step(StepContext* s);
Pool& global_pool();

// Writes a line to the log (standard error unless quiet; ERROR lines always)
// and keeps it for log.txt. Control characters other than tab are shown as
// U+FFFD: data values quoted in messages reach neither the terminal nor
// log.txt as raw control bytes.
void log_line(const std::string& line);
const std::string& log_text();
// Empties the kept log (a new run in the same process starts its own).
void clear_log();

// Logs a catalogue-style message of the running step (or of the run). A
// message of a step is located where the procedure is reading (see
// reading_location), or by `where` when given; the log line begins with
// vek::where_prefix.
void log_message(catalog::Severity severity, const std::string& text, int set = 0, int number = 0,
                 const MessageWhere* where = nullptr);
// Where the running step's procedure is reading: the current row of its data
// sets and the study data's BY group; empty when no data set is open.
MessageWhere reading_location();

// Ends the running step when it has logged more ERROR lines than the
// MAXERRORS limit allows: one last ERROR line, then StepExit. Called where the
// procedure's and the parser's messages are logged.
void stop_after_too_many_errors();

// Makes every failed allocation (operator new, and the pools' blocks) throw
// std::bad_alloc after giving back a reserve of memory kept for the purpose,
// so that the step runner can still log the failure and the report be
// written. Calling it again after a failure makes a new reserve.
void install_memory_reserve();

// The message of a step that ran out of memory.
extern const char kNoMemoryMessage[];

// The control block, with every vector filled from the service list.
KivGcb* control_block();

}  // namespace kiv::runner
