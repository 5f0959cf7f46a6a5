#!/bin/sh
# Builds the libFuzzer target of the source front end with clang:
#   obrix/fuzz/build.sh [out-dir]
# then run:  <out-dir>/front_end_fuzz -max_len=4096 -timeout=5 obrix/fuzz/corpus
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-"$root/build/fuzz"}
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -I"$root" \
  "$root/obrix/fuzz/front_end_fuzz.cpp" \
  $(find "$root/obrix/src" "$root/obrix-types/src" -name '*.cpp') \
  -lfmt -lgmp -lpcre2-8 -labsl_raw_hash_set -labsl_hash -labsl_city -labsl_low_level_hash -o "$out/front_end_fuzz"
echo "$out/front_end_fuzz"
