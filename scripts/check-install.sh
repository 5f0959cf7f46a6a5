#!/usr/bin/env bash
# Installs qoz the way the README tells a user to: `pip install .` into a
# fresh virtual environment made from the set-up's CPython 3.13, with no
# package index; then runs the quickstart on a scratch workspace and imports
# the package from outside the checkout. The wheel is packed from an
# existing build tree (QOZ_BUILD_DIR, default build/release), so this costs
# no compile of its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
py=$(cat "$root/.deps/python")
export QOZ_BUILD_DIR=${QOZ_BUILD_DIR:-$root/build/release}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$py" -m venv "$scratch/venv"
venv_py="$scratch/venv/bin/python"
# pip reads the build tree from the environment; -v shows the backend's steps.
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$venv_py" -m pip install --no-cache-dir -v "$root" \
  > "$scratch/pip.log" 2>&1 || { cat "$scratch/pip.log"; echo "install: pip install . failed" >&2; exit 1; }
grep '^qoz build:' "$scratch/pip.log" || true

cd "$scratch"
"$venv_py" -c "import qoz, qoz._native; print('install: imported', qoz.__file__)"
case $("$venv_py" -c "import qoz; print(qoz.__file__)") in
  "$scratch/venv/"*) ;;
  *) echo "install: qoz was not imported from the virtual environment" >&2; exit 1 ;;
esac
"$venv_py" "$root/examples/quickstart.py" "$scratch/workspace" > "$scratch/quickstart.log" 2>&1 \
  || { cat "$scratch/quickstart.log"; echo "install: the quickstart failed" >&2; exit 1; }
cat "$scratch/quickstart.log"
grep -q '^== commit' "$scratch/quickstart.log" || { echo "install: the quickstart did not commit" >&2; exit 1; }
echo "install: ok"
