#!/usr/bin/env bash
# Regenerates the figure of the README, docs/h2o-nu2-band.svg: qvband's stick spectrum of
# the example examples/h2o-nu2 (J = 0..20, from its configuration), computed in a scratch
# copy of the example. Prints the first rows of the line list it wrote. Then, when the
# Python module is built, the figure of docs/python.md, docs/python-nu2.svg, by
# docs/python_example.py (which prints the output that docs/python.md quotes).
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

if [ -d "$top/build/python" ]; then
  cmake --build "$top/build" -j4 --target qvcalc_core >/dev/null
  PYTHONPATH="$top/build/python" "$(cmake -L -N "$top/build" | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p')" \
    "$top/docs/python_example.py"
fi
