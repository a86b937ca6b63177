#!/bin/sh
# Data set benchmark: generates 1M- and 10M-row rates files in a scratch
# folder (default /tmp) and reads each through the binding path, once and
# with the procedure's two passes, beside the yardstick and wc -l.
#   bench/run_data_bench.sh BUILD_DIR [SCRATCH_DIR]
set -e
B=${1:?usage: run_data_bench.sh BUILD_DIR [SCRATCH_DIR]}/bench
T=${2:-/tmp}
for n in 1000000 10000000; do
  f=$T/kiv-bench-rates-$n.csv
  [ -f "$f" ] || "$B/gen_rates_csv" $n "$f"
  "$B/data_read_bench" "$f" 1
  "$B/data_read_bench" "$f" 2 | grep -E "rows|read|total|peak"
  "$B/csv_yardstick" "$f"
  echo
done
