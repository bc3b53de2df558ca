#!/usr/bin/env bash
# Regenerates the figure of the README, docs/h2o-nu2-band.svg: qvband's stick spectrum of
# the example examples/h2o-nu2 (J = 0..20, from its configuration), computed in a scratch
# copy of the example. Prints the first rows of the line list it wrote.
#   bash docs/make-figures.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j4 --target qvband >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/qvband-h2o-nu2-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$top/examples/h2o-nu2"/* "$work"/
chmod u+w "$work"/*
cd "$work"
"$top/build/qvband" --quiet --svg band.svg
cp band.svg "$top/docs/h2o-nu2-band.svg"
echo "== $top/docs/h2o-nu2-band.svg written; first rows of band.csv:"
head -n 5 band.csv
