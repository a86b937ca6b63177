// Data sets of database libraries in a step: stand-ins for the parser, then
// the rows, or the sums, once the statements are known.
#include "kiv/services/database.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "kiv/runner/host.h"
#include "kiv/text.h"
#include "velmora/syntax/grammar_names.h"

namespace kiv::runner {

namespace {

// The run's scratch folder for fetched tables: made on first use in TMPDIR
// (or /tmp), private to this user, and removed with its files when the
// process ends.
struct ScratchFolder {
    std::string path;
    int next = 0;
    // Runs at process exit for the function-local static. The error_code overload of remove_all
    // keeps a failure from throwing during teardown.
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// A file for a database data set in the run's scratch folder, named after
// it ("reg.deaths.csv"): messages about its rows name that file.
std::string scratch_path(const data::DbTable& t) {
    static ScratchFolder scratch;
    if (scratch.path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-db-XXXXXX";
        // mkdtemp replaces the XXXXXX in place and creates the folder with owner-only access.
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw data::DataError(tmpl, 0, 0, "a folder for the fetched rows could not be made");
        scratch.path = tmpl;
    }
    const std::string folder = scratch.path + "/ds" + std::to_string(++scratch.next);
    if (::mkdir(folder.c_str(), 0700) != 0) throw data::DataError(folder, 0, 0, "the folder could not be made");
    return folder + "/" + lower(t.name()) + ".csv";
}

data::SqlColumns sql_columns(const data::DbTable& t) {
    data::SqlColumns c;
    // The lambdas hold a reference to t, so the SqlColumns must not outlive the table.
    c.find = [&t](const std::string& name) { return t.find(name); };
    c.numeric = [&t](int n) { return t.column(n).type == data::VarType::Numeric; };
    c.number_sql = [&t](int n) { return t.number_sql(n); };
    c.text_sql = [&t](int n) { return t.text_sql(n); };
    return c;
}

// Messages of opening a written file name the data set, not the file.
void log_warnings(const data::DataSet& ds) {
    for (std::string w : ds.warnings()) {
        // "PATH, line 1: data set X has no rows ..." without the scratch file's location.
        if (w.rfind(ds.path(), 0) == 0) {
            if (const size_t colon = w.find(": "); colon != std::string::npos) w = w.substr(colon + 2);
        }
        if (const size_t at = w.find(ds.path()); at != std::string::npos) w.replace(at, ds.path().size(), ds.name());
        log_message(catalog::Severity::Warning, w);
    }
}

// Bits are counted from the most significant bit of each byte: bit 0 is 0x80 of bits[0], and bit 9
// is 0x40 of bits[1].
bool bit(const KivParseResult* r, int n) { return (r->bits[n / 8] & (0x80 >> (n % 8))) != 0; }

std::vector<int> list(const KivParseResult* r, int s) {
    const KivSlot& slot = r->slots[s];
    if (!slot.present || slot.count <= 0 || slot.address == nullptr) return {};
    const auto* w = static_cast<const int32_t*>(slot.address);
    return std::vector<int>(w, w + slot.count);
}

// The BY list of the parse result: numbers and directions; empty when NOTSORTED.
std::vector<std::pair<int, bool>> by_list(const KivParseResult* r) {
    const KivSlot& by = r->slots[kSlotBy];
    std::vector<std::pair<int, bool>> out;
    if (!by.present || by.count <= 0 || by.address == nullptr) return out;
    // The slot holds count variable numbers followed by count flag words, in which 1 means
    // descending and 2 NOTSORTED. E.g. count 2 with words {3,5,1,0} gives (3, descending) and (5,
    // ascending).
    const auto* w = static_cast<const int32_t*>(by.address);
    for (int i = 0; i < by.count; ++i) {
        if ((w[by.count + i] & 2) != 0) return {};   // NOTSORTED: the rows' own order
        out.push_back({w[i], (w[by.count + i] & 1) != 0});
    }
    return out;
}

bool notsorted(const KivParseResult* r) {
    const KivSlot& by = r->slots[kSlotBy];
    if (!by.present || by.count <= 0 || by.address == nullptr) return false;
    // Only the first flag word is looked at.
    return (static_cast<const int32_t*>(by.address)[by.count] & 2) != 0;
}

// The most strata of a BY group the procedure takes (host option MAXSTRATA).
double max_strata() {
    auto it = settings().options.find("MAXSTRATA");
    // Without the option the limit is 1e6. A value stod cannot read gives 0, so the first key of
    // any group already exceeds it and read_sums gives up.
    if (it == settings().options.end()) return 1e6;
    try {
        return std::stod(it->second);
    } catch (...) {
        return 0;
    }
}

constexpr long double kExactSums = 9007199254740992.0L;   // 2^53: sums of whole numbers below it are exact

}  // namespace

void* DatabaseSets::open(data::StepData& data, const std::string& conninfo, const std::string& library,
                         const std::string& member, const data::DataSetOptions* options) {
    auto table = std::make_unique<data::DbTable>(conninfo, library, member);
    const std::string path = scratch_path(*table);
    // With AGES= the whole table is fetched now and the options applied. Nothing is added to
    // pending_, so read() leaves this data set alone.
    if (options != nullptr && options->has_ages) {
        // AGES= makes a few bands of a small table: read now.
        const int64_t rows = table->write_rows(path, "", {});
        auto source = data::DataSet::open(path, table->name());
        log_line("NOTE: Data set " + table->name() + " was read row by row from PostgreSQL: " + std::to_string(rows) +
                 " rows fetched.");
        auto derived = data::apply_data_set_options(*source, *options, data::options_file_path());
        log_warnings(*derived);
        return data.adopt(std::move(derived));
    }
    table->write_header(path);
    std::unique_ptr<data::DataSet> stand_in = data::DataSet::open(path, table->name());
    // The options are checked against the variables now, as for any data set.
    if (options != nullptr)
        stand_in = data::apply_data_set_options(*stand_in, *options, data::options_file_path());
    Pending p;
    p.table = std::move(table);
    p.has_options = options != nullptr;
    if (options != nullptr) p.options = *options;
    p.handle = data.adopt(std::move(stand_in));
    void* handle = p.handle;
    pending_.push_back(std::move(p));
    return handle;
}

void DatabaseSets::read(data::StepData& data, KivParseResult* result) {
    std::vector<Pending> pending = std::move(pending_);
    // clear() is needed because a moved-from vector's contents are unspecified. Afterwards, opens
    // start a fresh list.
    pending_.clear();
    void* study = result->slots[kSlotData].address;
    const data::DataSet* study_set = data.find(study);
    for (Pending& p : pending) {
        const data::DataSet* stand_in = data.find(p.handle);
        if (stand_in == nullptr) continue;
        // A variable of the stand-in, by its name in the table.
        auto column = [&](const std::string& name) {
            std::string n = name;
            // RENAME= gives variables new names. A name the procedure uses is turned back into the
            // table's column name, compared without regard to case.
            for (const auto& [from, to] : p.options.rename)
                if (lower(to.text) == lower(name)) n = from.text;
            return p.table->find(n);
        };
        // Rows in BY order: the study's BY variables, which a reference data
        // set follows as far as it has them.
        std::vector<data::DbOrder> order;
        if (study_set != nullptr)
            for (const auto& [number, descending] : by_list(result)) {
                const std::string name = study_set->variable(number).name;
                const int col = stand_in->find(name) != 0 ? column(name) : 0;
                // Ordering stops at the first BY variable that this data set or its table lacks,
                // so a reference data set is ordered by a leading part of the BY list only.
                if (col == 0) break;
                order.push_back({col, descending});
            }
        std::unique_ptr<data::DataSet> ds;
        // Only the study data set, and only when it is not also REFDATA=, may be summed. When
        // read_sums gives up, its reason is logged and every row is read.
        if (p.handle == study && study != result->slots[kSlotRefdata].address) {
            std::string why;
            ds = read_sums(p, result, order, why);
            if (ds == nullptr)
                log_line("NOTE: Data set " + p.table->name() + " is read row by row, not summed on the server: " + why +
                         ".");
        }
        if (ds == nullptr) ds = read_rows(p, order);
        log_warnings(*ds);
        void* handle = data.adopt(std::move(ds));
        for (int s = 0; s < kKivSlots; ++s)
            if (result->slots[s].address == p.handle) result->slots[s].address = handle;
        if (p.handle == study) {
            // Later entries then compare with the real study data set and take BY names from its
            // variables.
            study = handle;
            study_set = data.find(handle);
        }
    }
}

std::unique_ptr<data::DataSet> DatabaseSets::read_rows(Pending& p, const std::vector<data::DbOrder>& order) {
    const std::string path = scratch_path(*p.table);
    std::string where;
    if (p.has_options)
        if (auto w = data::where_sql(p.options, sql_columns(*p.table))) where = *w;
    const int64_t rows = p.table->write_rows(path, where, order);
    log_line("NOTE: Data set " + p.table->name() + " was read row by row from PostgreSQL: " + std::to_string(rows) +
             " rows fetched" + (where.empty() ? "" : ", WHERE= applied on the server") + ".");
    auto source = data::DataSet::open(path, p.table->name());
    if (!p.has_options) return source;
    return data::apply_data_set_options(*source, p.options, data::options_file_path());
}

std::unique_ptr<data::DataSet> DatabaseSets::read_sums(Pending& p, const KivParseResult* r,
                                                       const std::vector<data::DbOrder>& order, std::string& why) {
    const data::DbTable& t = *p.table;
    if (auto it = settings().options.find("SERVERSUMS"); it != settings().options.end() && upper(it->second) == "NO") {
        why = "the host option SERVERSUMS=NO";
        return nullptr;
    }
    // Sums are taken over the table's own columns, so any option that changes which variables
    // exist, or their names, rules them out.
    if (p.has_options && (!p.options.rename.empty() || p.options.has_keep || p.options.has_drop)) {
        why = "RENAME=, KEEP= and DROP= are applied to its rows";
        return nullptr;
    }
    std::string where;
    if (p.has_options) {
        auto w = data::where_sql(p.options, sql_columns(t));
        if (!w) {
            why = "its WHERE= compares with a special missing value, which the server does not have";
            return nullptr;
        }
        where = *w;
    }
    // Summing needs the POPULATION bit, no RATE= or RISK= list, and exactly one EVENT= and one
    // TOTAL= variable.
    if (!bit(r, kBitPopulation) || !list(r, kSlotPopRate).empty() || !list(r, kSlotPopRisk).empty() ||
        list(r, kSlotPopEvent).size() != 1 || list(r, kSlotPopTotal).size() != 1) {
        why = "the procedure needs more of its rows than the sums of POPULATION EVENT= and TOTAL=";
        return nullptr;
    }
    if (notsorted(r)) {
        why = "BY NOTSORTED takes the groups in the rows' own order";
        return nullptr;
    }
    const KivSlot& group_order = r->slots[kSlotGroupOrder];
    const KivSlot& strata_order = r->slots[kSlotStrataOrder];
    if ((group_order.present && int(group_order.number) == 1) || (strata_order.present && int(strata_order.number) == 1)) {
        why = "ORDER=DATA takes the values in the rows' own order";
        return nullptr;
    }
    // The stand-in's numbering is the table's: no RENAME=, KEEP= or DROP= here.
    const int events = list(r, kSlotPopEvent)[0], total = list(r, kSlotPopTotal)[0];
    for (int c : {events, total})
        if (c < 1 || c > int(t.columns().size()) || !t.column(c).integer) {
            why = "EVENT= and TOTAL= need columns of an integer type, whose sums are exact in any order";
            return nullptr;
        }
    std::vector<int> keys;
    auto add_key = [&](int c) {
        if (std::find(keys.begin(), keys.end(), c) == keys.end()) keys.push_back(c);
    };
    for (const data::DbOrder& o : order) add_key(o.column);
    const size_t by_keys = keys.size();
    // keys starts with the BY columns in BY order, without duplicates, and by_keys marks where
    // they end. If order was cut short or a BY variable repeats, the count differs from the BY
    // list.
    if (by_keys != by_list(r).size()) {
        why = "a BY variable is not in the table";
        return nullptr;
    }
    const std::vector<int> group = list(r, kSlotGroup), strata = list(r, kSlotStrata);
    for (int c : group) add_key(c);
    for (int c : strata) add_key(c);
    // The GROUP and STRATA columns follow the BY columns, and each distinct key combination
    // becomes one summed row. This loop also rejects column numbers outside the table.
    for (int c : keys)
        if (c == events || c == total || c < 1 || c > int(t.columns().size())) {
            why = "EVENT= or TOTAL= is also a BY, GROUP or STRATA variable";
            return nullptr;
        }
    const bool risk = bit(r, kBitStatRisk);
    const double strata_limit = max_strata();
    // group_key is the position of the first GROUP variable within keys, or -1 without GROUP=.
    // E.g. BY a with GROUP g gives keys {a, g} and group_key 1.
    const int group_key = group.empty() ? -1 : int(std::find(keys.begin(), keys.end(), group[0]) - keys.begin());

    const std::string path = scratch_path(t);
    t.write_header(path);
    // The header is written first and the file is reopened for appending, so the summed rows
    // follow it.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw data::DataError(path, 0, 0, "the file could not be written");
    // What the procedure's reading of a BY group would see: its GROUP
    // values, the totals of the sums and the number of strata.
    std::vector<std::string> by_now;
    std::set<std::string> groups;
    long double event_sum = 0, total_sum = 0;
    int64_t strata_rows = 0, summed_rows = 0;
    auto key_text = [&](size_t k, const std::string& v) {
        // Character key values lose their trailing blanks, so "M " and "M" fall into one BY group
        // and count as one GROUP value.
        return t.column(keys[k]).type == data::VarType::Character ? std::string(data::strip_trailing(v)) : v;
    };
    auto group_done = [&]() {
        // A finished BY group that uses GROUP= must show exactly two non-empty GROUP values. Any
        // other count gives up the sums, so that reading the rows reports the case. A group with
        // no keys passes.
        if (group_key >= 0 && groups.size() != 2 && strata_rows > 0) {
            why = "a BY group has " + std::to_string(groups.size()) +
                  " GROUP values, whose messages name the rows read";
            return false;
        }
        return true;
    };
    std::string line;
    const int64_t fetched = t.aggregate(keys, {events, total}, where, order, [&](const data::DbTable::Aggregate& a) {
        // The callback returns false with why set in every case where the sums could differ from
        // reading each row. An empty minimum is not checked.
        if (!a.minimums[0].empty() && std::stold(a.minimums[0]) < 0) {
            why = "a row has a negative EVENT= value, which the procedure reports with the row";
            return false;
        }
        if (!a.minimums[1].empty() && std::stold(a.minimums[1]) <= 0) {
            why = "a row has a TOTAL= value that is not positive, which the procedure reports with the row";
            return false;
        }
        if (a.wide_numbers) {
            why = "a row has a whole number above 2^53, which is reported with the row";
            return false;
        }
        if (risk && a.events_above_total) {
            why = "a row has more events than its total, which the procedure reports with the row";
            return false;
        }
        std::vector<std::string> by;
        for (size_t k = 0; k < by_keys; ++k) by.push_back(key_text(k, a.keys[k]));
        // A new BY group starts at the first key or when the BY values change. The previous group
        // is judged before the counters are reset.
        if (strata_rows == 0 || by != by_now) {
            if (!group_done()) return false;
            by_now = std::move(by);
            groups.clear();
            event_sum = total_sum = 0;
            strata_rows = 0;
        }
        if (group_key >= 0) {
            const std::string g = key_text(size_t(group_key), a.keys[size_t(group_key)]);
            if (!g.empty()) groups.insert(g);
        }
        // The sums run over the whole BY group, so the 2^53 limit applies to a group's totals.
        // E.g. two keys of 5e15 each reach 1e16, and summing is given up.
        if (!a.sums[0].empty()) event_sum += std::stold(a.sums[0]);
        if (!a.sums[1].empty()) total_sum += std::stold(a.sums[1]);
        if (event_sum >= kExactSums || total_sum >= kExactSums) {
            why = "the sums reach 2^53, beyond which a double does not hold every whole number";
            return false;
        }
        // strata_rows counts keys within this BY group. With MAXSTRATA=100, the 101st key stops
        // the fetch.
        if (double(++strata_rows) > strata_limit) {
            why = "a BY group has more keys than MAXSTRATA";
            return false;
        }
        summed_rows += a.count;
        line.clear();
        // One CSV line per key, with the table's columns in table order. EVENT= and TOTAL= get
        // their sums, key columns get their values, and every other column stays empty. E.g.
        // columns (a, ev, tot, x) with key a give "M,3,40,".
        for (int c = 1; c <= int(t.columns().size()); ++c) {
            if (c > 1) line += ',';
            if (c == events) line += a.sums[0];
            else if (c == total) line += a.sums[1];
            else if (auto at = std::find(keys.begin(), keys.end(), c); at != keys.end())
                append_csv_field(line, a.keys[size_t(at - keys.begin())]);
        }
        line += '\n';
        out.write(line.data(), std::streamsize(line.size()));
        // A failed write returns false with why still empty. It is reported after the close below.
        return bool(out);
    });
    // The last BY group is judged here, since no change of BY values follows it.
    if (why.empty()) group_done();
    out.close();
    // After any reason is set, the partly written file is not opened, and read() then reads every
    // row into a new scratch folder.
    if (!why.empty()) return nullptr;
    if (!out) throw data::DataError(path, 0, 0, "the file could not be written");
    std::string by;
    // The note lists every key column: BY, then GROUP, then STRATA.
    for (int c : keys) by += (by.empty() ? "" : ", ") + t.column(c).name;
    log_line("NOTE: Data set " + t.name() + " was summed on the PostgreSQL server: " + std::to_string(fetched) +
             " rows of sums fetched for " + std::to_string(summed_rows) + " rows (" + t.column(events).name + " and " +
             t.column(total).name + (by.empty() ? "" : " by " + by) + (where.empty() ? "" : ", WHERE= applied") + ").");
    return data::DataSet::open(path, t.name());
}

}  // namespace kiv::runner
