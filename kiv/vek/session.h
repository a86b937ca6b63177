// The session: the report model of one run, filled by the runner (steps,
// messages, BY values) and by the VEK object system (delivered tables and
// graphs). The renderers read it when the run is over.
//
// Runner protocol:
//     kiv::vek::Session session;
//     session.set_graphics(true);              // --graphics / OPTIONS NOGRAPHICS
//     session.set_titles({"Cancer mortality"}); // TITLE statements
//     session.begin_step("VELMORA", 3);        // activates the VEK services for this step
//     session.set_by({{"sex", "F"}});          // before each BY group's output
//     session.add_message(908, 143, "NOTE", "...");
//     session.end_step(exit_code);             // releases the step's VEK objects
//     kiv::render::write_report(out, "prog.kiv", session, log_text);
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kiv/vek/report_model.h"

namespace kiv::vek {

class ObjectSystem;

// What the study data says of a variable that a table shows (a GROUP or
// STRATA column): its label, and the formatted text of a value (nullopt
// when its value format has none for it, or it has no format).
struct VariableView {
    std::string label;
    std::function<std::optional<std::string>(const Value&)> format;
};
using VariableLookup = std::function<std::optional<VariableView>(const std::string& name)>;

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Whether graphics output is enabled (the answer of the graphics query).
    void set_graphics(bool on) { graphics_ = on; }
    bool graphics() const { return graphics_; }

    // TITLE lines shown above the output of the steps that begin after this call.
    void set_titles(std::vector<std::string> titles) { titles_ = std::move(titles); }

    // Starts a step: a fresh object system for it, and this session becomes
    // the one the VEK services deliver into. A step still open is ended first
    // (with its exit code unchanged).
    void begin_step(std::string procedure, int line);
    // A log message of the current step (ignored outside a step).
    void add_message(int set, int number, std::string severity, std::string text, MessageWhere where = {});
    // The BY values of the BY group whose output follows; empty without BY.
    // Each call begins a new BY group (numbered in the step from 1).
    void set_by(ByValues by);
    // How the current step's GROUP and STRATA columns are labelled and
    // formatted: each delivered table's "Population" and "Strata" columns
    // take the variable's label as heading and its values their formatted
    // texts. Cleared when a step begins or ends.
    void set_variable_lookup(VariableLookup lookup) { lookup_ = std::move(lookup); }
    // Ends the current step: records its exit code and releases its objects.
    // Outputs already delivered stay; objects not delivered are dropped.
    void end_step(int exit_code);

    const std::vector<Step>& steps() const { return steps_; }

    // The session the VEK services deliver into: the last one that began a
    // step and has not been destroyed. Null when there is none.
    static Session* active();

    // --- used by the object system ---
    ObjectSystem* objects() { return objects_.get(); }   // null outside a step
    Step* current_step();                                 // null outside a step
    const ByValues& by() const { return by_; }
    // Appends an output to the current step, stamped with the current BY
    // values. A graph gets its file name here. Ignored outside a step.
    void deliver(Output output);

private:
    bool graphics_ = true;
    std::vector<std::string> titles_;
    std::vector<Step> steps_;
    bool in_step_ = false;
    ByValues by_;
    int64_t by_group_ = 0;        // set_by calls in the step
    std::set<std::string> plot_files_;   // the plot files given out in the run
    std::unique_ptr<ObjectSystem> objects_;
    VariableLookup lookup_;
    void label_columns(TableOutput& t) const;
    // A new plot file of the current step: "plots/step2-rate-year=2020.svg",
    // with "-2", "-3" ... when the name was given out before.
    std::string plot_file(const std::string& graph_name, const ByValues& by);
};

}  // namespace kiv::vek
