#!/bin/sh
# What WHERE= costs when it keeps every row: the same METHOD=DIRECT run on
# generated rates data, without and with (where=(events >= 0)), RUNS times
# each in turn (default 3); the medians of elapsed and user CPU time and of
# peak memory.
#   bench/run_where_bench.sh BUILD_DIR [SCRATCH_DIR] [ROWS]
# BUILD_DIR holds kiv and bench/gen_rates_csv (-DKIV_BENCH=ON); an optimized build.
set -e
BUILD=$(cd "${1:?usage: run_where_bench.sh BUILD_DIR [SCRATCH_DIR] [ROWS]}" && pwd)
T=${2:-/tmp}
N=${3:-10000000}
RUNS=${RUNS:-3}
W=$T/kiv-where-bench
mkdir -p "$W"
. "$(dirname "$0")/common.sh"
write_reference
f=$W/big$N.csv
[ -f "$f" ] || "$BUILD/bench/gen_rates_csv" "$N" "$f"
for opt in "" "(where=(events >= 0))"; do
  write_program "$W/run.kiv" "big$N$opt" "by region;"
  : > "$W/runs.txt"
  for i in $(seq "$RUNS"); do
    /usr/bin/time -f "%e %U %M" -o "$W/time.txt" "$BUILD/kiv" "$W/run.kiv" --out "$W/out" --quiet --no-graphics \
      >/dev/null 2>"$W/stderr.txt" || { cat "$W/stderr.txt"; exit 1; }
    cat "$W/time.txt" >> "$W/runs.txt"
  done
  echo "rows=$N data=big$N$opt runs=$RUNS (medians): elapsed=$(col 1)s user=$(col 2)s" \
       "peak=$(( $(col 3 | cut -d. -f1) / 1024 ))MiB"
done
