#!/bin/sh
# Installs every Debian package that building and testing VELMORA needs
# (clang and its runtime libraries build the fuzz targets, tools/fuzz.sh;
# libpq reads PostgreSQL tables, and the postgresql server runs their tests).
set -eu
PACKAGES="g++ cmake ninja-build googletest libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev python3 clang libclang-rt-14-dev libpq-dev postgresql"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
echo "setup: all build and test packages are installed"
