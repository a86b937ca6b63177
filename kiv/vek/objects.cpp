// The VEK classes and their method implementations: creating objects,
// declaring and filling tables, binding templates, groups and delivery.
#include "kiv/vek/objects.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <tuple>

#include "kiv/vek/session.h"
#include "kiv/vek/templates.h"

namespace kiv::vek {

// ---------------------------------------------------------------------------
// Class construction: bucket arrays with chained entries, built once.

namespace {

// The host's own operation codes: the dispatcher hands these to the
// implementation in place of the caller's method code.
enum Operation : int32_t {
    // Operation codes that each class's entries carry, checked by every method function. kOpCreate
    // is 10, and the rest follow on to kOpFactoidRow at 20.
    kOpQuery = 2,
    kOpRelease = 4,
    kOpCreate = 10,
    kOpOpenGroup,
    kOpBindTemplate,
    kOpDeliver,
    kOpManagerMessages,
    kOpCreateGraph,
    kOpFinish,
    kOpSetDynamic,
    kOpAddColumn,
    kOpEndColumns,
    kOpEmitRow,
    kOpFactoidRow,
};

// Backing storage of one class. Entries point into `implementations` and at other entries, so the
// vectors must never reallocate once filled.
struct ClassStore {
    std::vector<VekImplementation> implementations;
    std::vector<VekMethodEntry> entries;
    std::vector<const VekMethodEntry*> buckets;
    VekClass cls{};
};

struct MethodDef {
    int32_t code;
    VekFunction function;
    int32_t operation;
};

const VekClass& build_class(ClassStore& s, const VekClass* parent, uint32_t mask,
                            std::initializer_list<MethodDef> methods, VekDirectEntry query,
                            VekDirectEntry release) {
    // Both vectors are reserved to the method count before any push, so the pointers taken below
    // stay valid.
    s.implementations.reserve(methods.size());
    s.entries.reserve(methods.size());
    // mask + 1 buckets, and a code goes to bucket code & mask. With mask 7 there are 8 buckets,
    // and code 13 lands in bucket 5. A mask of 0 chains every method in one bucket.
    s.buckets.assign(size_t(mask) + 1, nullptr);
    for (const MethodDef& m : methods) {
        s.implementations.push_back({m.function, m.operation});
        const uint32_t b = mask & uint32_t(m.code);
        // The new entry links to the bucket's former head and becomes the head, so within a chain
        // the last method added is found first.
        s.entries.push_back({s.buckets[b], nullptr, &s.implementations.back(), uint32_t(m.code)});
        s.buckets[b] = &s.entries.back();
    }
    // The class points at buckets.data(), so the store must outlive it. The stores are function
    // statics below.
    s.cls = VekClass{parent, s.buckets.data(), mask, query, release};
    return s.cls;
}

// ---------------------------------------------------------------------------
// Reading attribute records.

struct Records {
    int32_t count;
    MethodRecord* r;

    // Count 0 with a null pointer is valid, and a negative count never is.
    bool valid() const { return count >= 0 && (count == 0 || r != nullptr); }
    // The first record with this code, or null.
    MethodRecord* find(uint16_t code) const {
        for (int32_t i = 0; i < count; ++i)
            if (r[i].code == code) return &r[i];
        return nullptr;
    }
    // The n-th record (0-based) with this code, or null.
    MethodRecord* nth(uint16_t code, int n) const {
        // n counts down: nth(0, 1) is the second record with code 0.
        for (int32_t i = 0; i < count; ++i)
            if (r[i].code == code && n-- == 0) return &r[i];
        return nullptr;
    }
};

// Upper bound of 16777216 bytes for a counted string.
constexpr int64_t kMaxTextLength = int64_t(1) << 24;

// Drops trailing blanks and NULs only: "TITLE  \0" becomes "TITLE".
std::string strip_trailing(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// A text record (T_TEXT handle of this system, or a T_COUNTED string).
bool read_text(const ObjectSystem& sys, const MethodRecord* rec, std::string& out) {
    if (rec == nullptr) return false;
    if (rec->type == T_TEXT) {
        // Only handles registered by this system's make_text are accepted; any other address
        // fails.
        const std::string* t = sys.text(reinterpret_cast<const void*>(uintptr_t(rec->word1)));
        if (t == nullptr) return false;
        out = *t;
        return true;
    }
    if (rec->type == T_COUNTED) {
        const int64_t n = int64_t(rec->word2);
        const char* p = reinterpret_cast<const char*>(uintptr_t(rec->word3));
        // Word2 is the length and word3 the address. A zero length with a null address gives an
        // empty string.
        if (n < 0 || n > kMaxTextLength || (n > 0 && p == nullptr)) return false;
        out.assign(p ? p : "", size_t(n));
        return true;
    }
    return false;
}

bool read_int(const MethodRecord* rec, int32_t& out) {
    if (rec == nullptr) return false;
    // T_INT carries its value in the low 32 bits of word1, and T_INT_OUT in word2.
    if (rec->type == T_INT) { out = int32_t(uint32_t(rec->word1)); return true; }
    if (rec->type == T_INT_OUT) { out = int32_t(uint32_t(rec->word2)); return true; }
    return false;
}

bool read_handle(const MethodRecord* rec, void*& out) {
    if (rec == nullptr || rec->type != T_HANDLE) return false;
    out = reinterpret_cast<void*>(uintptr_t(rec->word1));
    return true;
}

void write_handle(MethodRecord* rec, const void* handle) {
    // Overwrites word1 without checking the record's type.
    rec->word1 = uint64_t(uintptr_t(handle));
}

// The component record must say "vek".
int32_t check_component(const ObjectSystem& sys, const Records& a) {
    std::string component;
    // A missing or unreadable component record gives kVekBadRecord. A readable one other than
    // "vek" gives kVekBadKind.
    if (!read_text(sys, a.find(A_COMPONENT), component)) return kVekBadRecord;
    return component == "vek" ? 0 : kVekBadKind;
}

ObjectSystem& system_of(void* object) { return *static_cast<Object*>(object)->system; }

template <class T>
T* live(const ObjectSystem& sys, void* handle, ObjectKind kind) {
    Object* o = sys.object(handle);
    return (o != nullptr && o->kind == kind && o->cls != &released_class()) ? static_cast<T*>(o)
                                                                              : nullptr;
}

// ---------------------------------------------------------------------------
// Direct entries shared by every class.

int32_t query_entry(void* object, void*, int32_t operation, int32_t count, MethodRecord* records,
                    const VekMethodEntry*, const VekClass*) {
    Records a{count, records};
    if (operation != kOpQuery || !a.valid()) return kVekBadRecord;
    const bool graphics = system_of(object).session().graphics();
    for (int32_t i = 0; i < count; ++i) {
        MethodRecord& rec = records[i];
        // Every A_GRAPHICS out-record gets 1 or 0 in the low 32 bits of word2, keeping the high
        // half. All other records are left untouched.
        if (rec.code == A_GRAPHICS && rec.type == T_INT_OUT)
            rec.word2 = (rec.word2 & ~uint64_t(0xFFFFFFFFu)) | uint32_t(graphics ? 1 : 0);
    }
    return 0;
}

int32_t release_entry(void* object, void*, int32_t operation, int32_t, MethodRecord*,
                      const VekMethodEntry*, const VekClass*) {
    if (operation != kOpRelease) return kVekBadRecord;
    auto* o = static_cast<Object*>(object);
    // release only swaps in released_class. The object stays registered, so later calls on its
    // handle reach released_query and released_release.
    o->system->release(o);
    return 0;
}

int32_t group_release_entry(void* object, void*, int32_t operation, int32_t, MethodRecord*,
                            const VekMethodEntry*, const VekClass*) {
    if (operation != kOpRelease) return kVekBadRecord;
    auto* g = static_cast<GroupObject*>(object);
    // The group is closed first, so it leaves the open stack, and later output goes to the
    // enclosing group.
    g->system->close_group(g);
    g->system->release(g);
    return 0;
}

int32_t released_query(void*, void*, int32_t, int32_t, MethodRecord*, const VekMethodEntry*,
                       const VekClass*) {
    return kVekBadHandle;
}

int32_t released_release(void*, void*, int32_t, int32_t, MethodRecord*, const VekMethodEntry*,
                         const VekClass*) {
    return 0;   // releasing twice is harmless
}

// ---------------------------------------------------------------------------
// Root: creates the manager and factoid objects.

int32_t create_factoid(ObjectSystem& sys, const Records& a) {
    MethodRecord* out = a.find(A_OUT_HANDLE);
    if (out == nullptr) return kVekBadRecord;
    std::string path, name, label;
    if (!read_text(sys, a.find(A_TEMPLATE), path) || !read_text(sys, a.find(A_NAME), name))
        return kVekBadRecord;
    if (MethodRecord* l = a.find(A_LABEL); l != nullptr && !read_text(sys, l, label))
        return kVekBadRecord;
    FactoidObject* f = sys.make_factoid();
    f->table.factoid = true;
    f->table.path = strip_trailing(path);
    f->table.name = name;
    f->table.label = strip_trailing(label);
    f->table.columns = {Column{"Label", "", false, "", ""}, Column{"Value", "", false, "", ""}};
    write_handle(out, f);
    // The handle is written before the template check, so a kVekNoTemplate result still leaves a
    // usable factoid.
    return find_template(f->table.path) != nullptr ? 0 : kVekNoTemplate;
}

int32_t root_method(void* object, void*, int32_t operation, int32_t count, MethodRecord* records,
                    const VekMethodEntry*, const VekClass*) {
    ObjectSystem& sys = system_of(object);
    Records a{count, records};
    // The root only creates; every other operation gets kVekBadRecord.
    if (operation != kOpCreate || !a.valid()) return kVekBadRecord;
    if (int32_t st = check_component(sys, a)) return st;
    std::string kind;
    if (!read_text(sys, a.find(A_KIND), kind)) return kVekBadRecord;
    if (kind == "factoid") return create_factoid(sys, a);
    if (kind != "manager") return kVekBadKind;
    MethodRecord* out = a.find(A_OUT_HANDLE);
    if (out == nullptr) return kVekBadRecord;
    ManagerObject* m = sys.make_manager();
    int32_t set = 0;
    // Without a readable A_MESSAGE_SET, message_set keeps its default.
    if (read_int(a.find(A_MESSAGE_SET), set)) m->message_set = set;
    write_handle(out, m);
    return 0;
}

// ---------------------------------------------------------------------------
// Manager: data objects, groups, templates, delivery, graphs.

int32_t manager_create(ObjectSystem& sys, const Records& a) {
    if (int32_t st = check_component(sys, a)) return st;
    std::string kind;
    if (!read_text(sys, a.find(A_KIND), kind)) return kVekBadRecord;
    if (kind == "factoid") return create_factoid(sys, a);
    if (kind != "data") return kVekBadKind;
    MethodRecord* out = a.find(A_OUT_HANDLE);
    std::string name, label;
    if (out == nullptr || !read_text(sys, a.find(A_NAME), name)) return kVekBadRecord;
    if (MethodRecord* l = a.find(A_LABEL); l != nullptr && !read_text(sys, l, label))
        return kVekBadRecord;
    DataObject* d = sys.make_data();
    d->name = name;
    d->label = strip_trailing(label);
    write_handle(out, d);
    return 0;
}

int32_t manager_open_group(ObjectSystem& sys, const Records& a) {
    MethodRecord* out = a.find(A_OUT_HANDLE);
    std::string name, label;
    if (out == nullptr || !read_text(sys, a.find(A_NAME), name)) return kVekBadRecord;
    int32_t length = 0;
    // A shorter A_LENGTH truncates the name before stripping: "GROUPNAME" with length 5 gives
    // "GROUP". A negative or longer length is ignored.
    if (read_int(a.find(A_LENGTH), length) && length >= 0 && size_t(length) < name.size())
        name.resize(size_t(length));
    if (MethodRecord* l = a.find(A_LABEL); l != nullptr && !read_text(sys, l, label))
        return kVekBadRecord;
    GroupObject* g = sys.make_group();
    g->name = strip_trailing(name);
    g->label = strip_trailing(label);
    write_handle(out, g);
    return 0;
}

int32_t manager_bind(ObjectSystem& sys, const Records& a) {
    // The first code-0 record is the out-slot for the output handle and must be T_HANDLE. The
    // second holds the data object's handle.
    MethodRecord* out = a.nth(0, 0);
    void* handle = nullptr;
    std::string path;
    if (out == nullptr || out->type != T_HANDLE || !read_handle(a.nth(0, 1), handle) ||
        !read_text(sys, a.find(A_TEMPLATE), path))
        return kVekBadRecord;
    path = strip_trailing(std::move(path));
    DataObject* d = live<DataObject>(sys, handle, ObjectKind::Data);
    if (d == nullptr) return kVekBadHandle;
    // Columns must be ended first. The output copies the columns and dynamics as they stand now.
    if (!d->columns_ended) return kVekBadState;

    const TableTemplate* tpl = find_template(path);
    OutputObject* o = sys.make_output();
    o->data = d;
    // The output is a phantom when an A_PHANTOM record is present or when the template says so.
    o->phantom = a.find(A_PHANTOM) != nullptr || (tpl != nullptr && tpl->phantom);
    o->serial = sys.next_serial();
    o->table.path = path;
    o->table.name = d->name;
    o->table.label = d->label;
    o->table.dynamics = d->dynamics;
    for (const BoundColumn& c : d->columns) o->table.columns.push_back(c.column);
    d->bound = o;   // an earlier output that was never delivered is dropped
    // A non-zero word1 is an address that receives the 8-byte serial. Graph creation later reads
    // that serial (A_GRAPH_DATA word3) to find a phantom table.
    if (MethodRecord* reply = a.find(A_REPLY_WORD); reply != nullptr && reply->word1 != 0) {
        uint64_t serial = o->serial;
        std::memcpy(reinterpret_cast<void*>(uintptr_t(reply->word1)), &serial, sizeof serial);
    }
    write_handle(out, o);
    // The output handle is returned even without a template, together with kVekNoTemplate.
    return tpl != nullptr ? 0 : kVekNoTemplate;
}

// The group name and label an output delivered now is placed in.
template <class T>
void place_in_group(const ObjectSystem& sys, T& output) {
    // The innermost open group is the one made last and not yet closed. The requires test sets
    // group_label only on outputs that have one.
    if (GroupObject* g = sys.open_group()) {
        output.group = g->name;
        if constexpr (requires { output.group_label; }) output.group_label = g->label;
    }
}

int32_t manager_deliver(ObjectSystem& sys, const Records& a) {
    void* handle = nullptr;
    if (!read_handle(a.nth(0, 0), handle)) return kVekBadRecord;
    OutputObject* o = live<OutputObject>(sys, handle, ObjectKind::Output);
    if (o == nullptr) return kVekBadHandle;
    // A second delivery is refused with kVekBadState.
    if (o->delivered) return kVekBadState;
    o->delivered = true;
    // The data object is unbound only if this is still its bound output, so a newer binding
    // survives.
    if (o->data != nullptr && o->data->bound == o) o->data->bound = nullptr;
    if (o->phantom) {
        // Phantom tables are never shown. They are kept by serial as data for graphs, and their
        // table is moved out.
        sys.keep_phantom(o->serial, std::move(o->table));
    } else {
        place_in_group(sys, o->table);
        sys.session().deliver(std::move(o->table));
    }
    return 0;
}

int32_t manager_messages(ObjectSystem& sys, const Records& a) {
    std::string title;
    if (MethodRecord* t = a.find(A_MANAGER_TITLE); t != nullptr) {
        if (!read_text(sys, t, title)) return kVekBadRecord;
        // With no current step the title is checked but not stored.
        if (Step* step = sys.session().current_step()) step->procedure_title = strip_trailing(title);
    }
    return 0;
}

int32_t manager_create_graph(ObjectSystem& sys, const Records& a) {
    GraphOutput g;
    if (!read_text(sys, a.find(A_NAME), g.name) ||
        !read_text(sys, a.find(A_TEMPLATE), g.template_path))
        return kVekBadRecord;
    g.name = strip_trailing(g.name);
    g.template_path = strip_trailing(g.template_path);
    if (MethodRecord* l = a.find(A_LABEL); l != nullptr && !read_text(sys, l, g.label))
        return kVekBadRecord;
    if (MethodRecord* l = a.find(A_SECOND_LABEL); l != nullptr && !read_text(sys, l, g.second_label))
        return kVekBadRecord;
    g.label = strip_trailing(g.label);
    g.second_label = strip_trailing(g.second_label);
    if (MethodRecord* d = a.find(A_GRAPH_DATA); d != nullptr && d->word3 != 0) {
        uint64_t serial = 0;
        std::memcpy(&serial, reinterpret_cast<const void*>(uintptr_t(d->word3)), sizeof serial);
        // An unknown serial leaves the graph without data.
        if (const TableOutput* data = sys.phantom(serial)) g.data = *data;
    }
    // Returns before the template check, so with graphics off an unknown template still gives 0.
    if (!sys.session().graphics()) return 0;   // graphics off: nothing is drawn
    // Copied first because g is moved into deliver().
    const std::string g_template = g.template_path;
    place_in_group(sys, g);
    sys.session().deliver(std::move(g));
    return known_graph_template(g_template) ? 0 : kVekNoTemplate;
}

int32_t manager_method(void* object, void*, int32_t operation, int32_t count,
                       MethodRecord* records, const VekMethodEntry*, const VekClass*) {
    ObjectSystem& sys = system_of(object);
    Records a{count, records};
    if (!a.valid()) return kVekBadRecord;
    switch (operation) {
    case kOpCreate: return manager_create(sys, a);
    case kOpOpenGroup: return manager_open_group(sys, a);
    case kOpBindTemplate: return manager_bind(sys, a);
    case kOpDeliver: return manager_deliver(sys, a);
    case kOpManagerMessages: return manager_messages(sys, a);
    case kOpCreateGraph: return manager_create_graph(sys, a);
    default: return kVekBadRecord;
    }
}

// ---------------------------------------------------------------------------
// Source (data objects and factoids): M_FINISH.

int32_t source_method(void* object, void*, int32_t operation, int32_t count,
                      MethodRecord* records, const VekMethodEntry*, const VekClass*) {
    Records a{count, records};
    if (operation != kOpFinish || !a.valid()) return kVekBadRecord;
    auto* o = static_cast<Object*>(object);
    if (o->kind == ObjectKind::Data) {
        auto* d = static_cast<DataObject*>(o);
        // Finishing a data object only marks its bound output finished, which stops further rows.
        // Delivery is a separate M_DELIVER.
        if (d->bound == nullptr || d->bound->finished) return kVekBadState;
        d->bound->finished = true;
        return 0;
    }
    if (o->kind == ObjectKind::Factoid) {
        auto* f = static_cast<FactoidObject*>(o);
        if (f->finished) return kVekBadState;
        f->finished = true;
        place_in_group(*f->system, f->table);
        // A factoid is delivered as a copy when it is finished, and finishing blocks any further
        // rows.
        f->system->session().deliver(f->table);
        return 0;
    }
    return kVekBadKind;
}

// ---------------------------------------------------------------------------
// Data objects: dynamics, columns, rows.

int32_t data_set_dynamic(DataObject& d, const Records& a) {
    ObjectSystem& sys = *d.system;
    // Records come in name/value pairs, so an odd count is refused.
    if (a.count % 2 != 0) return kVekBadRecord;
    for (int32_t i = 0; i < a.count; i += 2) {
        const MethodRecord& n = a.r[i];
        const MethodRecord& v = a.r[i + 1];
        std::string name;
        if (n.code != A_DYNAMIC_NAME || v.code != A_VALUE || !read_text(sys, &n, name))
            return kVekBadRecord;
        DynamicValue value;
        // A T_INT value is sign-extended to int64, a T_DOUBLE takes word1's bits as-is, and any
        // other type is read as text.
        if (v.type == T_INT) {
            value = int64_t(int32_t(uint32_t(v.word1)));
        } else if (v.type == T_DOUBLE) {
            double x;
            std::memcpy(&x, &v.word1, sizeof x);
            value = x;
        } else {
            std::string text;
            if (!read_text(sys, &v, text)) return kVekBadRecord;
            value = strip_trailing(std::move(text));
        }
        name = strip_trailing(std::move(name));
        // Replaces the value of a name already present, or appends it, so names keep the order of
        // their first setting.
        auto set = [&](std::vector<std::pair<std::string, DynamicValue>>& list) {
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const auto& p) { return p.first == name; });
            if (it != list.end()) it->second = value;
            else list.emplace_back(name, value);
        };
        set(d.dynamics);
        // Also updates the bound output, so dynamics set after binding still reach it.
        if (d.bound != nullptr) set(d.bound->table.dynamics);
    }
    return 0;
}

int32_t data_add_column(DataObject& d, const Records& a) {
    ObjectSystem& sys = *d.system;
    if (d.columns_ended) return kVekBadState;
    int32_t type = 0;
    BoundColumn c;
    MethodRecord* address = a.find(A_ADDRESS);
    // Type 5 makes a numeric column and 6 a text column; any other type is refused. The address
    // must be a non-zero T_ADDRESS.
    if (!read_int(a.find(A_COLUMN_TYPE), type) || (type != 5 && type != 6) ||
        !read_text(sys, a.find(A_NAME), c.column.name) || address == nullptr ||
        address->type != T_ADDRESS || address->word1 == 0)
        return kVekBadRecord;
    c.column.name = strip_trailing(std::move(c.column.name));
    c.column.numeric = type == 5;
    c.address = reinterpret_cast<const void*>(uintptr_t(address->word1));
    if (!c.column.numeric) {
        // A text column needs an A_LENGTH from 0 to 32767, which is the byte count data_emit_row
        // reads.
        if (!read_int(a.find(A_LENGTH), c.length) || c.length < 0 || c.length > 32767)
            return kVekBadRecord;
    }
    if (MethodRecord* r = a.find(A_LABEL); r != nullptr && !read_text(sys, r, c.column.label))
        return kVekBadRecord;
    if (MethodRecord* r = a.find(A_FORMAT); r != nullptr && !read_text(sys, r, c.column.format))
        return kVekBadRecord;
    if (MethodRecord* r = a.find(A_TEMPLATE);
        r != nullptr && !read_text(sys, r, c.column.template_column))
        return kVekBadRecord;
    c.column.label = strip_trailing(std::move(c.column.label));
    c.column.format = strip_trailing(std::move(c.column.format));
    c.column.template_column = strip_trailing(std::move(c.column.template_column));
    d.columns.push_back(std::move(c));
    return 0;
}

// Reads every bound field now: the values the procedure holds at this call.
int32_t data_emit_row(DataObject& d) {
    OutputObject* o = d.bound;
    // A row is taken only while an output is bound and neither finished nor delivered.
    if (o == nullptr || o->finished || o->delivered) return kVekBadState;
    std::vector<Value> row;
    row.reserve(d.columns.size());
    for (const BoundColumn& c : d.columns) {
        if (c.column.numeric) {
            double x;
            // Numeric columns are read as 8-byte doubles, and text columns as c.length raw bytes.
            std::memcpy(&x, c.address, sizeof x);
            row.push_back(number_value(x));
        } else {
            row.push_back(text_value(
                std::string_view(static_cast<const char*>(c.address), size_t(c.length))));
        }
    }
    o->table.rows.push_back(std::move(row));
    return 0;
}

int32_t data_method(void* object, void*, int32_t operation, int32_t count, MethodRecord* records,
                    const VekMethodEntry*, const VekClass*) {
    auto& d = *static_cast<DataObject*>(object);
    Records a{count, records};
    if (!a.valid()) return kVekBadRecord;
    switch (operation) {
    case kOpSetDynamic: return data_set_dynamic(d, a);
    case kOpAddColumn: return data_add_column(d, a);
    // Not checked, so ending the columns twice is accepted.
    case kOpEndColumns: d.columns_ended = true; return 0;
    case kOpEmitRow: return data_emit_row(d);
    default: return kVekBadRecord;
    }
}

// ---------------------------------------------------------------------------
// Factoids: one label/value row per call.

int32_t factoid_method(void* object, void*, int32_t operation, int32_t count,
                       MethodRecord* records, const VekMethodEntry*, const VekClass*) {
    auto& f = *static_cast<FactoidObject*>(object);
    ObjectSystem& sys = *f.system;
    Records a{count, records};
    if (operation != kOpFactoidRow || !a.valid()) return kVekBadRecord;
    if (f.finished) return kVekBadState;
    std::string label;
    MethodRecord* v = a.find(A_VALUE);
    if (!read_text(sys, a.find(A_LABEL), label) || v == nullptr) return kVekBadRecord;
    Value value;
    if (v->type == T_DOUBLE) {
        double x;
        std::memcpy(&x, &v->word1, sizeof x);
        value = number_value(x);
        int32_t decimals = -1;
        // Decimals from 0 to 15 are kept; other values leave the default.
        if (read_int(a.find(A_DECIMALS), decimals) && decimals >= 0 && decimals <= 15)
            value.decimals = decimals;
    } else {
        std::string text;
        if (!read_text(sys, v, text)) return kVekBadRecord;
        value = text_value(text);
    }
    f.table.rows.push_back({text_value(label), std::move(value)});
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The classes.

const VekClass& object_class() {
    // Each store is a function-local static, built once on first call (thread-safe by C++ rules)
    // and kept for the program's life.
    static ClassStore s;
    static const VekClass& c =
        build_class(s, nullptr, 0, {}, {&query_entry, nullptr}, {&release_entry, nullptr});
    return c;
}

const VekClass& root_class() {
    static ClassStore s;
    static const VekClass& c = build_class(s, &object_class(), 0, {{M_CREATE, &root_method, kOpCreate}},
                                           {&query_entry, nullptr}, {&release_entry, nullptr});
    return c;
}

const VekClass& manager_class() {
    static ClassStore s;
    // Mask 7 spreads the six manager methods over 8 buckets.
    static const VekClass& c = build_class(
        s, &object_class(), 7,
        {{M_CREATE, &manager_method, kOpCreate},
         {M_OPEN_GROUP, &manager_method, kOpOpenGroup},
         {M_BIND_TEMPLATE, &manager_method, kOpBindTemplate},
         {M_DELIVER, &manager_method, kOpDeliver},
         {M_MANAGER_MESSAGES, &manager_method, kOpManagerMessages},
         {M_CREATE_GRAPH, &manager_method, kOpCreateGraph}},
        {&query_entry, nullptr}, {&release_entry, nullptr});
    return c;
}

const VekClass& source_class() {
    static ClassStore s;
    static const VekClass& c =
        build_class(s, &object_class(), 0, {{M_FINISH, &source_method, kOpFinish}},
                    {&query_entry, nullptr}, {&release_entry, nullptr});
    return c;
}

const VekClass& data_class() {
    static ClassStore s;
    static const VekClass& c = build_class(
        s, &source_class(), 3,
        {{M_SET_DYNAMIC, &data_method, kOpSetDynamic},
         {M_ADD_COLUMN, &data_method, kOpAddColumn},
         {M_END_COLUMNS, &data_method, kOpEndColumns},
         {M_EMIT_ROW, &data_method, kOpEmitRow}},
        {&query_entry, nullptr}, {&release_entry, nullptr});
    return c;
}

const VekClass& factoid_class() {
    static ClassStore s;
    static const VekClass& c =
        build_class(s, &source_class(), 0, {{M_FACTOID_ROW, &factoid_method, kOpFactoidRow}},
                    {&query_entry, nullptr}, {&release_entry, nullptr});
    return c;
}

const VekClass& output_class() {
    static ClassStore s;
    // Output and group classes have no methods of their own, only query and release.
    static const VekClass& c =
        build_class(s, &object_class(), 0, {}, {&query_entry, nullptr}, {&release_entry, nullptr});
    return c;
}

const VekClass& group_class() {
    static ClassStore s;
    static const VekClass& c = build_class(s, &object_class(), 0, {}, {&query_entry, nullptr},
                                           {&group_release_entry, nullptr});
    return c;
}

const VekClass& released_class() {
    static ClassStore s;
    // It has no parent, query on it fails with kVekBadHandle, and release on it is accepted.
    static const VekClass& c = build_class(s, nullptr, 0, {}, {&released_query, nullptr},
                                           {&released_release, nullptr});
    return c;
}

// ---------------------------------------------------------------------------
// ObjectSystem.

ObjectSystem::ObjectSystem(Session& session) : session_(session) {}
ObjectSystem::~ObjectSystem() = default;

void* ObjectSystem::make_text(std::string text) {
    // The handle is the stored string's address. It is registered so that text() accepts only
    // handles made here.
    texts_.push_back(std::move(text));
    const void* h = &texts_.back();
    text_handles_.insert(h);
    return const_cast<void*>(h);
}

const std::string* ObjectSystem::text(const void* handle) const {
    if (handle == nullptr || !text_handles_.contains(handle)) return nullptr;
    return static_cast<const std::string*>(handle);
}

template <class T>
T* ObjectSystem::add(std::deque<T>& store, ObjectKind kind, const VekClass* cls) {
    // std::deque::emplace_back keeps references to existing elements valid, so earlier handles
    // stay good.
    T& o = store.emplace_back();
    o.cls = cls;
    o.kind = kind;
    o.system = this;
    objects_.insert(&o);
    return &o;
}

RootObject* ObjectSystem::root() {
    // After the root is released, the next call makes a new root object. The old one stays
    // registered as released.
    if (root_ == nullptr || root_->cls == &released_class())
        root_ = add(roots_, ObjectKind::Root, &root_class());
    return root_;
}

Object* ObjectSystem::object(const void* handle) const {
    if (handle == nullptr || !objects_.contains(handle)) return nullptr;
    return static_cast<Object*>(const_cast<void*>(handle));
}

ManagerObject* ObjectSystem::make_manager() { return add(managers_, ObjectKind::Manager, &manager_class()); }
DataObject* ObjectSystem::make_data() { return add(data_, ObjectKind::Data, &data_class()); }
FactoidObject* ObjectSystem::make_factoid() { return add(factoids_, ObjectKind::Factoid, &factoid_class()); }
OutputObject* ObjectSystem::make_output() { return add(outputs_, ObjectKind::Output, &output_class()); }

GroupObject* ObjectSystem::make_group() {
    GroupObject* g = add(groups_, ObjectKind::Group, &group_class());
    // A group is open from creation and is pushed on the open stack.
    open_groups_.push_back(g);
    return g;
}

void ObjectSystem::release(Object* o) { o->cls = &released_class(); }

GroupObject* ObjectSystem::open_group() const {
    return open_groups_.empty() ? nullptr : open_groups_.back();
}

void ObjectSystem::close_group(GroupObject* g) {
    g->open = false;
    // Removes the group from anywhere in the stack, not only the top.
    std::erase(open_groups_, g);
}

void ObjectSystem::keep_phantom(uint64_t serial, TableOutput table) {
    // A later table with the same serial replaces the earlier one.
    phantoms_[serial] = std::move(table);
}

const TableOutput* ObjectSystem::phantom(uint64_t serial) const {
    auto it = phantoms_.find(serial);
    return it == phantoms_.end() ? nullptr : &it->second;
}

}  // namespace kiv::vek
