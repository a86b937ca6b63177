#!/bin/sh
# Builds VELMORA and runs every test: once in a plain build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
for variant in build build-asan; do
    flags=""
    [ "$variant" = build-asan ] && flags="-DKIV_SANITIZE=ON"
    cmake -S . -B "$variant" -G Ninja $flags >/dev/null
    ninja -C "$variant" -j "$JOBS"
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$variant" --output-on-failure -j "$JOBS"
done
echo "test: all tests passed"
