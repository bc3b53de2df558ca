#!/usr/bin/env bash
# The whole qvspec run on 20 000 lines and 10^6 grid points (Voigt, wings at 25 cm-1),
# on 1 and 4 threads: wall time and peak resident set of the process, after
# bench_qvspec's figures of the synthesis and of each phase.
#   bash bench/qvspec.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build-bench"
cmake -S "$top" -B "$out" -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out" -j4 --target bench_qvspec qvspec >/dev/null
echo "== $(nproc) CPUs, $(g++ --version | head -n 1), load $(cut -d' ' -f1-3 /proc/loadavg)"
"$out/bench/bench_qvspec" "$@"
work=$(mktemp -d "${TMPDIR:-/tmp}/qvspec-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# 20 000 lines between 1000 and 2000 cm-1, intensities over five decades, from a
# fixed-seed generator.
awk 'BEGIN { seed = 14; m = 2147483647
             print "state,wavenumber_cm-1,intensity_cm-2atm-1"
             for (i = 0; i < 20000; i++) {
               seed = (seed * 16807) % m; nu = 1000 + 1000 * seed / m
               seed = (seed * 16807) % m; s = 0.01 * 10 ^ (-5 * seed / m)
               printf "1,%.6f,%.6e\n", nu, s } }' > "$work/lines.csv"
cd "$work"
for jobs in 1 4; do
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "qvspec --jobs $jobs: %e s wall, %M KiB peak" \
      "$out/qvspec" --lines lines.csv --range 1000:2000 --step 0.001 --gamma 0.1 --wing 25 \
      --quantity transmitance --mole-fraction 0.01 --path 100 --jobs "$jobs" --quiet >/dev/null
  else
    start=$(date +%s.%N)
    "$out/qvspec" --lines lines.csv --range 1000:2000 --step 0.001 --gamma 0.1 --wing 25 \
      --quantity transmitance --mole-fraction 0.01 --path 100 --jobs "$jobs" --quiet >/dev/null
    echo "qvspec --jobs $jobs: $(echo "$(date +%s.%N) - $start" | bc) s wall"
  fi
done
