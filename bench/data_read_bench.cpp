// Reads a rates data set through the host's binding path, as the procedure
// does: open (the type scan), BY groups by `region`, every variable bound
// (numbers with mode 0, the class variables also formatted with mode 4),
// fetch of every row. Reports rows per second and peak memory, beside the
// time of `wc -l` on the same file.
//
//   data_read_bench FILE [PASSES]
// PASSES 2 reads each BY group twice with a rewind between, as the procedure
// does (populations first, then the strata).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kiv/data/dataset.h"
#include "kiv/data/error.h"

using namespace kiv::data;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// CPU seconds (user + system) of this process, or of its finished children.
static double cpu_seconds(int who = RUSAGE_SELF) {
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

static long peak_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: data_read_bench FILE [PASSES]\n");
        return 2;
    }
    std::string file = argv[1];
    int passes = argc > 2 ? std::atoi(argv[2]) : 1;
    try {
        auto t0 = Clock::now();
        std::string cmd = "wc -l < '" + file + "' > /dev/null";
        if (std::system(cmd.c_str()) != 0) return 1;
        double wc = seconds_since(t0);
        double wc_cpu = cpu_seconds(RUSAGE_CHILDREN);

        auto t1 = Clock::now();
        double c1 = cpu_seconds();
        auto ds = DataSet::open(file, "BENCH.RATES");
        double open_s = seconds_since(t1);
        double open_cpu = cpu_seconds() - c1;

        int region = ds->find("region"), group = ds->find("group"), agegrp = ds->find("agegrp"),
            sex = ds->find("sex"), events = ds->find("events"), pyears = ds->find("pyears");
        ds->set_by({{region, false}}, false);
        double agegrp_num = 0, events_num = 0, pyears_num = 0;
        char region_raw[8], group_fmt[16], group_raw[8], agegrp_fmt[16], sex_fmt[16], sex_raw[8];
        BindingSet& b = ds->open_binding(9);
        b.bind(region, region_raw, sizeof region_raw, kBindRaw);
        b.bind(group, group_fmt, ds->variable(group).format_width, kBindFormatted);
        b.bind(group, group_raw, ds->variable(group).length, kBindRaw);
        b.bind(agegrp, agegrp_fmt, ds->variable(agegrp).format_width, kBindFormatted);
        b.bind(agegrp, &agegrp_num, 8, kBindNumeric);
        b.bind(sex, sex_fmt, ds->variable(sex).format_width, kBindFormatted);
        b.bind(sex, sex_raw, ds->variable(sex).length, kBindRaw);
        b.bind(events, &events_num, 8, kBindNumeric);
        b.bind(pyears, &pyears_num, 8, kBindNumeric);
        b.close();

        auto t2 = Clock::now();
        double c2 = cpu_seconds();
        long long rows = 0, groups = 0;
        double sum_events = 0, sum_pyears = 0, check = 0;
        while (ds->next_group() > 0) {
            ++groups;
            for (int pass = 0; pass < passes; ++pass) {
                if (pass > 0) ds->rewind_group();
                while (ds->next_row()) {
                    ds->fetch();
                    ++rows;
                    sum_events += events_num;
                    sum_pyears += pyears_num;
                    check += agegrp_num + group_fmt[0] + sex_fmt[0] + sex_raw[0] + group_raw[0] +
                             agegrp_fmt[0] + region_raw[1];
                }
            }
        }
        double read_s = seconds_since(t2);
        double read_cpu = cpu_seconds() - c2;
        double total = open_s + read_s;
        double total_cpu = open_cpu + read_cpu;
        std::printf("file            %s\n", file.c_str());
        std::printf("rows            %lld (data set %lld, BY groups %lld, passes %d)\n", rows,
                    static_cast<long long>(ds->row_count()), groups, passes);
        std::printf("                wall     cpu\n");
        std::printf("wc -l           %.3f s  %.3f s\n", wc, wc_cpu);
        std::printf("open (scan)     %.3f s  %.3f s\n", open_s, open_cpu);
        std::printf("read + fetch    %.3f s  %.3f s  (%.2f M rows per cpu second)\n", read_s, read_cpu,
                    rows / read_cpu / 1e6);
        std::printf("total           %.3f s  %.3f s  (%.2f M rows per cpu second)\n", total, total_cpu,
                    rows / total_cpu / 1e6);
        std::printf("peak memory     %ld KiB\n", peak_kib());
        std::printf("check           events %.0f pyears %.1f (%g)\n", sum_events, sum_pyears, check);
    } catch (const DataError& e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return 1;
    }
    return 0;
}
