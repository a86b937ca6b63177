#!/bin/sh
# Whole kiv runs on four shapes of generated rates data, each beside the
# one-pass yardstick reader on the same file, run in turn RUNS times (default
# 3): METHOD=DIRECT with a GROUP variable and two strata variables,
#   nobs-10M   10 M rows, no BY variable
#   by4-10M    10 M rows, BY region with 4 groups of 2.5 M rows
#   by100-10M  10 M rows, BY region with 100 groups of 100,000 rows
#   by4-100M  100 M rows, BY region with 4 groups of 25 M rows (RUNS_BIG runs, default 1)
# and prints per shape the medians of elapsed and CPU time (user + system) and peak
# memory of both, and the ratios kiv / yardstick. The machine's load average
# is printed beside each shape. The data files are made once in DATA_DIR.
#   bench/run_shape_bench.sh BUILD_DIR DATA_DIR [SHAPE...]
# BUILD_DIR must be a Release build with -DKIV_BENCH=ON.
set -e
BUILD=$(cd "${1:?usage: run_shape_bench.sh BUILD_DIR DATA_DIR [SHAPE...]}" && pwd)
D=${2:?usage: run_shape_bench.sh BUILD_DIR DATA_DIR [SHAPE...]}
shift 2
[ $# -gt 0 ] || set -- nobs-10M by4-10M by100-10M by4-100M
RUNS=${RUNS:-3}
RUNS_BIG=${RUNS_BIG:-1}
mkdir -p "$D"
W=$D/work
mkdir -p "$W"
. "$(dirname "$0")/common.sh"
write_reference
measure() {  # prints "elapsed cpu peak_kib" of a command (cpu: user + system)
  /usr/bin/time -f "%e %U %S %M" -o "$W/time.txt" "$@" >/dev/null 2>"$W/stderr.txt" || { cat "$W/stderr.txt"; exit 1; }
  awk '{print $1, $2 + $3, $4}' "$W/time.txt"
}
for shape in "$@"; do
  case $shape in
    nobs-10M) rows=10000000; regions=100; by="" runs=$RUNS ;;
    by4-10M) rows=10000000; regions=4; by="by region;" runs=$RUNS ;;
    by100-10M) rows=10000000; regions=100; by="by region;" runs=$RUNS ;;
    by4-100M) rows=100000000; regions=4; by="by region;" runs=$RUNS_BIG ;;
    *) echo "unknown shape $shape" >&2; exit 2 ;;
  esac
  f=$D/r${regions}_$rows.csv
  [ -f "$f" ] || "$BUILD/bench/gen_rates_csv" "$rows" "$f" "$regions"
  ds=data_$(echo "$shape" | tr -d -)
  ln -sf "$f" "$W/$ds.csv"
  write_program "$W/run_$shape.kiv" "$ds" "$by"
  : > "$W/runs.txt"
  for i in $(seq "$runs"); do
    y=$(measure "$BUILD/bench/csv_yardstick" "$f")
    k=$(measure "$BUILD/kiv" "$W/run_$shape.kiv" --out "$W/out_$shape" --quiet --no-graphics)
    echo "$y $k" >> "$W/runs.txt"
  done
  echo "$shape runs=$runs load=$(cut -d' ' -f1-3 /proc/loadavg)" \
       "kiv=$(col 4)s cpu=$(col 5)s peak=$(( $(col 6 | cut -d. -f1) / 1024 ))MiB" \
       "yardstick=$(col 1)s cpu=$(col 2)s" \
       "elapsed-ratio=$(ratio 4 1) cpu-ratio=$(ratio 5 2)"
done
