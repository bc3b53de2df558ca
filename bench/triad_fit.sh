#!/usr/bin/env bash
# qvfit on the real triad of examples/h2o-triad-hitran, as a whole process on one thread:
#  - the fit to convergence: the 1,772 lines of J' <= 15 and the (020) origin (N = 1,773),
#    116 free constants (E ... pJ of each state, beta of (020), seven Coriolis and Fermi
#    couplings; the beta of (001) and (100) fixed), from the constants the example's
#    stages end with (start.par): iterations, rms, wall time (target: under 10 s); and the
#    same with those two beta free (118, the example's own fit);
#  - the cost of an iteration and how it grows, for 3 numbers of lines (J' <= 11, 13, 15)
#    at 116 constants and 3 numbers of constants (56, 83, 116) at every line, each fit to
#    convergence from the same start: the wall time less that of the program's start and
#    end (`qvfit --version`) over the iterations (rejected steps, which evaluate no
#    Jacobian, included); medians of REPS runs.
#   bash bench/triad_fit.sh [BUILD [REPS]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
reps=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/qvfit-triad-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$top/examples/h2o-triad-hitran"/* "$work/"
cd "$work"
chmod u+w ./*
cp start.par upper.par

Q="A,B,C,DK,DJK,DJ,dK,dJ"; S="HK,HKJ,HJK,HJ,hK,hJK,hJ"; O="LK,LKKJ,LJK,LJJK,LJ,lK,lKJ,lJK,lJ"
P="PK,PKKJ,PKJ,PJK,PJJK,PJ,pK,pKKJ,pJK,pJJK,pJ"
pairs=(--free 3/1:b3,b4,b5 --free 3/2:b0,b1,b3 --free 2/1:b4)
free56=(--free "1:E,$Q,$S" --free "3:E,$Q,$S" --free "2:E,$Q,$S,beta" "${pairs[@]}")
free83=(--free "1:E,$Q,$S,$O" --free "3:E,$Q,$S,$O" --free "2:E,$Q,$S,$O,beta" "${pairs[@]}")
free116=(--free "1:E,$Q,$S,$O,$P" --free "3:E,$Q,$S,$O,$P" --free "2:E,$Q,$S,$O,$P,beta" "${pairs[@]}")
free118=(--free "1:E,$Q,$S,$O,$P,beta" --free "3:E,$Q,$S,$O,$P,beta" --free "2:E,$Q,$S,$O,$P,beta"
         "${pairs[@]}")
for j in 11 13; do awk -v j=$j '$2 <= j' triad-lines.lin > lines-$j.lin; done
cp triad-lines.lin lines-15.lin

# One fit: "wall_ms iterations rms" (bash's time of the process).
fit() {
  local lines=$1 iters=$2 t out
  shift 2
  TIMEFORMAT='%3R'
  t=$( { time ("$build/qvfit" --quiet --jobs 1 --max-iter "$iters" --unc 0.01 \
                 --observed-ground ground-levels.obs "$@" --out fit.par --report fit.out \
                 "$lines" origin-020.obs >out.txt 2>err.txt || true) ; } 2>&1)
  awk -v t="$t" -v its="$(sed -n 's/.* after \([0-9]*\) iterations.*/\1/p' out.txt)" \
      -v rms="$(sed -n 's/.*rms \([^ ]*\) cm-1.*/\1/p' out.txt)" \
      'BEGIN { printf "%.1f %s %s\n", t * 1000, its, rms }'
}
start_ms() {
  TIMEFORMAT='%3R'
  local t
  t=$( { time ("$build/qvfit" --version >/dev/null 2>&1 || true) ; } 2>&1)
  awk -v t="$t" 'BEGIN { printf "%.1f\n", t * 1000 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load $(cut -d' ' -f1-3 /proc/loadavg), one thread, medians of $reps runs"
start=$(for i in $(seq "$reps"); do start_ms; done | median)
echo "start and end alone (qvfit --version): $start ms"
echo "lines  constants  iterations  rms cm-1   wall ms  ms per iteration ((wall - start) / iterations)"
case_() {  # LINES M: the fit to convergence, REPS runs
  local lines=$1 m=$2 ref="free$2[@]" its rms
  for i in $(seq "$reps"); do
    read -r wall its rms < <(fit "$lines" 5000 "${!ref}")
    echo "$wall $its $rms"
  done | sort -n | awk -v n="$(wc -l <"$lines")" -v m="$m" -v s="$start" \
    '{ v[NR] = $0 } END { split(v[int((NR + 1) / 2)], f, " ")
       printf "%5d  %9d  %10d  %9s  %8.0f  %.2f\n", n, m, f[2], f[3], f[1], (f[1] - s) / f[2] }'
}
case_ lines-15.lin 118
for j in 11 13 15; do case_ lines-$j.lin 116; done
for m in 56 83; do case_ lines-15.lin $m; done
