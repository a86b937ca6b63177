// Bindings: where fetch() writes a row's values (destination addresses the
// procedure gives, one per bound variable), and RowDecoder, which turns a
// record's fields into those values, with a small cache of formatted texts
// per variable.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/data/row_source.h"
#include "kiv/data/variable.h"

namespace kiv::data {

class DataSet;

// One bound variable.
struct BindingItem {
    // How the value is made, decided when the binding is made.
    enum class Fill : uint8_t {
        Number,     // the value as a double
        Text,       // the field as it is, padded (character values without a format)
        Trimmed,    // the field without surrounding blanks, padded (raw numeric values)
        Formatted,  // through the variable's format (numeric values; value labels)
    };
    int column;     // the variable's index (number - 1)
    char* dest;
    int length;
    int mode;
    Fill fill;
};

// A set of bindings of one data set, opened for a given number of bindings
// and closed when all are made. fetch() fills every binding of every set.
class BindingSet {
public:
    // Adds a binding. 0 on success, otherwise: 1 no such variable, 2 unknown
    // mode, 3 more bindings than the set was opened for, 4 the set is
    // already closed, 5 a negative length or a numeric length other than 8,
    // 6 a character variable bound as a number (its values would be lost).
    int bind(int number, void* destination, int length, int mode);
    void close() { closed_ = true; }
    bool closed() const { return closed_; }
    size_t size() const { return items_.size(); }
    const DataSet* owner() const { return ds_; }
    const std::vector<BindingItem>& items() const { return items_; }

private:
    friend class DataSet;
    BindingSet(DataSet* ds, int capacity) : ds_(ds), capacity_(capacity) {}
    DataSet* ds_;
    int capacity_;
    bool closed_ = false;
    std::vector<BindingItem> items_;
};

// A value formatted by its variable's format, not padded.
std::string format_value(const Variable& v, double value);
std::string format_value(const Variable& v, std::string_view text);

class RowDecoder {
public:
    explicit RowDecoder(const std::vector<Variable>& vars) : vars_(vars) {}
    // Empties the format cache (for vars' present count).
    void reset();
    // Fills every binding from r's current record: into its destination,
    // or with kPacked into `out`, one value after the other.
    template <bool kPacked>
    void fill(const RowSource& r, const std::vector<BindingItem>& items, char* out);

private:
    // Formatted texts of a variable's recent values: a table indexed by a
    // hash of the raw text, so a class variable's few values are
    // formatted once and memory does not grow with the rows. A raw text of up
    // to 8 bytes is held as one word (zero bytes after it), so that the probe
    // is a multiply and a compare; a longer one as a string.
    static constexpr size_t kCacheSlots = 64;
    static constexpr size_t kProbes = 4;    // slots a value may be in, from its home slot on
    static constexpr uint32_t kUnused = ~0u;
    struct CacheSlot {
        uint64_t word = 0;         // a short raw text
        uint32_t size = kUnused;   // the raw text's length; kUnused: empty slot
        std::string raw;           // a raw text longer than 8 bytes
        std::string text;
    };
    using Cache = std::vector<CacheSlot>;
    template <bool kPadded>
    const std::string& cached_format(const RowSource& r, int column, std::string_view field);
    [[gnu::noinline]] const std::string& fill_slot(const RowSource& r, CacheSlot& slot, int column,
                                                   std::string_view field, uint64_t word);
    template <bool kPacked, bool kPadded>
    void fill_items(const RowSource& r, const std::vector<BindingItem>& items, char* out);

    const std::vector<Variable>& vars_;
    std::vector<Cache> cache_;
};

extern template void RowDecoder::fill<true>(const RowSource&, const std::vector<BindingItem>&, char*);
extern template void RowDecoder::fill<false>(const RowSource&, const std::vector<BindingItem>&, char*);

}  // namespace kiv::data
