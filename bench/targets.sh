#!/usr/bin/env bash
# The speed and memory targets of qvcalc and qvband, measured in one run against a
# baseline build (the wall time of REPS runs of each command, the peak resident set by
# GNU time), as ratios:
#  - qvband, triad example, J = 0..30, threshold 1e-4, one thread: baseline / new;
#    four threads against one of the new build; the nu2 band on every core against one;
#  - qvcalc 1 20 in the triad example from the cache against /bin/true, and its peak
#    resident set; qvband's peak resident set on 1 and 4 threads, and on the nu2 band to
#    J = 98 with every line on 1, 4 and every core's threads.
#   bash bench/targets.sh BASELINE_BUILD [NEW_BUILD [REPS]]
# e.g. bash bench/targets.sh /work/baseline/build build 21
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "$1" && pwd)
new=$(cd "${2:-$top/build}" && pwd)
reps=${3:-21}
cores=$(nproc)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qv-targets-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for ex in h2o-triad h2o-nu2; do
  mkdir -p "$scratch/$ex" && cp "$top/examples/$ex"/* "$scratch/$ex/"
done
# The double engine's LAPACK (OpenBLAS) must not start threads of its own.
export OPENBLAS_NUM_THREADS=1

# Wall time in milliseconds of a command in directory $1: the mean of reps runs by
# perf stat where it is installed (no shell between the runs), else the median of reps
# runs timed by the shell (which adds the same few milliseconds to every command).
median_ms() {
  local dir=$1
  shift
  if command -v perf >/dev/null 2>&1 &&
     (cd "$dir" && perf stat -r 1 true >/dev/null 2>&1); then
    (cd "$dir" && perf stat -r "$reps" "$@" 2>&1 >/dev/null) |
      awk '/seconds time elapsed/ { printf "%.3f", $1 * 1000 }'
    return
  fi
  (cd "$dir" && for ((i = 0; i < reps; ++i)); do
     local t0 t1
     t0=$(date +%s%N)
     "$@" >/dev/null 2>&1 || true
     t1=$(date +%s%N)
     echo $(((t1 - t0) / 1000))
   done) | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1000 }'
}
# Peak resident set in KiB of one run.
peak_kib() {
  local dir=$1
  shift
  (cd "$dir" && /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n 1)
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load $(cut -d' ' -f1-3 /proc/loadavg), $reps runs each"
band=(--j 0:30 --min-intensity 1e-4 --quiet --csv band.csv)
t_old1=$(median_ms "$scratch/h2o-triad" "$old/qvband" "${band[@]}" --jobs 1)
t_new1=$(median_ms "$scratch/h2o-triad" "$new/qvband" "${band[@]}" --jobs 1)
t_new4=$(median_ms "$scratch/h2o-triad" "$new/qvband" "${band[@]}" --jobs 4)
echo "qvband triad J 0..30, 1 thread: baseline $t_old1 ms, new $t_new1 ms: $(ratio "$t_old1" "$t_new1")x faster (target >= 4)"
echo "qvband triad J 0..30, 4 threads: $t_new4 ms: $(ratio "$t_new1" "$t_new4")x one thread (target >= 3)"
# What this machine gives four threads at this moment: work without any serial part, of
# about the length of the one-thread band, as a whole process (bench/parallel_work.cpp).
if "${CXX:-c++}" -O2 -ffp-contract=off -pthread -static "$top/bench/parallel_work.cpp" \
     -o "$scratch/parallel_work" 2>/dev/null ||
   "${CXX:-c++}" -O2 -ffp-contract=off -pthread "$top/bench/parallel_work.cpp" \
     -o "$scratch/parallel_work"; then
  t_probe=$(median_ms "$scratch" "$scratch/parallel_work" 1 400)
  products=$(awk -v t="$t_new1" -v p="$t_probe" 'BEGIN { n = int(400 * t / p / 4 + 0.5) * 4; print n < 4 ? 4 : n }')
  t_c1=$(median_ms "$scratch" "$scratch/parallel_work" 1 "$products")
  t_c4=$(median_ms "$scratch" "$scratch/parallel_work" 4 "$products")
  echo "perfectly parallel work of the same length ($products matrix products): 1 thread $t_c1 ms, 4 threads $t_c4 ms: $(ratio "$t_c1" "$t_c4")x (no serial part; for comparison with the line above)"
fi
nu2=(--j 0:30 --quiet --csv band.csv)
t_nu1=$(median_ms "$scratch/h2o-nu2" "$new/qvband" "${nu2[@]}" --jobs 1)
t_nuall=$(median_ms "$scratch/h2o-nu2" "$new/qvband" "${nu2[@]}" --jobs "$cores")
echo "qvband nu2 J 0..30: 1 thread $t_nu1 ms, $cores threads $t_nuall ms: $(ratio "$t_nu1" "$t_nuall")x (target >= 1)"

(cd "$scratch/h2o-triad" && "$new/qvcalc" 1 20 >/dev/null 2>&1 && cp '$calc.dat' '$calc.key' "$scratch/")
t_true=$(median_ms "$scratch/h2o-triad" /bin/true)
t_calc=$(median_ms "$scratch/h2o-triad" "$new/qvcalc" 1 20)
t_calc_old=$(median_ms "$scratch/h2o-triad" "$old/qvcalc" 1 20)
echo "qvcalc 1 20 from the cache: new $t_calc ms, baseline $t_calc_old ms, /bin/true $t_true ms: $(ratio "$t_calc" "$t_true")x /bin/true (target <= 4; baseline $(ratio "$t_calc_old" "$t_true")x)"
m_calc=$(peak_kib "$scratch/h2o-triad" "$new/qvcalc" 1 20)
m_calc_old=$(peak_kib "$scratch/h2o-triad" "$old/qvcalc" 1 20)
m_true=$(peak_kib "$scratch/h2o-triad" /bin/true)
echo "qvcalc 1 20 peak resident set: new $m_calc KiB, baseline $m_calc_old KiB, /bin/true $m_true KiB (target <= 3072)"
for jobs in 1 4; do
  m=$(peak_kib "$scratch/h2o-triad" "$new/qvband" "${band[@]}" --jobs "$jobs")
  m_old=$(peak_kib "$scratch/h2o-triad" "$old/qvband" "${band[@]}" --jobs "$jobs")
  echo "qvband triad J 0..30, $jobs thread(s), peak resident set: new $m KiB, baseline $m_old KiB (target <= $((4096 + 1024 * jobs)))"
done
# Memory that does not grow with the line list: the nu2 band to J = 98 with every line
# (128 397; the Watson series diverges from J = 45, so its divergent levels are left out),
# CSV only, on 1, 4 and every core's threads.
long=(--j 0:98 --allow-divergent --min-intensity 0 --quiet --csv band.csv)
for jobs in 1 4 "$cores"; do
  m=$(peak_kib "$scratch/h2o-nu2" "$new/qvband" "${long[@]}" --jobs "$jobs")
  m_old=$(peak_kib "$scratch/h2o-nu2" "$old/qvband" "${long[@]}" --jobs "$jobs" || true)
  echo "qvband nu2 J 0..98, every line, $jobs thread(s), peak resident set: new $m KiB, baseline ${m_old:-?} KiB (target < 10240)"
done
