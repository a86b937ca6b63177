#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang (folder build-fuzz), replays
# their seed corpora and the inputs of past crashes, then fuzzes each target.
#
#   sh tools/fuzz.sh                   CI: replay, then 60 s per target (the targets at once)
#   sh tools/fuzz.sh --long [SECONDS]  a campaign: SECONDS per target (default 900), one
#                                      target after the other on one processor
#   sh tools/fuzz.sh --replay          replay only
#   TARGETS="csv run" sh tools/fuzz.sh only these targets
#
# New inputs found are kept in build-fuzz/corpus/<target>/ (later runs start
# from them); a failing input is left in build-fuzz/crashes/<target>/: keep
# it in fuzz/regressions/<target>/ once its cause is fixed.
set -eu
cd "$(dirname "$0")/.."
mode=ci
seconds=60
case "${1:-}" in
    --long) mode=long; seconds="${2:-900}" ;;
    --replay) mode=replay ;;
    "") ;;
    *) echo "usage: tools/fuzz.sh [--long [SECONDS] | --replay]" >&2; exit 2 ;;
esac
TARGETS="${TARGETS:-parser csv run}"
JOBS="${JOBS:-$(nproc)}"
B="${FUZZ_BUILD:-build-fuzz}"   # the build folder
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
cmake -S . -B "$B" -G Ninja -DKIV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ $launcher >/dev/null
exes=""
for t in $TARGETS; do exes="$exes fuzz_$t"; done
ninja -C "$B" -j "$JOBS" velmora $exes

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
common="-rss_limit_mb=2048 -timeout=10 -max_len=8192"

# Replay: every seed and every past crash input once.
for t in $TARGETS; do
    mkdir -p "$B/crashes/$t" "$B/corpus/$t" fuzz/regressions/"$t"
    echo "fuzz: replaying $t"
    "$B/fuzz/fuzz_$t" $common -runs=0 fuzz/corpus/"$t" fuzz/regressions/"$t" >"$B/replay-$t.log" 2>&1 ||
        { tail -40 "$B/replay-$t.log"; echo "fuzz: $t failed on a stored input" >&2; exit 1; }
done
[ "$mode" = replay ] && { echo "fuzz: every stored input passed"; exit 0; }

fuzz_one() {
    quiet=""   # a whole run logs its errors on standard error: keep them out of the fuzzer's log
    [ "$1" = run ] && quiet="-close_fd_mask=3"
    "$B/fuzz/fuzz_$1" $common $quiet -max_total_time="$seconds" -print_final_stats=1 \
        -dict="fuzz/$1.dict" -artifact_prefix="$B/crashes/$1/" \
        "$B/corpus/$1" fuzz/corpus/"$1" fuzz/regressions/"$1" >"$B/fuzz-$1.log" 2>&1
}
failed=""
if [ "$mode" = ci ]; then
    pids=""
    for t in $TARGETS; do
        echo "fuzz: running $t for $seconds s"
        fuzz_one "$t" &
        pids="$pids $!:$t"
    done
    for p in $pids; do
        wait "${p%%:*}" || failed="$failed ${p#*:}"
    done
else
    for t in $TARGETS; do
        echo "fuzz: running $t for $seconds s"
        fuzz_one "$t" || failed="$failed $t"
    done
fi
for t in $TARGETS; do
    case " $failed " in
        *" $t "*)
            tail -60 "$B/fuzz-$t.log"
            echo "fuzz: $t found a failure; its input is in $B/crashes/$t/" >&2 ;;
        *)
            grep -E "^#[0-9]+.*DONE" "$B/fuzz-$t.log" | tail -1 | sed "s/^/fuzz: $t /" ;;
    esac
done
[ -z "$failed" ] || exit 1
echo "fuzz: no failures"
