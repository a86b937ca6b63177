// Bindings and the decoding of a record's fields into bound values.
#include "kiv/data/bindings.h"

#include <bit>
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

// The slots of a variable's format cache (RowDecoder::kCacheSlots).
constexpr size_t kSlots = 64;

// FNV-1a over a text longer than 8 bytes.
inline size_t slot_of(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return (h ^ (h >> 16)) % kSlots;
}

// The slot of a text of up to 8 bytes held as a word: the top 6 bits of a
// Fibonacci hash of the word and its length.
inline size_t slot_of_word(uint64_t word, size_t size) {
    return size_t(((word ^ size) * 0x9E3779B97F4A7C15ull) >> 58);
}

// A text of up to 8 bytes as a word, its bytes in order from the lowest and
// zero bytes after it. From a padded buffer with one load.
template <bool kPadded>
inline uint64_t word_of(std::string_view s) {
    uint64_t w = 0;
    if constexpr (kPadded && std::endian::native == std::endian::little) {
        std::memcpy(&w, s.data(), 8);
        if (s.size() < 8) w &= (uint64_t(1) << (8 * s.size())) - 1;
    } else {
        copy_short(reinterpret_cast<char*>(&w), s.data(), s.size());
    }
    return w;
}

}  // namespace

// A value is looked for in its home slot and the few after it (a class
// variable's values then rarely push each other out); a new value takes the
// first empty one of them, or the home slot when all are taken.
template <bool kPadded>
inline const std::string& RowDecoder::cached_format(const RowSource& r, int column, std::string_view field) {
    static_assert(kCacheSlots == kSlots && kSlots == 64, "slot_of_word gives 6 bits");
    Cache& cache = cache_[size_t(column)];
    if (cache.empty()) [[unlikely]] cache.resize(kCacheSlots + kProbes - 1);
    const size_t n = field.size();
    CacheSlot* const home = &cache[0];
    if (n <= 8) {
        const uint64_t w = word_of<kPadded>(field);
        CacheSlot* const first = home + slot_of_word(w, n);
        for (CacheSlot* s = first; s < first + kProbes; ++s) {
            if (s->size == n && s->word == w) [[likely]] return s->text;
            if (s->size == kUnused) return fill_slot(r, *s, column, field, w);
        }
        return fill_slot(r, *first, column, field, w);
    }
    CacheSlot* const first = home + slot_of(field);
    for (CacheSlot* s = first; s < first + kProbes; ++s) {
        if (s->size == n && s->raw == field) [[likely]] return s->text;
        if (s->size == kUnused) return fill_slot(r, *s, column, field, 0);
    }
    return fill_slot(r, *first, column, field, 0);
}

// A cache miss: formats the value into the slot (left as it was when the
// value is not a number).
const std::string& RowDecoder::fill_slot(const RowSource& r, CacheSlot& slot, int column, std::string_view field,
                                         uint64_t word) {
    const Variable& v = vars_[size_t(column)];
    std::string text = v.type == VarType::Numeric ? format_value(v, numeric_field(r, size_t(column), field, v))
                                                  : format_value(v, field);
    slot.text = std::move(text);
    slot.word = word;
    if (field.size() > 8) slot.raw.assign(field);
    else slot.raw.clear();
    slot.size = uint32_t(field.size());
    return slot.text;
}

template <bool kPacked>
void RowDecoder::fill(const RowSource& r, const std::vector<BindingItem>& items, char* out) {
    if (r.fields_padded()) fill_items<kPacked, true>(r, items, out);
    else fill_items<kPacked, false>(r, items, out);
}

template <bool kPacked, bool kPadded>
void RowDecoder::fill_items(const RowSource& r, const std::vector<BindingItem>& items, char* out) {
    const std::string_view* fields = r.fields().data();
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
            if (!(kPadded ? parse_simple_number_padded(f, x) : parse_simple_number(f, x)))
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
            const std::string& text = cached_format<kPadded>(r, b.column, f);
            if (int(text.size()) > b.length) [[unlikely]] {
                const Variable& v = vars_[size_t(b.column)];
                if (v.type == VarType::Numeric &&
                    !(v.has_format && v.format.find(numeric_field(r, size_t(b.column), f, v)))) {
                    put_padded(dest, b.length, format_number(numeric_field(r, size_t(b.column), f, v), b.length));
                    break;
                }
            }
            put_padded_short(dest, b.length, text);
            break;
        }
        }
    }
}

template void RowDecoder::fill<true>(const RowSource&, const std::vector<BindingItem>&, char*);
template void RowDecoder::fill<false>(const RowSource&, const std::vector<BindingItem>&, char*);

}  // namespace kiv::data
