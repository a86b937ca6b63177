// The option setup (sratini) step by step: each routine reads the parse result
// in RatState::parse and sets its fields, issuing notes and warnings and
// ending the step on fatal errors. sratini runs them in this order.
#pragma once
#include <cstdint>

struct RatState;
struct KivProcBlock;

// Clears the state, has the host parse the step, ends the step with the
// parser's status when parsing failed.
void rat_parse(RatState* p);
// Records the state in the instance block; parse result, pool, widths.
void rat_setup_start(RatState* p, KivProcBlock* block);
// Statistic, method, limits, effects, strata tables, label buffers, (AF).
void rat_options(RatState* p);
// The output manager on the output root, and its message set.
void rat_output_manager(RatState* p);
// The manager's answer whether graphics output is enabled.
int rat_graphics_enabled(RatState* p);
// Plot switches from the PLOTS option and graphics_on.
void rat_plots(RatState* p);
// The rate multiplier and its text.
void rat_multiplier(RatState* p);
// DATA= and REFDATA= with the POPULATION and REFERENCE statements.
void rat_data_sets(RatState* p);
// Joined STRATA names for plot headings.
void rat_strata_heading(RatState* p);
// Label texts and the information table's widths.
void rat_labels(RatState* p);

// Variable binding (binding.cpp).
void rat_bind_group(RatState* p);           // GROUP=: checks, name and label
void rat_bind_strata_names(RatState* p);    // STRATA: names, labels, ORDER=
void RatPop1(RatState* p);                  // POPULATION variables, study binding
void rat_bind_reference(RatState* p);       // REFERENCE variables and values, reference binding

// A rate multiplier: true when value (already truncated) is a power of ten
// from 1 to 10^18, with its power in *digits.
bool rat_power_of_ten(double value, int* digits);
