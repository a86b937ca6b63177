// Bindings and the decoding of a record's fields into bound values.
#include "kiv/data/bindings.h"

#include <cstring>

#include "abi/records.h"
#include "kiv/data/dataset.h"
#include "kiv/data/error.h"

namespace kiv::data {

double numeric_field(const RowSource& r, size_t column, std::string_view field, const Variable& v) {
    double x;
    if (parse_number(field, x) == NumberKind::Invalid) {
        auto [line, col] = r.locate(column);
        throw DataError(r.path(), line, col,
                        "the value " + quoted(field) + " of numeric variable " + v.name +
                            " is not a number (the file changed while it was read)");
    }
    return x;
}

int BindingSet::bind(int number, void* destination, int length, int mode) {
    if (closed_) return 4;
    if (int(items_.size()) >= capacity_) return 3;
    if (number < 1 || number > ds_->variable_count()) return 1;
    if (mode != kBindNumeric && mode != kBindFormatted && mode != kBindRaw) return 2;
    if (length < 0 || (mode == kBindNumeric && length != 8) || !destination) return 5;
    if (mode == kBindNumeric && ds_->variable(number).type != VarType::Numeric) return 6;
    const Variable& v = ds_->variable(number);

    using Fill = BindingItem::Fill;
    Fill fill = mode == kBindNumeric ? Fill::Number
                : v.type == VarType::Character && (mode == kBindRaw || !v.has_format)
                    // A character value's default format is the value itself.
                    ? Fill::Text
                : mode == kBindRaw ? Fill::Trimmed
                                   : Fill::Formatted;
    items_.push_back({number - 1, static_cast<char*>(destination), length, mode, fill});
    ++ds_->bindings_version_;
    return 0;
}

std::string format_value(const Variable& v, double value) {
    if (v.has_format)
        if (const std::string* label = v.format.find(value)) return *label;
    return format_number(value, v.format_width);
}

std::string format_value(const Variable& v, std::string_view text) {
    if (v.type == VarType::Numeric) {
        double x;
        if (parse_number(text, x) != NumberKind::Invalid) return format_value(v, x);
    }
    if (v.has_format)
        if (const std::string* label = v.format.find(text)) return *label;
    return std::string(strip_trailing(text));
}

// A variable's cache gets its slots when a value of it is first formatted:
// most variables of a wide file are never read.
void RowDecoder::reset() { cache_.assign(vars_.size(), Cache()); }

namespace {

// FNV-1a over the text (the values of class variables are short).
inline size_t slot_of(std::string_view s, size_t slots) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return (h ^ (h >> 16)) % slots;
}

}  // namespace

inline const std::string& RowDecoder::cached_format(const RowSource& r, int column, std::string_view field) {
    Cache& cache = cache_[size_t(column)];
    if (cache.empty()) [[unlikely]] cache.resize(kCacheSlots);
    CacheSlot& slot = cache[slot_of(field, kCacheSlots)];
    if (slot.used && same_text(slot.raw, field)) [[likely]] return slot.text;
    return fill_slot(r, slot, column, field);
}

// A cache miss: formats the value into the slot.
const std::string& RowDecoder::fill_slot(const RowSource& r, CacheSlot& slot, int column, std::string_view field) {
    const Variable& v = vars_[size_t(column)];
    slot.text = v.type == VarType::Numeric ? format_value(v, numeric_field(r, size_t(column), field, v))
                                           : format_value(v, field);
    slot.raw.assign(field);
    slot.used = true;
    return slot.text;
}

template <bool kPacked>
void RowDecoder::fill(const RowSource& r, const std::vector<BindingItem>& items, char* out) {
    const std::string_view* fields = r.fields().data();
    const bool padded = r.fields_padded();
    using Fill = BindingItem::Fill;
    for (const BindingItem& b : items) {
        std::string_view f = fields[b.column];
        char* dest = b.dest;
        if constexpr (kPacked) {
            dest = out;
            out += b.length;
        }
        switch (b.fill) {
        case Fill::Number: {
            double x;
            if (!(padded ? parse_simple_number_padded(f, x) : parse_simple_number(f, x)))
                x = numeric_field(r, size_t(b.column), f, vars_[size_t(b.column)]);
            std::memcpy(dest, &x, sizeof x);
            break;
        }
        case Fill::Text:
            put_padded_short(dest, b.length, f);
            break;
        case Fill::Trimmed:
            put_padded_short(dest, b.length, trim(f));
            break;
        case Fill::Formatted: {
            const Variable& v = vars_[size_t(b.column)];
            const std::string& text = cached_format(r, b.column, f);
            if (int(text.size()) > b.length && v.type == VarType::Numeric &&
                !(v.has_format && v.format.find(numeric_field(r, size_t(b.column), f, v)))) {
                put_padded(dest, b.length, format_number(numeric_field(r, size_t(b.column), f, v), b.length));
            } else {
                put_padded_short(dest, b.length, text);
            }
            break;
        }
        }
    }
}

template void RowDecoder::fill<true>(const RowSource&, const std::vector<BindingItem>&, char*);
template void RowDecoder::fill<false>(const RowSource&, const std::vector<BindingItem>&, char*);

}  // namespace kiv::data
