// Test stand-ins for the host's parser and data services, installed in the
// control block's slots while a test runs: hand-built parse results, and
// small in-memory data sets with variables, BY groups of rows and the
// bindings the module makes. The module code under test calls them exactly as
// it calls the real services.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <strings.h>
#include <utility>
#include <variant>
#include <vector>

#include "abi/records.h"
#include "kiv/runner/host.h"
#include "velmora/module/state.h"

namespace fake {

// ---------------------------------------------------------------------------
// Parse results.

class Parse {
public:
    // Points the parse result at this object's own slot array. Copying is deleted because a copy's
    // result would still point at the original's slots.
    Parse() { result_.slots = slots_; }
    Parse(const Parse&) = delete;
    Parse& operator=(const Parse&) = delete;
    // The pointer stays valid only while this Parse lives. Tests assign it to fake::g_parse, so
    // the Parse must outlive every read that goes through xsproc.
    KivParseResult* get() { return &result_; }

    // Bits are numbered from the most significant bit of each byte. For n = 9 this picks byte 1
    // and mask 0x80 >> 1 = 0x40.
    Parse& bit(int n) {
        result_.bits[n / 8] |= uint8_t(0x80u >> (n % 8));
        return *this;
    }
    // Uses the same numbering as bit(), so clear_bit(n) undoes bit(n) and leaves the byte's other
    // bits alone.
    Parse& clear_bit(int n) {
        result_.bits[n / 8] &= uint8_t(~(0x80u >> (n % 8)));
        return *this;
    }
    // Value-initialising the slot sets present back to 0, along with its count, number and
    // address.
    Parse& clear(int s) {
        slots_[s] = KivSlot{};
        return *this;
    }
    Parse& number(int s, double v) {
        slots_[s].present = 1;
        slots_[s].number = v;
        return *this;
    }
    // In these tests the address is a fake::DataSet, which the service functions cast back with
    // ds().
    Parse& handle(int s, void* h) {
        slots_[s].present = 1;
        slots_[s].address = h;
        return *this;
    }
    // The numbers live in a heap vector owned through lists_. Pushing later lists moves only the
    // unique_ptrs, so the address stored in the slot stays valid. count is the number of entries.
    Parse& list(int s, std::vector<int32_t> numbers) {
        lists_.push_back(std::make_unique<std::vector<int32_t>>(std::move(numbers)));
        slots_[s].present = 1;
        slots_[s].count = int32_t(lists_.back()->size());
        slots_[s].address = lists_.back()->data();
        return *this;
    }
    // count is the byte length with no terminator. The string sits behind a unique_ptr, so its
    // data pointer survives later pushes onto texts_.
    Parse& text(int s, const std::string& t) {
        texts_.push_back(std::make_unique<std::string>(t));
        slots_[s].present = 1;
        slots_[s].count = int32_t(t.size());
        slots_[s].address = texts_.back()->data();
        return *this;
    }
    // A name list (REFERENCE variables): one block holding all names.
    Parse& names(int s, const std::vector<std::string>& names) {
        // The block is a KivNameBlock header followed by each name as one length byte and its
        // bytes. For {"refpop"} that is the header, the byte 6, then "refpop".
        auto block = std::make_unique<std::vector<uint8_t>>(sizeof(KivNameBlock));
        for (const auto& n : names) {
            block->push_back(uint8_t(n.size()));
            block->insert(block->end(), n.begin(), n.end());
        }
        // The header pointer is taken only after every insertion, because growing the vector can
        // move its data.
        auto* b = reinterpret_cast<KivNameBlock*>(block->data());
        b->next = nullptr;
        // A single block ends the chain. last_index is the count minus one, so an empty list gives
        // -1.
        b->last_index = int64_t(names.size()) - 1;
        slots_[s].present = 1;
        slots_[s].count = int32_t(names.size());
        slots_[s].address = b;
        blocks_.push_back(std::move(block));
        return *this;
    }

private:
    KivParseResult result_{};
    KivSlot slots_[kKivSlots]{};
    // These three owners keep every buffer that a slot points to alive for as long as the Parse
    // lives.
    std::vector<std::unique_ptr<std::vector<int32_t>>> lists_;
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blocks_;
};

// ---------------------------------------------------------------------------
// Data sets.

struct Var {
    // With only a name given, the variable is numeric with length 0.
    Var(std::string n, int t = 1, int len = 0) : name(std::move(n)), type(t), length(len) {}
    std::string name;
    int type = 1;                           // 1 numeric, 2 character
    int length = 0;                         // character length
    // Keys are exact doubles, so a label is found only for that very value.
    std::map<double, std::string> labels;   // a value format: labels of numbers
    int format_width = 0;                   // with labels
    std::string label;
};

using Value = std::variant<double, std::string>;
using Row = std::vector<Value>;

// Builds a fixed bit pattern with the negated code in one byte. All the exponent bits are set, so
// the value is a NaN and x != x holds for it, which formatted() relies on to print ".".
inline double missing(int code = 2) {
    uint64_t bits = 0xFFFF000000000000ull | (uint64_t(uint8_t(-code)) << 40);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The void* handles that the service functions receive are pointers to these. group is -1 before
// the first xbynext, so the first call moves to group 0.
struct DataSet {
    std::string name;
    std::vector<Var> vars;
    std::vector<std::vector<Row>> groups;   // BY groups of rows
    int bylist = 0;                         // xbylist's answer
    bool sync_fails = false;                // xbysync finds no group
    int status23 = 1;                       // xoinfo item 23

    // Reading state.
    int group = -1;
    // This is the index of the next row to hand out within the current group. xbynext, xbyrwnd and
    // xbysync reset it to 0.
    size_t next = 0;
    // This is the row last returned by xybyget, and null once the group is used up. fetch() reads
    // from it.
    const Row* current = nullptr;
    // number is the 1-based variable number. dest receives length bytes in the given mode.
    struct Binding {
        int number;
        char* dest;
        int length;
        int mode;
    };
    // xvgeti clears this list and xvgetd appends to it, so a data set holds only one binding set
    // at a time.
    std::vector<Binding> bindings;
    std::vector<int> announced;             // xffile

    // Matches the exact length without regard to case, so ("AGE", 3) finds "age" but ("ag", 2)
    // does not. Returns the 1-based variable number, or 0 when nothing matches.
    int find(const char* n, int len) const {
        for (size_t i = 0; i < vars.size(); ++i)
            if (int(vars[i].name.size()) == len && strncasecmp(vars[i].name.c_str(), n, size_t(len)) == 0)
                return int(i) + 1;
        return 0;
    }
    // A numeric value with a label gives the label. A NaN gives ".", and any other number is
    // printed with %.12g. With labels {3: "a-three"}, the value 3 gives "a-three" and 0.5 gives
    // "0.5".
    std::string formatted(int number, const Value& v) const {
        const Var& var = vars[size_t(number - 1)];
        if (var.type == 2) return std::get<std::string>(v);
        const double x = std::get<double>(v);
        auto it = var.labels.find(x);
        if (x == x && it != var.labels.end()) return it->second;
        if (x != x) return ".";
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.12g", x);
        return buf;
    }
    // Values are copied only here, from the current row into every binding. A numeric binding of a
    // character value receives missing(). Character destinations are blank-filled first, then take
    // at most length bytes.
    void fetch() const {
        for (const Binding& b : bindings) {
            const Value& v = (*current)[size_t(b.number - 1)];
            if (b.mode == kBindNumeric) {
                const double x = v.index() == 0 ? std::get<double>(v) : missing();
                std::memcpy(b.dest, &x, 8);
            } else {
                const std::string t = b.mode == kBindFormatted ? formatted(b.number, v) : std::get<std::string>(v);
                std::memset(b.dest, ' ', size_t(b.length));
                std::memcpy(b.dest, t.data(), std::min(t.size(), size_t(b.length)));
            }
        }
    }
};

inline DataSet* ds(void* h) { return static_cast<DataSet*>(h); }

// Parser.
inline KivParseResult* g_parse = nullptr;
inline int g_parse_status = 0;
inline int xsproc(uint64_t, void*, void* instance, int, int, int, int) {
    auto* b = static_cast<KivProcBlock*>(instance);
    b->parse_result = g_parse;
    b->parse_status = int16_t(g_parse_status);
    return g_parse_status;
}
inline void* xtanch(uint64_t, int) { return nullptr; }

// Data services.
inline int xbynext(uint64_t, void* d) {
    // Returns 1 while a group exists and 0 past the last, which is what read_all's loop tests with
    // > 0.
    DataSet* s = ds(d);
    ++s->group;
    s->next = 0;
    return s->group < int(s->groups.size()) ? 1 : 0;
}
// Only the row position goes back to the start; the current group is unchanged.
inline int xbyrwnd(uint64_t, void* d, int) {
    ds(d)->next = 0;
    return 0;
}
inline int xbysync(uint64_t, void* d, void* r) {
    DataSet* ref = ds(r);
    if (ref->sync_fails) return 1;
    // A reference with a single BY group serves every study group; otherwise group numbers are
    // matched one to one. Returns 0 on a match and 1 when there is no such group or sync_fails is
    // set.
    ref->group = ref->groups.size() == 1 ? 0 : ds(d)->group;
    ref->next = 0;
    return ref->group < int(ref->groups.size()) ? 0 : 1;
}
inline int xybyget(uint64_t, void* d, void** row) {
    DataSet* s = ds(d);
    const auto& rows = s->groups[size_t(s->group)];
    // The end of a group is shown by a null row; the status is 0 either way. The caller must have
    // moved to a valid group with xbynext first.
    s->current = s->next < rows.size() ? &rows[s->next++] : nullptr;
    *row = const_cast<Row*>(s->current);
    return 0;
}
inline int xyvget(uint64_t, void* d) {
    ds(d)->fetch();
    return 0;
}
inline int xbylist(uint64_t, void*, void* r) { return ds(r)->bylist; }
inline int xvfind(uint64_t, void* d, const char* name, int length, int* number, int) {
    *number = ds(d)->find(name, length);
    // The number doubles as the return value, so 0 means the name was not found.
    return *number;
}
inline int xvname(uint64_t, void* d, int number, void* out) {
    const Var& v = ds(d)->vars.at(size_t(number - 1));
    auto* desc = static_cast<KivVarDesc*>(out);
    std::memset(desc, 0, sizeof *desc);
    desc->name_length = int16_t(v.name.size());
    desc->label_length = int16_t(v.label.size());
    desc->type = v.type;
    desc->char_length = v.type == 2 ? v.length : 0;
    // A format is reported only for variables that have value labels. format_width is passed
    // through as set on the Var.
    desc->has_format[0] = v.labels.empty() ? 0 : 1;
    desc->format_width = v.format_width;
    std::memcpy(desc->name, v.name.data(), v.name.size());
    std::memcpy(desc->label, v.label.data(), v.label.size());
    return 0;
}
inline int xvgeti(uint64_t, void* d, int, void** binding) {
    // Starting a binding set drops all earlier bindings. The binding handle returned is the data
    // set itself, which xvgetd then casts back.
    ds(d)->bindings.clear();
    *binding = d;
    return 0;
}
inline int xvgetd(uint64_t, void* binding, int number, int, void* dest, int length, int mode, int, int) {
    // Only the destination and mode are recorded here; nothing is copied until xyvget calls
    // fetch().
    ds(binding)->bindings.push_back({number, static_cast<char*>(dest), length, mode});
    return 0;
}
inline int xvgete(uint64_t, void*) { return 0; }
inline int xvsele(uint64_t, void*) { return 0; }
inline int xvallvr(uint64_t, void* d, int* count) {
    *count = int(ds(d)->vars.size());
    return 0;
}
// Keeps every announced number in call order, across calls.
inline int xffile(uint64_t, void* d, int, const int* numbers, int count) {
    for (int i = 0; i < count; ++i) ds(d)->announced.push_back(numbers[i]);
    return 0;
}
inline int xoinfo(uint64_t, void* d, int item, void* out) {
    // Only these two items fill out; for any other item, out is left untouched.
    if (item == 167) {
        auto* info = static_cast<KivDataSetInfo*>(out);
        info->name_length = int16_t(ds(d)->name.size());
        std::memcpy(info->name, ds(d)->name.data(), ds(d)->name.size());
    } else if (item == 23) {
        *static_cast<int32_t*>(out) = ds(d)->status23;
    }
    return 0;
}
inline int xofprc(uint64_t, void*, int, int) { return 0; }

// Installs the stand-ins in the control block and puts the old slots back.
class Services {
public:
    // Each set() records the slot's previous function before overwriting it, so the destructor can
    // put it back.
    Services() {
        set(40, 249, &fake::xsproc);
        set(40, 252, &fake::xtanch);
        set(212, 4, &fake::xbynext);
        set(212, 5, &fake::xbyrwnd);
        set(212, 6, &fake::xbysync);
        set(212, 26, &fake::xybyget);
        set(212, 27, &fake::xyvget);
        set(212, 47, &fake::xbylist);
        set(212, 60, &fake::xvfind);
        set(212, 61, &fake::xvgetd);
        set(212, 62, &fake::xvgete);
        set(212, 63, &fake::xvgeti);
        set(212, 64, &fake::xvsele);
        set(212, 65, &fake::xvallvr);
        set(212, 66, &fake::xffile);
        set(212, 67, &fake::xoinfo);
        set(212, 68, &fake::xofprc);
        set(48, 42, &fake::xvname);
    }
    ~Services() {
        // Restores in reverse order, so a slot set twice would end with its oldest function.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            kiv::runner::control_block()->vectors[it->v][it->s] = it->fn;
    }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

private:
    struct Saved {
        int v, s;
        KivServiceFn fn;
    };
    template <class F>
    void set(int v, int s, F* f) {
        KivServiceFn* vec = kiv::runner::control_block()->vectors[v];
        saved_.push_back({v, s, vec[s]});
        // The cast drops the signature. Callers must call each slot with the signature of the
        // function placed there.
        vec[s] = reinterpret_cast<KivServiceFn>(f);
    }
    std::vector<Saved> saved_;
};

}  // namespace fake
