#!/usr/bin/env bash
# Builds qvcalc and runs it on one of the example working directories, in a scratch
# copy (the example itself is never written to).
#   bash examples/run.sh [EXAMPLE [STATE J]]     e.g.  bash examples/run.sh h2o-nu2 1 5
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
example=${1:-h2o-nu2}
state=${2:-1}
j=${3:-5}
# The Debian packages of the build, when one is missing (nothing to do otherwise).
bash "$top/.ci/setup"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target qvcalc korvi >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/qvcalc-$example-XXXXXX")
cp "$top/examples/$example"/* "$work"/
chmod u+w "$work"/*
cd "$work"
"$top/build/qvcalc" "$state" "$j"
echo
echo
echo "== $work/levels.dat (first lines)"
head -n 6 levels.dat
echo "== $work/dif.tmp (first lines)"
head -n 12 dif.tmp
