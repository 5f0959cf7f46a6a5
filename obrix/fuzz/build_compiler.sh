#!/bin/sh
# Builds the libFuzzer target of the whole compile road with clang:
#   obrix/fuzz/build_compiler.sh [out-dir]
# then run:  <out-dir>/compiler_fuzz -max_len=4096 -timeout=5 obrix/fuzz/corpus
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-"$root/build/fuzz"}
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -I"$root" \
  "$root/obrix/fuzz/compiler_fuzz.cpp" \
  $(find "$root/obrix/src" "$root/obrix-types/src" -name '*.cpp') \
  -lfmt -lgmp -lpcre2-8 -labsl_raw_hash_set -labsl_hash -labsl_city -labsl_low_level_hash -o "$out/compiler_fuzz"
echo "$out/compiler_fuzz"
