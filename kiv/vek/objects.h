// The VEK object system of one step: the host objects behind the handles the
// procedure holds (root, manager, data objects, factoids, output objects,
// groups), their classes with method buckets and parents, and text handles.
//
// Every object starts with its class word, so the procedure's dispatcher can
// walk the class chain. The classes (see objects.cpp):
//
//   object                      query entry (graphics), release entry
//   ├── root                    M_CREATE (manager, factoid)
//   ├── manager                 M_CREATE (data), M_OPEN_GROUP, M_BIND_TEMPLATE,
//   │                           M_DELIVER, M_MANAGER_MESSAGES, M_CREATE_GRAPH
//   ├── source                  M_FINISH (data objects and factoids)
//   │   ├── data                M_SET_DYNAMIC, M_ADD_COLUMN, M_END_COLUMNS, M_EMIT_ROW
//   │   └── factoid             M_FACTOID_ROW
//   ├── output                  (bound table on its way to delivery)
//   └── group                   release closes the group
//   released                    no methods: any call on a released object fails
//
// All objects and texts of a step belong to its ObjectSystem and are freed
// together when the step ends; handles are checked against the system's
// registry before they are used, so a stale or foreign handle gives a failure
// status instead of a crash.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "abi/vek.h"
#include "kiv/vek/report_model.h"

namespace kiv::vek {

class Session;
class ObjectSystem;

// Failure statuses of the host's methods (all negative). The dispatcher's own
// "method not found" is kVekMethodNotFound (abi/vek.h).
inline constexpr int32_t kVekBadRecord = int32_t(0x80008002u);    // a record is missing or of the wrong type
inline constexpr int32_t kVekBadHandle = int32_t(0x80008003u);    // not a live handle of this step
inline constexpr int32_t kVekBadState = int32_t(0x80008004u);     // call out of order (e.g. a row before binding)
inline constexpr int32_t kVekBadKind = int32_t(0x80008005u);      // unknown object kind or component
inline constexpr int32_t kVekNoStep = int32_t(0x80008006u);       // no step is running
// The one tolerated failure: the template path is unknown to the host. The
// table is still bound and delivered, with a plain layout.
inline constexpr int32_t kVekNoTemplate = int32_t(0x8001F835u);

enum class ObjectKind : uint8_t { Root, Manager, Data, Factoid, Output, Group };

struct Object {
    const VekClass* cls;        // first word: the class the dispatcher starts at
    ObjectKind kind;
    ObjectSystem* system;
};

struct RootObject : Object {};

struct ManagerObject : Object {
    int message_set = 0;
};

struct OutputObject;

// A column bound to a field of the procedure's state.
struct BoundColumn {
    Column column;
    const void* address = nullptr;
    int32_t length = 0;         // bytes of a character column
};

struct DataObject : Object {
    std::string name;
    std::string label;
    std::vector<BoundColumn> columns;
    std::vector<std::pair<std::string, DynamicValue>> dynamics;
    bool columns_ended = false;
    OutputObject* bound = nullptr;      // the output object its rows go to
};

struct FactoidObject : Object {
    TableOutput table;
    bool finished = false;
};

struct OutputObject : Object {
    TableOutput table;
    DataObject* data = nullptr;
    bool phantom = false;       // plot data: kept for a graph, not shown as a table
    bool finished = false;
    bool delivered = false;
    uint64_t serial = 0;        // the word written through A_REPLY_WORD
};

struct GroupObject : Object {
    std::string name;
    std::string label;
    bool open = true;
};

class ObjectSystem {
public:
    explicit ObjectSystem(Session& session);
    ~ObjectSystem();
    ObjectSystem(const ObjectSystem&) = delete;
    ObjectSystem& operator=(const ObjectSystem&) = delete;

    Session& session() { return session_; }

    // A new text handle holding a copy of the bytes.
    void* make_text(std::string text);
    // The text of a handle made by this system, or null.
    const std::string* text(const void* handle) const;

    // The output root (created on first use by xobinit).
    RootObject* root();

    // The object behind a handle if it is a live object of this system, else null.
    Object* object(const void* handle) const;

    // --- used by the method implementations ---
    ManagerObject* make_manager();
    DataObject* make_data();
    FactoidObject* make_factoid();
    OutputObject* make_output();
    GroupObject* make_group();
    // Marks an object released: its class becomes the released class.
    void release(Object* o);
    // The innermost open group, or null.
    GroupObject* open_group() const;
    void close_group(GroupObject* g);
    // Phantom data kept for the graphs that draw from it.
    void keep_phantom(uint64_t serial, TableOutput table);
    const TableOutput* phantom(uint64_t serial) const;
    uint64_t next_serial() { return ++serial_; }

private:
    template <class T> T* add(std::deque<T>& store, ObjectKind kind, const VekClass* cls);

    Session& session_;
    std::deque<std::string> texts_;
    std::unordered_set<const void*> text_handles_;
    std::deque<RootObject> roots_;
    std::deque<ManagerObject> managers_;
    std::deque<DataObject> data_;
    std::deque<FactoidObject> factoids_;
    std::deque<OutputObject> outputs_;
    std::deque<GroupObject> groups_;
    std::unordered_set<const void*> objects_;
    std::vector<GroupObject*> open_groups_;
    std::map<uint64_t, TableOutput> phantoms_;
    RootObject* root_ = nullptr;
    uint64_t serial_ = 0;
};

// The classes, for tests and for the services that create objects.
const VekClass& object_class();
const VekClass& root_class();
const VekClass& manager_class();
const VekClass& source_class();
const VekClass& data_class();
const VekClass& factoid_class();
const VekClass& output_class();
const VekClass& group_class();
const VekClass& released_class();

}  // namespace kiv::vek
