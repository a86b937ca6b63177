#!/bin/sh
# Builds VELMORA and runs every test: in a plain build with g++ (the
# benchmarks too), under AddressSanitizer and UndefinedBehaviorSanitizer, and
# in a plain build with clang. Compiler warnings are errors here
# (KIV_WERROR=OFF sh tools/test.sh to let them pass).
set -eu
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
WERROR="${KIV_WERROR:-ON}"
for variant in build build-asan build-clang; do
    flags="-DKIV_WERROR=$WERROR"
    case "$variant" in
        build) flags="$flags -DKIV_BENCH=ON" ;;
        build-asan) flags="$flags -DKIV_SANITIZE=ON" ;;
        build-clang) flags="$flags -DKIV_BENCH=ON -DCMAKE_CXX_COMPILER=clang++" ;;
    esac
    cmake -S . -B "$variant" -G Ninja $flags >/dev/null
    ninja -C "$variant" -j "$JOBS"
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$variant" --output-on-failure -j "$JOBS"
done
echo "test: all tests passed"
