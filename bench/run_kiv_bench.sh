#!/bin/sh
# Whole kiv runs on generated rates data: METHOD=DIRECT with a GROUP
# variable, two strata variables (36 strata) and a BY variable, beside the
# one-pass yardstick reader on the same file. The two are run in turn,
# RUNS times (default 5; a shared machine's timings wander), and the medians
# are reported: elapsed time, user CPU time and peak memory of each, and the
# ratios kiv / yardstick of the elapsed and of the CPU times. kiv reads ahead
# on a second processor where there is one, so its CPU time exceeds its
# elapsed time.
#   bench/run_kiv_bench.sh BUILD_DIR [SCRATCH_DIR] [ROWS...]
# BUILD_DIR must be a Release build with -DKIV_BENCH=ON.
set -e
BUILD=$(cd "${1:?usage: run_kiv_bench.sh BUILD_DIR [SCRATCH_DIR] [ROWS...]}" && pwd)
T=${2:-/tmp}
shift 2 2>/dev/null || shift $#
[ $# -gt 0 ] || set -- 1000000 10000000
RUNS=${RUNS:-5}
W=$T/kiv-bench-work
mkdir -p "$W"
. "$(dirname "$0")/common.sh"
write_reference
measure() {  # prints "elapsed user peak_kib" of a command
  /usr/bin/time -f "%e %U %M" -o "$W/time.txt" "$@" >/dev/null 2>"$W/stderr.txt" || { cat "$W/stderr.txt"; exit 1; }
  cat "$W/time.txt"
}
for n in "$@"; do
  f=$W/big$n.csv
  [ -f "$f" ] || "$BUILD/bench/gen_rates_csv" "$n" "$f"
  write_program "$W/run$n.kiv" "big$n" "by region;"
  : > "$W/runs.txt"
  for i in $(seq "$RUNS"); do
    y=$(measure "$BUILD/bench/csv_yardstick" "$f")
    k=$(measure "$BUILD/kiv" "$W/run$n.kiv" --out "$W/out$n" --quiet --no-graphics)
    echo "$y $k" >> "$W/runs.txt"  # y_elapsed y_user y_kib k_elapsed k_user k_kib
  done
  echo "rows=$n runs=$RUNS (medians)" \
       "kiv=$(col 4)s user=$(col 5)s peak=$(( $(col 6 | cut -d. -f1) / 1024 ))MiB" \
       "yardstick=$(col 1)s user=$(col 2)s peak=$(( $(col 3 | cut -d. -f1) / 1024 ))MiB" \
       "elapsed-ratio=$(ratio 4 1) user-ratio=$(ratio 5 2)"
done
