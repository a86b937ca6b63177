// The procedure state RatState (one per step, on the procedure entry's stack),
// the stratum record RatStratum with its per-population blocks, the ORDER=DATA
// level entry and the directly standardized result record.
#pragma once
#include <cstdint>

#include "abi/exit_codes.h"
#include "abi/gcb.h"
#include "abi/missing.h"    // kMissing, is_missing: the host's missing values
#include "abi/records.h"

// Codes shared by every stage.
enum : int {
    kDirect = 11, kIndirect = 12, kMh = 13,       // method
    kRate = 1, kRisk = 2,                         // stat
    kDiff = 11, kRatio = 12,                      // effect kinds
    kClNone = 0, kClNormal = 1, kClLognormal = 2, kClPoisson = 3,
    kClGammaConservative = 4, kClGamma = 5,       // cl_kind
    kOrderData = 1, kOrderFormatted = 2, kOrderInternal = 3,
    kDisplayIndex = 11, kDisplayLevel = 12,       // plot_display
    kAxisHorizontal = 11, kAxisVertical = 12,     // plot_strata_axis
};

// A text with its 16-bit length, blank-padded, never NUL-terminated.
template <int N>
struct RatText {
    int16_t len;
    char text[N];
};
using RatName = RatText<32>;
using RatLongText = RatText<kKivLabelSize>;

// A label record: its length and the address of a blank-filled buffer of
// kLabelBuffer bytes.
struct RatLabel {
    int16_t len;
    char* text;
};
inline constexpr int kLabelBuffer = kKivLabelSize;   // holds a display label

// Entries of RatState::pop_label: the study populations, then the reference.
enum RatPopulationEntry : int {
    kPopFirst = 0,        // the first study population (the only one without GROUP=)
    kPopSecond = 1,       // the second study population
    kPopReference = 2,    // the reference population
    kPopLabels = 3,
};

// The label records of RatState::label, by what they hold.
enum RatLabelId : int {
    kLabelClType = 0,            // "Type" of the limits of the overall estimates (cl_kind)
    kLabelStatsClType = 1,       // "Type" of the limits of the stratum rates (STATS(CL=))
    kLabelSmrClType = 2,         // "Type" of the limits of the stratum SMRs (SMR(CL=))
    kLabelPopulationColumn = 3,  // width of a column of group values or population labels
    kLabelMethod = 4,            // "Method": the method's name
    kLabelPopulation = 5,        // the plots' "Population" column: text buffer and width
    kLabelPopulation1 = 6,       // INDIRECT: the rate plot's "Population1" column
    kLabelDistPopulation = 7,    // DIRECT: width of the distribution plot's "Population"
    kLabelAfParameter = 8,       // "Parameter" of the attributable-fraction table
    kLabelAfType = 9,            // "Type" of the attributable-fraction table
    kLabelCount = 10,
};

// Per study population within a stratum: eight doubles.
struct RatPopStats {
    double events;      // events
    double time;        // population-time (RATE) or number at risk (RISK)
    double rate;        // given rate, then events/time
    double se;          // standard error of the rate
    double lcl, ucl;    // confidence limits of the rate
    double expected;    // expected events (or weighted rate)
    double prop;        // time / total time of the population
};

// A stratum: a node of the AVL index, later of the key-ordered list.
struct RatStratum {
    RatStratum* next;       // left subtree; after ztrelst, the next stratum
    RatStratum* right;      // right subtree
    int16_t balance;        // -1, 0, +1
    double ref_events;      // reference events
    double weight;          // reference size; MH weight in MH
    double ref_rate;        // reference rate or risk
    double ref_prop;        // weight / sum of weights
    RatPopStats pop[2];     // one block per study population
    double smr, smr_se, smr_lcl, smr_ucl;   // stratum SMR (INDIRECT)
    int32_t index;          // 1-based position in key order
    int32_t absent[2];      // DIRECT: 1 while population j has no row here
    double* level_no;       // ORDER=DATA level number of each strata value
    double* num_key;        // numeric strata values
    char* fmt_key;          // formatted strata values, concatenated
    char* char_key;         // raw character strata values, concatenated
    int16_t key_label_len;  // stratum label: name=value ...
    char key_label[kKivLabelSize];
};

// ORDER=DATA numbering of one strata variable's formatted values.
struct RatLevel {
    RatLevel* next;
    int32_t number;         // 1-based, order of first appearance
    char text[256];         // the formatted value, blank-padded
};

// A directly standardized estimate of one study population: ten doubles.
struct StdResult {
    double std_rate;
    double std_var;
    double std_se;
    double normal_lcl, normal_ucl;
    double lognormal_lcl, lognormal_ucl;
    double gamma_lcl;
    double gamma_ucl_conservative;
    double gamma_ucl_average;
};

inline constexpr int kMaxStrata = 64;   // STRATA variables of one step

struct RatState {
    // --- Setup: parse result, pool, element widths --------------------------
    KivParseResult* parse;          // the parse-result record
    KivPool* pool;                  // the step's memory pool
    int int_size, int_size2, dbl_size;  // 4, 8, 8

    // --- Options (decided by sratini) ---------------------------------------
    int stat;                       // 1 RATE, 2 RISK
    int method;                     // 11 DIRECT, 12 INDIRECT, 13 MH
    int strata_missing;             // STRATA / MISSING
    int var_divisor;                // option bit 18: N-1 divisor in binomial variances
    double alpha;                   // 1 - confidence level
    int cl_kind;                    // limits of standardized estimates
    int effect;                     // 12 RATIO, 11 DIFF, 0 none
    int show_strata_stats;          // STRATA / STATS
    int show_strata_smr;            // STRATA / SMR
    int stats_cl_req, strata_stats_cl;  // CL kind of STATS(CL=)
    int smr_cl_req, strata_smr_cl;      // CL kind of SMR(CL=)
    int strata_effect;              // STRATA / EFFECT: 11, 12 or 0
    int show_smr;                   // SMR table (INDIRECT)
    int show_af;                    // attributable-fraction table
    int af_exposed_given;           // GROUP(EXPOSED=) given
    RatLongText af_exposed;         // its text, left-justified
    void* output_root;              // root of the object system
    void* output_manager;           // the "manager" object
    int graphics_on;                // the host's graphics switch
    int plot_dist, plot_rate, plot_smr, plot_effect;  // plots wanted (plot_effect: 11/12)
    int plot_cl, plot_smr_cl;       // CL kinds the plots use
    double plot_range_max;          // largest double (initial plot range)
    double plot_range_zero;         // 0
    double bar_offset;              // 0.1
    int plot_display;               // 12 LEVEL, 11 INDEX
    int plot_strata_axis;           // 12 VERTICAL, 11 HORIZONTAL
    int64_t mult;                   // rate multiplier (0 for RISK)
    double mult_d;                  // as a double (1 for RISK)
    int mult_digits;                // its power of ten
    RatLongText mult_text;          // mult_d as text
    void* data;                     // DATA= handle, also the BY-group handle
    void* refdata;                  // REFDATA= handle, null when none
    KivDataSetInfo data_info;       // study data set information record
    KivDataSetInfo ref_info;        // reference data set information record
    int nby;                        // BY variables
    int32_t* by_vars;               // their variable numbers
    double ref_mult;                // reference RATE= divisor
    int ref_mult_active;            // its switch (power of ten)
    double refevent_value, reftotal_value, refrate_value;  // REFERENCE values
    RatLabel label[kLabelCount];    // texts and widths for the tables, by RatLabelId
    int label_width, value_width;   // information table widths
    char* strata_axis_label;        // joined STRATA names for plots
    int strata_axis_label_len;
    RatLongText ref_label_text;     // reference label (txt_reference_population)

    // --- Study variable bindings --------------------------------------------
    int pop_mult_active;            // study RATE= scaling switch
    double pop_mult;                // divisor of study RATE= values
    int pop_given[3];               // RATE/RISK, EVENT, TOTAL given
    int pop_varnum[3];              // their variable numbers
    int pop_nvars;                  // how many are given
    int has_rate, has_events, has_time;
    RatName pop_names[3];           // their names
    double popevent_value;          // POPEVENT=
    void* pop_binding;              // study binding set

    int ngroup;                     // 1 with GROUP=
    int32_t* group_list;            // GROUP variable numbers
    int pop_max_index;              // highest population index (2)
    RatName group_name;
    RatLongText group_label;
    int group_order;                // 1 DATA, 2 FORMATTED, 3 INTERNAL
    int group_type;                 // 1 numeric, 2 character
    int group_fmt_width;
    int group_char_len;
    double cur_group_num;           // current row: numeric GROUP value
    char* cur_group_fmt;            // current row: formatted (group_fmt_width)
    char* cur_group_char;           // current row: raw character (group_char_len)
    double pop_num[3];              // GROUP value of each population
    char* pop_fmt;                  // 3 x group_fmt_width
    char* pop_char;                 // 3 x group_char_len
    int pop_fmt_len[3];
    RatLongText pop_label[kPopLabels];  // display labels, by RatPopulationEntry
    RatLongText pop_namevalue[2];   // name=value labels
    int pop_label_max;
    int npop;                       // study populations (1 or 2)

    int nstrata;                    // STRATA variables
    int32_t* strata_list;           // their variable numbers
    int strata_order;               // 1 DATA, 2 FORMATTED, 3 INTERNAL
    RatName strata_names[kMaxStrata];
    RatLongText* strata_labels;     // per variable (pool)
    RatLevel** level_list;          // ORDER=DATA levels per variable
    int* level_count;
    int strata_type[kMaxStrata];    // 1 numeric, 2 character
    int fmt_offset[kMaxStrata], fmt_width[kMaxStrata];
    int char_offset[kMaxStrata], char_len[kMaxStrata];
    int fmt_total, char_total;      // total formatted width, character length
    double* cur_num_key;            // current row: one double per variable
    char* cur_fmt_key;              // current row: formatted values concatenated
    char* cur_char_key;             // current row: raw character values concatenated
    RatLongText stratum_label;      // work buffer of the current stratum label
    RatStratum* strata_index;       // index root, then the first stratum
    RatStratum* spare;              // the spare stratum record

    // --- Reference variable bindings ----------------------------------------
    int ref_given[3];
    int ref_varnum[3];
    int ref_nvars;
    int ref_has_rate, ref_has_events, ref_has_time;
    RatName ref_names[3];
    int32_t* ref_strata_list;       // STRATA variables' numbers in REFDATA=
    double ref_row_events, ref_row_time, ref_row_rate;
    RatLongText ref_label;          // txt_reference_population: the reference population
    void* ref_binding;

    // --- Per-BY-group totals (sratcal) --------------------------------------
    int nstrata_found;
    double pop_events[2], pop_time[2], pop_crude[2], pop_expected[2];
    double ref_events_total;
    double wt_total;
    double wt_total_pop[2];
    double ref_crude;
    double prop_max;
    double limits_min, limits_max;

    // --- Standardized results ------------------------------------------------
    StdResult std_result[2];        // DIRECT and MH
    double smr, smr_var, smr_se, smr_z, smr_z_p;
    double log_smr, log_smr_se, log_smr_var, log_smr_z, log_smr_z_p;
    double smr_exact_p;
    double smr_normal_lcl, smr_normal_ucl;
    double smr_lognormal_lcl, smr_lognormal_ucl;
    double smr_poisson_lcl, smr_poisson_ucl;
    double isr, isr_var, isr_se;
    double isr_normal_lcl, isr_normal_ucl, isr_lognormal_lcl, isr_lognormal_ucl;
    double isr_poisson_lcl, isr_poisson_ucl;
    double af, paf;
    double af_normal_lcl, af_normal_ucl, af_lognormal_lcl, af_lognormal_ucl;
    double af_poisson_lcl, af_poisson_ucl;
    double paf_lcl, paf_ucl;
    double mh_log_ratio_var;
    int exposed_index;

    // --- Output: handles, text buffers, current-row fields ------------------
    void* current_output;           // result of the last M_BIND_TEMPLATE
    void* obj_strata_stats;         // data objects of the tables
    void* obj_std;                  // Velmora / StdRisk
    void* obj_effect;
    void* obj_strata_effect;
    void* obj_attr_fraction;
    void* obj_strata_smr;
    void* obj_smr;
    void* rate_phantom, *dist_phantom, *smr_phantom, *effect_phantom;
    void* xticks_text;              // text handle of the tick labels
    char label_buffer[kKivLabelSize];   // information table: label
    char value_buffer[512];         // information table: value
    double row_events, row_time, row_rate;
    double row_lcl, row_ucl;
    double row_expected;
    double row_comp_rate;
    double row_prop, row_ref_prop;
    double row_smr, row_smr_lcl, row_smr_ucl, row_smr_se;
    double row_effect, row_log_ratio;
    double row_se;
    double row_z, row_p;
    double row_weight;
    double row_ref_rate;
    double row_std, row_std_se;
    double row_index;

    int exit_code;                  // 0, at least 4 after a warning
    void* current_group;            // open output group, null when none
};

// Raises exit_code to at least code.
inline void rat_raise(RatState* p, int code) {
    if (p->exit_code < code) p->exit_code = code;
}
