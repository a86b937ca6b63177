// Helpers shared by the study and reference readers: stratum records, the
// ORDER=DATA level numbering, stratum labels and the row cursor.
#pragma once

struct RatState;
struct RatStratum;

// The spare stratum record, allocated when there is none, in its initial
// state: links and balance zero, population and reference values missing,
// absent flags 1 in DIRECT (0 otherwise).
RatStratum* rat_spare(RatState* p);
// Clears the spare record for the next row (links, balance, keys, values).
void rat_clear_stratum(RatState* p, RatStratum* s);
// Returns the spare record to its initial state after a row that wrote only
// population j's events, time, rate and absent flag and its keys (which the
// next row overwrites): cheaper than rat_clear_stratum.
void rat_reset_spare(RatState* p, RatStratum* s, int j);

// Positions data on the next row of its current BY group and fetches the
// bound variables; false at the group's end.
bool rat_next_row(RatState* p, void* data);

// True when any strata value of the current row is missing.
bool rat_strata_missing(const RatState* p);

// Numbers the current row's formatted strata values in the step's level
// lists (ORDER=DATA) into s->level_no.
void rat_number_levels(RatState* p, RatStratum* s);

// Copies the current row's strata key into s.
void rat_copy_key(const RatState* p, RatStratum* s);

// Builds the current row's stratum label ("name=value name=value") into
// stratum_label.
void rat_build_stratum_label(RatState* p);

// Completes a row of which exactly two of events, time and rate are given.
void rat_complete_row(double* events, double* time, double rate);

// The checks of a row's raw values (negative events or rates, non-positive
// totals; for RISK events above the total and risks above 1); each ends the
// step with the data-error code. statement: "POPULATION" or "REFERENCE".
void rat_check_row(const RatState* p, double events, double time, double rate,
                   const char* statement);

// Merge helper: a missing sum takes the value; a missing value adds nothing.
void rat_add(double* sum, double value);
