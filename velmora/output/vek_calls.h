// The output-delivery calls in the shapes the tables and plots use. Each call
// builds its attribute records, calls wobmth, and runs the status test: a
// negative status goes to zvekexit(status, 0, 0), which ends the step unless
// the status is the tolerated one; then the call goes on as if it succeeded.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "abi/vek.h"
#include "velmora/host/services.h"   // vektxt, vekmsg, vekmsgs: the texts the calls carry

// Status test after an output call.
void vek_check(int32_t status);

// Text handle of a NUL-terminated text (vektxt with its length).
void* vek_text(const char* text);

// One dynamic of M_SET_DYNAMIC: its name and a text handle, a 32-bit integer
// or a double.
struct VekDynamic {
    const char* name;
    uint8_t type;       // T_TEXT, T_INT or T_DOUBLE
    uint64_t value;
};
VekDynamic vek_dyn_text(const char* name, void* text);
VekDynamic vek_dyn_column(const char* name, const char* column);   // a column name as the value
VekDynamic vek_dyn_int(const char* name, int32_t value);
VekDynamic vek_dyn_double(const char* name, double value);

// M_CREATE on the output root: the manager (component "vek", kind "manager",
// message set 908). Returns its handle.
void* vek_create_manager(void* root);
// M_MANAGER_MESSAGES: 148 = -1 and the procedure's output title.
void vek_manager_title(void* manager, void* title);

// M_CREATE on the manager: a data object named `name` with a label text.
void* vek_create_data(void* manager, const char* name, void* label);

// M_ADD_COLUMN in its four shapes.
void vek_add_numeric(void* data, const char* name, double* field);
void vek_add_char(void* data, const char* name, char* field, int32_t length);
// Columns of user variables (template column "Strata" or "Population").
void vek_add_template_char(void* data, void* name, void* label, char* field, int32_t length,
                           const char* template_column);
void vek_add_template_numeric(void* data, void* name, void* label, double* field,
                              const char* template_column);   // format "BEST8."
// M_END_COLUMNS.
void vek_end_columns(void* data);
// M_SET_DYNAMIC with up to 6 dynamics in one call (more are sent in further calls).
void vek_set_dynamics(void* data, std::initializer_list<VekDynamic> dynamics);

// M_BIND_TEMPLATE: an output object for the data object under a template path.
void* vek_bind_template(void* manager, void* data, const char* path);
// M_EMIT_ROW: the host reads the bound fields now.
void vek_emit_row(void* data);
// M_FINISH on a data object after its rows (300 = 1).
void vek_finish(void* data);
// M_DELIVER of an output object.
void vek_deliver(void* manager, void* output);

// The factoid table: create on the root, rows, finish, release.
void* vek_create_factoid(void* root, const char* path, const char* name, void* label, void* heading);
void vek_factoid_text(void* factoid, void* label, void* value);
void vek_factoid_number(void* factoid, void* label, double value);   // width 8, no decimals
void vek_finish_factoid(void* factoid);

// Calls the object's release entry (operation 4).
void vek_release(void* object);

// M_OPEN_GROUP: name text with its length, label text. Returns the group.
void* vek_open_group(void* manager, void* name, int32_t length, void* label);

// The query entry with operation 2: 1 when graphics are enabled, else 0.
int32_t vek_query_graphics(void* object);

// Plots: binds a phantom data object (2640 = 1, the host's reply word through
// 784), and creates a graph from the phantom whose reply word is copied in
// `reply_copy`.
void* vek_bind_phantom(void* manager, void* data, const char* path, uint64_t* reply);
void vek_create_graph(void* manager, void* name, void* label, void* second_label,
                      const char* template_path, uint64_t* reply_copy);
