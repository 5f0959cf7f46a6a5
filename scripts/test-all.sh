#!/usr/bin/env bash
# The one command: set-up, both builds (release and asan), every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh
py=$(cat .deps/python)
jobs=${QOZ_JOBS:-$(nproc)}
# Let ccache hit across checkouts in different folders (CI clones afresh).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

for preset in release asan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" -DPython_EXECUTABLE="$py" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
for preset in release asan; do
  echo "=== $preset: tests"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done
