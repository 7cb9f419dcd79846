#!/usr/bin/env bash
# Builds the fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into fuzz/build/fuzz_optimize.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$here/.."
out="$here/build"
mkdir -p "$out"
flags=(-std=c++17 -O1 -g -ffp-contract=off -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$top/include" -I"$top/src")
mapfile -t sources < <(find "$top/src" -name '*.cpp' | sort)
clang++ "${flags[@]}" "${sources[@]}" "$here/fuzz_optimize.cpp" -o "$out/fuzz_optimize"
echo "built $out/fuzz_optimize"
