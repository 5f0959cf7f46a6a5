#!/usr/bin/env bash
# The one command: set-up, both builds (release and asan), every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh
py=$(cat .deps/python)
jobs=${QOZ_JOBS:-$(nproc)}
# Builds nested in a build (the interpreter's profile training) take the
# same limit.
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
# Let ccache hit across checkouts in different folders (CI clones afresh).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

echo "=== configure"
for preset in release asan; do
  cmake --preset "$preset" -DPython_EXECUTABLE="$py" >/dev/null
done
# Cheap, and the batches could hide what it finds: before any build.
echo "=== every source compiles outside its unity batch"
python3 scripts/check_includes.py --build build/release --jobs "$jobs"
for preset in release asan; do
  echo "=== $preset: build"
  cmake --build --preset "$preset" -j "$jobs"
done
echo "=== install as a user does (pip, quickstart, import from elsewhere)"
bash scripts/check-install.sh
for preset in release asan; do
  echo "=== $preset: tests"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done
