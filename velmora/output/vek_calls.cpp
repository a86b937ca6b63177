// The output-delivery calls: attribute records, dispatch and status test.
#include "velmora/output/vek_calls.h"

#include <cstring>

#include "velmora/host/services.h"
#include "velmora/module/driver.h"
#include "velmora/output/wobmth.h"

namespace {

// Pointers travel inside records as plain 64-bit words, so handles and field addresses use the
// same slots as numbers.
uint64_t address_word(const void* p) { return uint64_t(uintptr_t(p)); }

// r{} zeroes every word the record does not set. The int is stored as its 32-bit pattern, so -1
// travels as 0xFFFFFFFF in word1.
MethodRecord rec_int(uint16_t code, int32_t v) {
    MethodRecord r{};
    r.code = code;
    r.type = T_INT;
    r.word1 = uint32_t(v);
    return r;
}
// The bits of the double are copied, not converted, so 1.0 travels as its IEEE pattern and not as
// the integer 1.
MethodRecord rec_double(uint16_t code, double v) {
    MethodRecord r{};
    r.code = code;
    r.type = T_DOUBLE;
    std::memcpy(&r.word1, &v, sizeof v);
    return r;
}
MethodRecord rec_handle(uint16_t code, const void* h) {
    MethodRecord r{};
    r.code = code;
    r.type = T_HANDLE;
    r.word1 = address_word(h);
    return r;
}
// This differs from rec_handle only in its type tag.
MethodRecord rec_text(uint16_t code, const void* text_handle) {
    MethodRecord r{};
    r.code = code;
    r.type = T_TEXT;
    r.word1 = address_word(text_handle);
    return r;
}
// s must be non-null and NUL-terminated. word2 gets the length without the terminator ("vek" gives
// 3), and word3 gets the address.
MethodRecord rec_counted(uint16_t code, const char* s) {
    MethodRecord r{};
    r.code = code;
    r.type = T_COUNTED;
    r.word2 = std::strlen(s);
    r.word3 = address_word(s);
    return r;
}
// The host later reads the field at this address; it stays bound until the data object is
// finished.
MethodRecord rec_address(uint16_t code, const void* p) {
    MethodRecord r{};
    r.code = code;
    r.type = T_ADDRESS;
    r.word1 = address_word(p);
    return r;
}
// word2 is where the host writes its reply; vek_query_graphics reads the reply from there.
MethodRecord rec_int_out(uint16_t code, int32_t v) {
    MethodRecord r{};
    r.code = code;
    r.type = T_INT_OUT;
    r.word2 = uint32_t(v);
    return r;
}

// This reverses address_word so a handle the host wrote into an out record can be read back.
void* handle_of(const MethodRecord& r) { return reinterpret_cast<void*>(uintptr_t(r.word1)); }

// Dispatch starts at the object's own class (cls is null), and a negative status goes to
// vek_check.
void call(void* object, int32_t code, int32_t count, MethodRecord* records) {
    vek_check(wobmth(object, nullptr, code, count, records));
}

// Calls a direct entry of the object's class.
int32_t direct(void* object, const VekDirectEntry VekClass::*entry, int32_t operation, int32_t count,
               MethodRecord* records) {
    // This skips the method lookup. The object must begin with a VekObjectHeader, and the
    // pointer-to-member chooses which entry of the class is called.
    const VekClass* cls = static_cast<const VekObjectHeader*>(object)->cls;
    const VekDirectEntry& e = cls->*entry;
    return e.function(object, e.context, operation, count, records, nullptr, nullptr);
}

}  // namespace

void vek_check(int32_t status) {
    // Only negative statuses are handled; zero and positive statuses return silently.
    if (status < 0) zvekexit(status, 0, 0);
}

// text must be non-null, because strlen gives the length.
void* vek_text(const char* text) { return vektxt(text, int64_t(std::strlen(text))); }

VekDynamic vek_dyn_text(const char* name, void* text) { return {name, T_TEXT, address_word(text)}; }
VekDynamic vek_dyn_column(const char* name, const char* column) { return vek_dyn_text(name, vek_text(column)); }
VekDynamic vek_dyn_int(const char* name, int32_t value) { return {name, T_INT, uint32_t(value)}; }
// As in rec_double, the bits of the double are copied into the 64-bit value.
VekDynamic vek_dyn_double(const char* name, double value) {
    VekDynamic d{name, T_DOUBLE, 0};
    std::memcpy(&d.value, &value, sizeof value);
    return d;
}

void* vek_create_manager(void* root) {
    MethodRecord r[4] = {rec_counted(A_COMPONENT, "vek"), rec_counted(A_KIND, "manager"),
                         rec_handle(A_OUT_HANDLE, nullptr), rec_int(A_MESSAGE_SET, 908)};
    call(root, M_CREATE, 4, r);
    // handle_of must read the same index as the A_OUT_HANDLE record, r[2], which the host fills
    // during the call.
    return handle_of(r[2]);
}

void vek_manager_title(void* manager, void* title) {
    MethodRecord r[2] = {rec_int(A_MINUS_ONE, -1), rec_text(A_MANAGER_TITLE, title)};
    call(manager, M_MANAGER_MESSAGES, 2, r);
}

void* vek_create_data(void* manager, const char* name, void* label) {
    MethodRecord r[6] = {rec_counted(A_COMPONENT, "vek"), rec_counted(A_KIND, "data"),
                         rec_handle(A_OUT_HANDLE, nullptr), rec_int(A_MINUS_ONE, -1),
                         rec_text(A_NAME, vek_text(name)), rec_text(A_LABEL, label)};
    call(manager, M_CREATE, 6, r);
    return handle_of(r[2]);
}

void vek_add_numeric(void* data, const char* name, double* field) {
    // Numeric columns use type 5, which goes with the double field, and character columns use type
    // 6, which goes with a char buffer and its length.
    MethodRecord r[3] = {rec_int(A_COLUMN_TYPE, 5), rec_text(A_NAME, vek_text(name)),
                         rec_address(A_ADDRESS, field)};
    call(data, M_ADD_COLUMN, 3, r);
}

void vek_add_char(void* data, const char* name, char* field, int32_t length) {
    MethodRecord r[4] = {rec_int(A_COLUMN_TYPE, 6), rec_text(A_NAME, vek_text(name)),
                         rec_address(A_ADDRESS, field), rec_int(A_LENGTH, length)};
    call(data, M_ADD_COLUMN, 4, r);
}

void vek_add_template_char(void* data, void* name, void* label, char* field, int32_t length,
                           const char* template_column) {
    MethodRecord r[6] = {rec_int(A_COLUMN_TYPE, 6),    rec_text(A_NAME, name),
                         rec_text(A_LABEL, label),      rec_address(A_ADDRESS, field),
                         rec_int(A_LENGTH, length),     rec_text(A_TEMPLATE, vek_text(template_column))};
    call(data, M_ADD_COLUMN, 6, r);
}

void vek_add_template_numeric(void* data, void* name, void* label, double* field,
                              const char* template_column) {
    MethodRecord r[6] = {rec_int(A_COLUMN_TYPE, 5),          rec_text(A_NAME, name),
                         rec_text(A_LABEL, label),            rec_address(A_ADDRESS, field),
                         rec_text(A_FORMAT, vek_text("BEST8.")), rec_text(A_TEMPLATE, vek_text(template_column))};
    call(data, M_ADD_COLUMN, 6, r);
}

void vek_end_columns(void* data) { call(data, M_END_COLUMNS, 0, nullptr); }

void vek_set_dynamics(void* data, std::initializer_list<VekDynamic> dynamics) {
    // Two records per dynamic fill 12 slots, so every 6 dynamics are flushed in one call. For
    // example, 7 dynamics give one call with 12 records and one with 2; an empty list makes no
    // call.
    MethodRecord r[12];
    int n = 0;
    for (const VekDynamic& d : dynamics) {
        r[n] = rec_text(A_DYNAMIC_NAME, vek_text(d.name));
        // The slot is cleared first so no words are left over from a previous flush, and then it
        // takes the dynamic's type and value.
        r[n + 1] = MethodRecord{};
        r[n + 1].code = A_VALUE;
        r[n + 1].type = d.type;
        r[n + 1].word1 = d.value;
        n += 2;
        if (n == 12) {
            call(data, M_SET_DYNAMIC, n, r);
            n = 0;
        }
    }
    if (n > 0) call(data, M_SET_DYNAMIC, n, r);
}

void* vek_bind_template(void* manager, void* data, const char* path) {
    // The first record, with code 0, receives the output object, which is read back from r[0].
    MethodRecord r[3] = {rec_handle(0, nullptr), rec_handle(0, data), rec_text(A_TEMPLATE, vek_text(path))};
    call(manager, M_BIND_TEMPLATE, 3, r);
    return handle_of(r[0]);
}

void vek_emit_row(void* data) { call(data, M_EMIT_ROW, 0, nullptr); }

void vek_finish(void* data) {
    MethodRecord r[1] = {rec_int(A_FINISH_FLAG, 1)};
    call(data, M_FINISH, 1, r);
}

void vek_deliver(void* manager, void* output) {
    MethodRecord r[1] = {rec_handle(0, output)};
    call(manager, M_DELIVER, 1, r);
}

void* vek_create_factoid(void* root, const char* path, const char* name, void* label, void* heading) {
    MethodRecord r[8] = {rec_counted(A_COMPONENT, "vek"), rec_counted(A_KIND, "factoid"),
                         rec_handle(A_OUT_HANDLE, nullptr), rec_text(A_TEMPLATE, vek_text(path)),
                         rec_int(A_MINUS_ONE, -1),          rec_text(A_NAME, vek_text(name)),
                         rec_text(A_LABEL, label),          rec_text(A_SECOND_HEADING, heading)};
    call(root, M_CREATE, 8, r);
    return handle_of(r[2]);
}

void vek_factoid_text(void* factoid, void* label, void* value) {
    MethodRecord r[2] = {rec_text(A_LABEL, label), rec_text(A_VALUE, value)};
    call(factoid, M_FACTOID_ROW, 2, r);
}

void vek_factoid_number(void* factoid, void* label, double value) {
    MethodRecord r[4] = {rec_text(A_LABEL, label), rec_double(A_VALUE, value), rec_int(A_FIELD_WIDTH, 8),
                         rec_int(A_DECIMALS, 0)};
    call(factoid, M_FACTOID_ROW, 4, r);
}

void vek_finish_factoid(void* factoid) { call(factoid, M_FINISH, 0, nullptr); }

// Unlike call, this goes through the release entry with operation 4 and no records.
void vek_release(void* object) { vek_check(direct(object, &VekClass::release, 4, 0, nullptr)); }

void* vek_open_group(void* manager, void* name, int32_t length, void* label) {
    MethodRecord r[5] = {rec_handle(A_OUT_HANDLE, nullptr), rec_text(A_NAME, name), rec_int(A_LENGTH, length),
                         rec_text(A_LABEL, label), rec_int_out(A_GROUP_FLAG, 0)};
    call(manager, M_OPEN_GROUP, 5, r);
    return handle_of(r[0]);
}

int32_t vek_query_graphics(void* object) {
    MethodRecord r[1] = {rec_int_out(A_GRAPHICS, 0)};
    vek_check(direct(object, &VekClass::query, 2, 1, r));
    // Only the low 32 bits of the reply word are kept.
    return int32_t(uint32_t(r[0].word2));
}

void* vek_bind_phantom(void* manager, void* data, const char* path, uint64_t* reply) {
    MethodRecord r[5] = {rec_handle(0, nullptr), rec_handle(0, data), rec_text(A_TEMPLATE, vek_text(path)),
                         rec_int_out(A_PHANTOM, 1), MethodRecord{}};
    r[4].code = A_REPLY_WORD;
    r[4].type = T_REPLY_ADDRESS;
    // The host's reply word is written through this address.
    r[4].word1 = address_word(reply);
    call(manager, M_BIND_TEMPLATE, 5, r);
    return handle_of(r[0]);
}

void vek_create_graph(void* manager, void* name, void* label, void* second_label,
                      const char* template_path, uint64_t* reply_copy) {
    MethodRecord r[5] = {rec_text(A_NAME, name), rec_text(A_LABEL, label), rec_text(A_SECOND_LABEL, second_label),
                         rec_text(A_TEMPLATE, vek_text(template_path)), MethodRecord{}};
    r[4].code = A_GRAPH_DATA;
    r[4].type = T_GRAPH_DATA;
    r[4].word1 = 1;
    // word3 carries where the reply word is copied, and word1 is set to 1.
    r[4].word3 = address_word(reply_copy);
    call(manager, M_CREATE_GRAPH, 5, r);
}
