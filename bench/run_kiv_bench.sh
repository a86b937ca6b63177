#!/bin/sh
# Whole kiv runs on generated rates data: METHOD=DIRECT with a GROUP
# variable, two strata variables (36 strata) and a BY variable, beside the
# one-pass yardstick reader on the same file. Reports wall time, user CPU
# time and peak memory of each, and the ratio of the user times (wall times
# are noisy on a shared machine).
#   bench/run_kiv_bench.sh BUILD_DIR [SCRATCH_DIR] [ROWS...]
# BUILD_DIR must be a Release build with -DKIV_BENCH=ON.
set -e
BUILD=$(cd "${1:?usage: run_kiv_bench.sh BUILD_DIR [SCRATCH_DIR] [ROWS...]}" && pwd)
T=${2:-/tmp}
shift 2 2>/dev/null || shift $#
[ $# -gt 0 ] || set -- 1000000 10000000
W=$T/kiv-bench-work
mkdir -p "$W"
# The reference: one row per (agegrp, sex), no BY variable, so it serves every region.
{
  echo "agegrp,sex,refpop"
  for a in $(seq 1 18); do for s in F M; do echo "$a,$s,$((100000 + a * 1000))"; done; done
} > "$W/ref.csv"
measure() {  # prints "seconds user_seconds peak_kib" of a command
  /usr/bin/time -f "%e %U %M" -o "$W/time.txt" "$@" >/dev/null 2>"$W/stderr.txt" || { cat "$W/stderr.txt"; exit 1; }
  cat "$W/time.txt"
}
for n in "$@"; do
  f=$W/big$n.csv
  [ -f "$f" ] || "$BUILD/bench/gen_rates_csv" "$n" "$f"
  cat > "$W/run$n.kiv" <<PROG
proc velmora data=big$n refdata=ref method=direct;
   population group=group event=events total=pyears;
   reference total=refpop;
   strata agegrp sex;
   by region;
run;
PROG
  set -- $(measure "$BUILD/kiv" "$W/run$n.kiv" --out "$W/out$n" --quiet --no-graphics)
  kiv_s=$1 kiv_u=$2 kiv_kib=$3
  set -- $(measure "$BUILD/bench/csv_yardstick" "$f")
  yard_s=$1 yard_u=$2 yard_kib=$3
  set -- $(measure wc -l "$f")
  wc_s=$1
  echo "rows=$n kiv=${kiv_s}s user=${kiv_u}s peak=$((kiv_kib / 1024))MiB" \
       "yardstick=${yard_s}s user=${yard_u}s peak=$((yard_kib / 1024))MiB" \
       "user-ratio=$(echo "scale=2; $kiv_u / $yard_u" | bc) wc-l=${wc_s}s"
done
