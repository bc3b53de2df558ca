#!/usr/bin/env bash
# Builds the benchmarks (Release, -DQV_BENCH=ON, in build-bench) and runs them all:
# the level solver and the transition moments, the double-precision engine, then the
# whole run of qvcalc.
#   bash bench/run.sh [benchmark options]   e.g.  --benchmark_filter=jacobi
# Set QV_BASELINE_QVCALC to another build of qvcalc to time it in the same run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build-bench"
cmake -S "$top" -B "$out" -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out" -j4 --target bench_levels bench_engine bench_run bench_fit qvcalc >/dev/null
# One thread: LAPACK (OpenBLAS) must not thread the blocks on its own.
export OPENBLAS_NUM_THREADS=1
echo "== $(nproc) CPUs, $(g++ --version | head -n 1), load $(cut -d' ' -f1-3 /proc/loadavg)"
reps=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
"$out/bench/bench_levels" "${reps[@]}" --benchmark_out="$out/levels.json" \
  --benchmark_out_format=json "$@"
"$out/bench/bench_engine" "${reps[@]}" "$@"
"$out/bench/bench_run" "${reps[@]}" "$@"
"$out/bench/bench_fit" "${reps[@]}" "$@"
# Exponents of the solver figures: least squares of log(time) on log(order), from 50 on.
for name in BM_jacobi BM_jacobi_reference BM_dsyev_reference BM_dsyev_openblas; do
  awk -v name="$name" '
    /"name":/ { n = $2; gsub(/[",]/, "", n) }
    /"real_time":/ && n ~ ("^" name "/[0-9]+_median$") {
      order = n; sub(/^[^\/]*\//, "", order); sub(/_median$/, "", order)
      if (order + 0 < 50) next
      t = $2; gsub(/,/, "", t)
      x = log(order); y = log(t); k++; sx += x; sy += y; sxx += x * x; sxy += x * y }
    END { if (k > 1) printf "%s: time ~ n^%.2f (orders 50 and up)\n", name,
                             (k * sxy - sx * sy) / (k * sxx - sx * sx) }' "$out/levels.json"
done
