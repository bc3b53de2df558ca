#!/usr/bin/env bash
# Regenerates the figures of the README. docs/h2o-nu2-band.svg: qvband's stick spectrum of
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

# The spectra of the README, by qvspec on the same copy of the example:
# - docs/h2o-nu2-transmittance.svg: transmittance of the band for 1 % water in 1 atm
#   over 1 m;
# - docs/h2o-nu2-synthetic-observed.txt: a stand-in for a measured spectrum, made here
#   and not measured: the transmittance of 1500-1700 cm-1 seen through an FTS of 10 cm
#   maximum path difference, shifted by +0.004 cm-1, with Gaussian noise of standard
#   deviation 0.004 (a fixed-seed generator, so that the file is the same on every run),
#   every 0.05 cm-1;
# - docs/h2o-nu2-observed.svg: that spectrum against the computed one, with the residual.
cmake --build "$top/build" -j4 --target qvspec >/dev/null
"$top/build/qvspec" --quiet --quantity transmitance --mole-fraction 0.01 --pressure 1 --path 100 \
  --svg transmittance.svg --output transmittance.csv
cp transmittance.svg "$top/docs/h2o-nu2-transmittance.svg"
"$top/build/qvspec" --quiet --quantity transmitance --mole-fraction 0.01 --pressure 1 --path 100 \
  --range 1499.9:1700.1 --step 0.002 --resolution 10 --output fine.csv
awk -F, 'BEGIN { seed = 20261222; m = 2147483647; n = 0; k = 0
               print "# Synthetic stand-in for a measured spectrum, made by docs/make-figures.sh:"
               print "# qvspec transmittance of examples/h2o-nu2 (1 % water, 1 atm, 100 cm, FTS of 10 cm"
               print "# maximum path difference), shifted by +0.004 cm-1, Gaussian noise sd 0.004."
               print "# wavenumber_cm-1 transmittance" }
     function uniform() { seed = (seed * 16807) % m; return (seed + 0.5) / m }
     /^#/ || /^wavenumber/ { next }
     { nu[n] = $1; y[n] = $2; n++ }
     END {
       for (i = 0; i < n; i++) {
         x = 1500 + 0.05 * k
         if (x > 1700 + 1e-9) break
         # The value at x - 0.004 (the spectrum moved up by 0.004 cm-1), linearly interpolated.
         u = (x - 0.004 - nu[0]) / (nu[1] - nu[0]); j = int(u); t = u - j
         if (j < 0 || j + 1 >= n) { k++; continue }
         v = y[j] + t * (y[j + 1] - y[j])
         g = sqrt(-2 * log(uniform())) * cos(6.283185307179586 * uniform())
         printf "%.4f %.6f\n", x, v + 0.004 * g
         k++
       }
     }' fine.csv > "$top/docs/h2o-nu2-synthetic-observed.txt"
cp "$top/docs/h2o-nu2-synthetic-observed.txt" .
"$top/build/qvspec" --quiet --quantity transmitance --mole-fraction 0.01 --pressure 1 --path 100 \
  --resolution 10 --observed h2o-nu2-synthetic-observed.txt --svg observed.svg --output observed.csv
cp observed.svg "$top/docs/h2o-nu2-observed.svg"
echo "== $top/docs/h2o-nu2-transmittance.svg, h2o-nu2-observed.svg written; headers:"
grep '^#' transmittance.csv
grep '^# observed' observed.csv

# docs/qvpeaks-h2o.svg: qvpeaks on 3560-3570 cm-1 of the spectrum that
# bench/peaks_hitran.py synthesises from the shared HITRAN records (Doppler-limited water,
# noise of a fixed seed), when the records are there (in shared/ beside the repository, or
# in $QV_SHARED_DATA_DIR).
records="${QV_SHARED_DATA_DIR:-$top/../shared/data}/hitran-h2o-3400-3750.par"
if [ -f "$records" ] && [ -x /usr/bin/python3 ]; then
  cmake --build "$top/build" -j4 --target qvspec qvpeaks >/dev/null
  /usr/bin/python3 "$top/bench/peaks_hitran.py" "$top/build" "$records" "$work/hitran" >/dev/null
  cp "$work/hitran/qvpeaks-h2o.svg" "$top/docs/qvpeaks-h2o.svg"
  echo "== $top/docs/qvpeaks-h2o.svg written; first rows of its peak list:"
  grep -v '^#' "$work/hitran/h2o-3560-3570.csv" | head -n 4
fi

if [ -d "$top/build/python" ]; then
  cmake --build "$top/build" -j4 --target qvcalc_core >/dev/null
  PYTHONPATH="$top/build/python" "$(cmake -L -N "$top/build" | sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p')" \
    "$top/docs/python_example.py"
fi
