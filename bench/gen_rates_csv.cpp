// Writes a big rates data set for the data set benchmarks: sorted by the BY
// variable `region`, then `group` (A, B), `agegrp` (1-18) and `sex` (F, M),
// with `events` and `pyears` per row.
//
//   gen_rates_csv ROWS FILE [REGIONS]
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_rates_csv ROWS FILE [REGIONS]\n");
        return 2;
    }
    long long rows = std::atoll(argv[1]);
    int regions = argc > 3 ? std::atoi(argv[3]) : 100;
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    static char buf[1 << 20];
    std::setvbuf(f, buf, _IOFBF, sizeof buf);
    std::fputs("region,group,agegrp,sex,events,pyears\n", f);
    uint64_t s = 0x9E3779B97F4A7C15ull;  // xorshift64*: the same file every time
    auto rnd = [&] {
        s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
        return (s * 2685821657736338717ull) >> 11;
    };
    long long per_region = (rows + regions - 1) / regions;
    static const char* groups[] = {"A", "B"};
    static const char* sexes[] = {"F", "M"};
    for (long long i = 0; i < rows; ++i) {
        long long k = i % per_region;  // position inside the region
        int region = int(i / per_region) + 1;
        int cell = int(k % 72);        // 2 groups x 18 age groups x 2 sexes
        double pyears = 1000 + double(rnd() % 10000000) / 10;
        long events = long(rnd() % 500);
        std::fprintf(f, "R%03d,%s,%d,%s,%ld,%.1f\n", region, groups[cell / 36],
                     (cell / 2) % 18 + 1, sexes[cell % 2], events, pyears);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
