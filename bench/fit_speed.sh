#!/usr/bin/env bash
# qvfit as a whole process on a real case, in one run against a baseline build, as
# ratios: the (010) state of H2(16)O in the G-function model, its 36 constants E ... pJJK
# and beta free, fitted to the 135 (010) term values of J <= 14 and Ka <= 5 that the
# lower-state energies E" of the hot bands from (010) in the shared HITRAN records give
# (the mean of the records of each level), from the constants of examples/h2o-nu2
# (beta 0). Paired runs (baseline, new, baseline, new, ...), medians of REPS runs each:
#  - each build's own fit on one thread: iterations, rms and wall time (the two need not
#    end at the same point: the baseline's Levenberg-Marquardt stopped at rms 0.0128 cm-1,
#    the new build's trust-region method goes on to 3.6e-4 in about three times the
#    iterations);
#  - the cost of an iteration, the fit alone: the wall time less that of the program's
#    start and end (`qvfit --version`, which loads the same libraries; the new build
#    starts itself again with OPENBLAS_NUM_THREADS=1, cli::one_blas_thread_from_the_start),
#    divided by the iterations, baseline over new (target >= 2);
#  - the new build on 1, 2, 4, 8 threads and on every CPU: wall time, CPU time (user +
#    system, of the whole process) and the CPU time over that of one thread (target
#    <= 1.3), the wall time falling with the threads up to the 15 values of J.
#   bash bench/fit_speed.sh BASELINE_BUILD [NEW_BUILD [REPS [SHARED_DATA_DIR]]]
# e.g. bash bench/fit_speed.sh /work/baseline/build build 21 /work/shared/data
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "$1" && pwd)
new=$(cd "${2:-$top/build}" && pwd)
reps=${3:-21}
data=${4:-$top/../shared/data}
records="$data/hitran-h2o-3400-3750.par"
[ -r "$records" ] || { echo "fit_speed: cannot read $records" >&2; exit 2; }
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/qvfit-speed-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The working directory: one upper state, G-functions, 39 constants.
cp "$top/examples/h2o-nu2/ground.par" "$top/examples/h2o-nu2/states.dat" "$work/"
sed -e 's/^Watson     /G-functions/' -e 's/^observed.lin/obs.lin     /' \
  "$top/examples/h2o-nu2/zrnconf.qv5" >"$work/zrnconf.qv5"
printf '1 0 39 9   174.58 1.0 3.0 1300.0 2000.0 0.0 296.0\n0.1245 0.0 0.0 -4.5e-4 0.0 0.0 0.0 0.0\n' \
  >"$work/band.dat"
awk '{ print } END { for (i = NR; i < 39; i++) print 0 }' "$top/examples/h2o-nu2/upper.par" \
  >"$work/upper.par"
# Lower level (columns 113-121: J Ka Kc) and E" (columns 46-55) of the records whose lower
# global quanta (columns 83-97) are 0 1 0.
awk '{ split(substr($0, 83, 15), v, " ")
       if (v[1] != 0 || v[2] != 1 || v[3] != 0) next
       j = substr($0, 113, 3) + 0; ka = substr($0, 116, 3) + 0; kc = substr($0, 119, 3) + 0
       if (j > 14 || ka > 5) next
       k = j " " ka " " kc; s[k] += substr($0, 46, 10); n[k]++ }
     END { for (k in s) printf "1 %s %.5f\n", k, s[k] / n[k] }' "$records" |
  sort -k2,2n -k3,3n -k4,4n >"$work/obs.lin"
levels=$(wc -l <"$work/obs.lin")
free="1:E,A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ,LK,LKKJ,LJK,LJJK,LJ,lK,lKJ,lJK,lJ"
free="$free,PK,PKKJ,PKJ,PJK,PJJK,PJ,pK,pKKJ,pJK,pJJK,beta"

# One run of qvfit of build $1 on $2 threads: "wall_ms cpu_ms rms iterations" (bash's
# time of the process and its children).
one() {
  local out its t
  TIMEFORMAT='%3R %3U %3S'
  t=$( { time (cd "$work" && "$1/qvfit" --quiet --jobs "$2" --free "$free" --max-iter 1000 \
                   --report report.txt >out.txt 2>err.txt || true) ; } 2>&1)
  out=$(sed -n 's/.*rms \([^ ]*\) cm-1.*/\1/p' "$work/out.txt")
  its=$(sed -n 's/.* after \([0-9]*\) iterations.*/\1/p' "$work/out.txt")
  echo "$t" | awk -v rms="${out:-none}" -v its="${its:-0}" \
    '{ printf "%.1f %.1f %s %s\n", $1 * 1000, ($2 + $3) * 1000, rms, its }'
}
# Wall time in ms of `qvfit --version` of build $1.
start_ms() {
  local t
  TIMEFORMAT='%3R'
  t=$( { time ("$1/qvfit" --version >/dev/null 2>&1 || true) ; } 2>&1)
  awk -v t="$t" 'BEGIN { printf "%.1f\n", t * 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== $cores CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load $(cut -d' ' -f1-3 /proc/loadavg), $reps paired runs"
echo "(010) G-functions, 36 free constants, $levels term values"
threads=(1 2 4 8 "$cores")
: >"$work/old.txt"
: >"$work/start_old.txt"
: >"$work/start_new.txt"
for t in "${threads[@]}"; do : >"$work/new$t.txt"; done
for ((i = 0; i < reps; ++i)); do
  one "$old" 1 >>"$work/old.txt"
  start_ms "$old" >>"$work/start_old.txt"
  start_ms "$new" >>"$work/start_new.txt"
  for t in "${threads[@]}"; do one "$new" "$t" >>"$work/new$t.txt"; done
done
w_old=$(cut -d' ' -f1 "$work/old.txt" | median)
w_new=$(cut -d' ' -f1 "$work/new1.txt" | median)
c_new1=$(cut -d' ' -f2 "$work/new1.txt" | median)
i_old=$(cut -d' ' -f4 "$work/old.txt" | median)
i_new=$(cut -d' ' -f4 "$work/new1.txt" | median)
echo "baseline: $i_old iterations, rms $(cut -d' ' -f3 "$work/old.txt" | sort -u | tr '\n' ' ')cm-1, $w_old ms wall on one thread"
echo "new:      $i_new iterations, rms $(cut -d' ' -f3 "$work"/new*.txt | sort -u | tr '\n' ' ')cm-1, $w_new ms wall on one thread"
s_old=$(median <"$work/start_old.txt")
s_new=$(median <"$work/start_new.txt")
echo "start and end alone (qvfit --version): baseline $s_old ms, new $s_new ms"
awk -v a="$w_old" -v b="$s_old" -v c="$w_new" -v d="$s_new" -v i="$i_old" -v k="$i_new" 'BEGIN {
  printf "an iteration, the fit alone: baseline %.3f ms, new %.3f ms: %.2fx faster (target >= 2)\n",
         (a - b) / i, (c - d) / k, ((a - b) / i) / ((c - d) / k) }'
for t in "${threads[@]}"; do
  w=$(cut -d' ' -f1 "$work/new$t.txt" | median)
  c=$(cut -d' ' -f2 "$work/new$t.txt" | median)
  echo "new, $t thread(s): wall $w ms ($(ratio "$w_new" "$w")x one thread), CPU $c ms ($(ratio "$c" "$c_new1")x one thread; target <= 1.3)"
done
