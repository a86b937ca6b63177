#!/bin/sh
# Builds kiv and runs the example program end to end; the report goes to
# kiv-out/ (listing.txt, report.html, results.json, plots/, log.txt).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
ninja -C build kiv velmora
./build/kiv examples/direct.kiv --out kiv-out "$@"
