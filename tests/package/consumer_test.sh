#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs the same client twice against
# it: through find_package(vr_tinctor) and through pkg-config.
# Usage: consumer_test.sh CMAKE BUILD_DIR WORK_DIR CXX CONSUMER_SOURCE_DIR
set -euo pipefail
cmake=$1 build=$2 work=$3 cxx=$4 source=$5

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

echo "== find_package"
"$cmake" -S "$source" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="${CONSUMER_CXXFLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${CONSUMER_LDFLAGS:-}" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

echo "== pkg-config"
libdir=$(find "$prefix" -name vr_tinctor.pc -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH=$libdir
# shellcheck disable=SC2046
"$cxx" -std=c++17 ${CONSUMER_CXXFLAGS:-} "$source/consumer.cpp" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs vr_tinctor) ${CONSUMER_LDFLAGS:-}
LD_LIBRARY_PATH=$(pkg-config --variable=libdir vr_tinctor) "$work/consumer-pc"
