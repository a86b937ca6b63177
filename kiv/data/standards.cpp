// The built-in standard populations.
#include "kiv/data/standards.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "kiv/data/dataset.h"
#include "kiv/data/error.h"

namespace kiv::data {

namespace fs = std::filesystem;

const std::vector<StandardInfo>& standard_populations() {
    // The list is built once, on the first call; the function-local static is initialised safely
    // across threads. Its order is the listing order.
    static const std::vector<StandardInfo> list = {
        {"US2000", "United States 2000 standard population",
         "US Census Bureau, Current Population Reports P25-1130 (Day 1996), as tabulated by NCHS "
         "(Anderson & Rosenberg, National Vital Statistics Reports 47(3), 1998)"},
        {"WHO2000", "WHO World Standard Population 2000-2025 (per 100,000; the published weights sum to 100,035)",
         "Ahmad OB et al. Age standardization of rates: a new WHO standard. GPE Discussion Paper 31, "
         "World Health Organization, 2001"},
        {"SEGI1960", "Segi (1960) world standard population, as modified by Doll et al. (1966)",
         "Segi M. Cancer mortality for selected sites in 24 countries (1950-57), 1960; Doll R, Payne P, "
         "Waterhouse J (eds). Cancer Incidence in Five Continents, vol. I, UICC, 1966"},
        {"ESP2013", "European Standard Population 2013",
         "Eurostat. Revision of the European Standard Population: report of Eurostat's task force, "
         "2013 edition (KS-RA-13-028)"},
    };
    return list;
}

std::string standards_folder() {
    std::error_code ec;
    // The error_code overloads make a missing /proc entry or folder fall through to the next
    // choice instead of throwing.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / "standards";
        if (fs::is_directory(beside, ec)) return beside.string();
    }
#ifdef KIV_SOURCE_DIR
    // Exists only in builds that define KIV_SOURCE_DIR.
    const fs::path source = fs::path(KIV_SOURCE_DIR) / "data" / "standards";
    if (fs::is_directory(source, ec)) return source.string();
#endif
    // An empty string means neither folder exists; print_standards reports that.
    return {};
}

namespace {

// Rounds to a whole number, then puts a comma before every group of three digits counted from the
// right. For example, 100035.4 becomes "100035", then "100,035".
std::string grouped(double v) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(0) << v;
    std::string digits = s.str(), out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

bool print_standards(std::ostream& out) {
    const std::string folder = standards_folder();
    if (folder.empty()) {
        out << "ERROR: the folder of the built-in standard populations was not found.\n";
        return false;
    }
    out << "Built-in standard populations (library STD, " << folder << ")\n";
    for (const StandardInfo& s : standard_populations()) {
        std::string lower_member;
        // The file names are the members lowercased: "US2000" reads us2000.csv.
        for (const char* p = s.member; *p; ++p) lower_member += char(std::tolower(uint8_t(*p)));
        try {
            auto ds = DataSet::open(folder + "/" + lower_member + ".csv", std::string("STD.") + s.member);
            const int agegrp = ds->find("agegrp"), stdpop = ds->find("stdpop");
            std::string bands;
            double total = 0;
            int64_t count = 0;
            // No BY variables, read in groups by next_group and next_row.
            ds->set_by({}, false);
            while (ds->next_group() > 0)
                while (ds->next_row()) {
                    // Bands are joined by single blanks; the first has none before it because
                    // count is still 0.
                    bands += (count++ ? " " : "") + std::string(ds->raw(agegrp));
                    total += ds->number(stdpop);
                }
            out << "\nSTD." << s.member << "  " << s.title << "\n"
                << "  source: " << s.source << "\n"
                << "  bands (" << count << "): " << bands << "\n"
                << "  total: " << grouped(total) << "\n";
        } catch (const DataError& e) {
            // The first unreadable standard ends the listing. Standards printed before it stay
            // printed.
            out << "ERROR: " << e.what() << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace kiv::data
