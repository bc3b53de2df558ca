#!/usr/bin/env bash
# How qvband's threads scale, against what the machine itself gives threads at the same
# moment: the speed-up of a whole qvband process on T threads over one thread, beside that
# of perfectly parallel work of the same one-thread length (bench/parallel_work.cpp: no
# serial part but the process and thread starts), for two builds, in one run:
#  - "triad single": examples/h2o-triad, J = 0..30, threshold 1e-4, single precision;
#  - "polyad8 double": eight states of the triad's kinds (three b-states with the constants
#    of (001), five a-states with those of (100), band origins 37.1234567 cm-1 apart and
#    the rotational constants scaled by 1 + 0.003 (v - 1), no couplings: the way
#    tests/test_table_sizes.cpp builds its large systems), J = 0..40, double precision;
# each on 1, 4 and every CPU's threads. Every round measures each build and the parallel
# work on each thread count (the mean of REPS runs by perf stat, wall and CPU time), in an
# order that alternates from round to round; each ratio is taken within one round, and the
# medians (and the least) over the rounds are printed:
#   speedup      one-thread wall time over T-thread wall time, of the same program;
#   of_ceiling   qvband's speed-up over the parallel work's (the machine's ceiling);
#   cpu/wall.T   CPU time over wall time times T (1.0: every thread busy all the time;
#                above 1 impossible, well below: threads idle or waiting).
# Then, for qvspec, qvfit and qvband of both builds started without OPENBLAS_NUM_THREADS,
# CPU time over wall time times the threads asked for, and the sched_yield calls of a run
# (a BLAS pool spinning). The machine's load average is printed before and after. Needs
# perf (Debian linux-perf); strace (Debian strace) for the sched_yield counts.
#   bash bench/scaling.sh BASELINE_BUILD [NEW_BUILD [ROUNDS [REPS]]]
# e.g. bash bench/scaling.sh /work/baseline/build build 5 11
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "$1" && pwd)
new=$(cd "${2:-$top/build}" && pwd)
rounds=${3:-5}
reps=${4:-11}
cores=$(nproc)
threads=(1 4 "$cores")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qv-scaling-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
command -v perf >/dev/null || { echo "scaling: needs perf (Debian linux-perf)" >&2; exit 2; }

# The working directories.
mkdir -p "$scratch/triad" "$scratch/polyad8"
cp "$top/examples/h2o-triad"/* "$scratch/triad/"
cp "$top/examples/h2o-triad"/* "$scratch/polyad8/"
awk -v nva=5 -v nvb=3 '
  NR <= 16 { b[NR - 1] = $1; a[NR - 1] = $3 }
  END {
    nv = nva + nvb
    for (i = 0; i < 16; ++i)
      for (v = 1; v <= nv; ++v) {
        c = (v <= nvb ? b[i] : a[i])
        printf "%.17g\n", i == 0 ? c + 37.1234567 * (v - 1) : c * (1 + 0.003 * (v - 1))
      }
    for (k = 0; k < nv * (nv - 1) / 2 * 9; ++k) print 0
  }' "$top/examples/h2o-triad/upper.par" >"$scratch/polyad8/upper.par"
awk -v nva=5 -v nvb=3 'BEGIN {
    printf "%d %d 16 9 174.58 1.0 3.0 2500.0 4500.0 0.0 296.0\n", nva, nvb
    for (v = 1; v <= nva + nvb; ++v) printf "%.6f 0.0 0.0 0.0 0.0 0.0 0.0 0.0\n", 0.05 + 0.01 * v
  }' >"$scratch/polyad8/band.dat"

cxx=${CXX:-c++}
"$cxx" -O2 -ffp-contract=off -pthread -static "$top/bench/parallel_work.cpp" \
  -o "$scratch/parallel_work" 2>/dev/null ||
  "$cxx" -O2 -ffp-contract=off -pthread "$top/bench/parallel_work.cpp" -o "$scratch/parallel_work"

# "WALL_MS CPU_MS" of a command in directory $1: the means of reps runs by perf stat.
measure() {
  local dir=$1
  shift
  (cd "$dir" && perf stat -e task-clock -r "$reps" "$@" 2>&1 >/dev/null) |
    awk '/task-clock/ { c = $1; gsub(/,/, "", c) }
         /seconds time elapsed/ { w = $1 * 1000 }
         END { printf "%.3f %.3f\n", w, c }'
}

cases=("triad single" "polyad8 double")
args_of() {
  case "$1" in
    "triad single") echo "--j 0:30 --min-intensity 1e-4" ;;
    "polyad8 double") echo "--precision double --j 0:40" ;;
  esac
}
dir_of() { echo "$scratch/${1%% *}"; }

echo "== $cores CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds of $reps runs"
# The parallel work's length: as many 48 x 48 matrix products as take the new build's
# one-thread time, a multiple of every thread count.
step=1
for t in "${threads[@]}"; do
  step=$(awk -v s="$step" -v t="$t" 'function g(a, b) { return b ? g(b, a % b) : a }
                                     BEGIN { print s * t / g(s, t) }')
done
read -r probe _ < <(measure "$scratch" "$scratch/parallel_work" 1 "$((step * 20))")
declare -A products
for c in "${cases[@]}"; do
  # shellcheck disable=SC2046
  read -r t1 _ < <(measure "$(dir_of "$c")" "$new/qvband" $(args_of "$c") --jobs 1 --quiet \
                     --csv band.csv)
  products[$c]=$(awk -v t="$t1" -v p="$probe" -v s="$step" \
                   'BEGIN { n = int(20 * t / p + 0.5); if (n < 1) n = 1; print n * s }')
  echo "$c: $t1 ms on one thread; parallel work of ${products[$c]} products"
done

# results/CASE/PROGRAM.T: one "WALL CPU" line per round.
mkdir -p "$scratch/results"
for ((r = 0; r < rounds; ++r)); do
  for c in "${cases[@]}"; do
    d=$(dir_of "$c")
    key=${c// /_}
    progs=(work old new)
    ((r % 2)) && progs=(new old work)
    for t in "${threads[@]}"; do
      for p in "${progs[@]}"; do
        case $p in
          work) m=$(measure "$scratch" "$scratch/parallel_work" "$t" "${products[$c]}") ;;
          # shellcheck disable=SC2046
          old) m=$(measure "$d" "$old/qvband" $(args_of "$c") --jobs "$t" --quiet --csv band.csv) ;;
          # shellcheck disable=SC2046
          new) m=$(measure "$d" "$new/qvband" $(args_of "$c") --jobs "$t" --quiet --csv band.csv) ;;
        esac
        echo "$m" >>"$scratch/results/$key.$p.$t"
      done
    done
  done
done

# Median and least of the numbers on standard input.
stats() {
  sort -g | awk '{ v[NR] = $1 } END { printf "%.2f (least %.2f)", v[int((NR + 1) / 2)], v[1] }'
}
for c in "${cases[@]}"; do
  key=${c// /_}
  echo "-- $c"
  printf '%-8s %-9s %-22s %-22s %-22s %s\n' threads build "wall ms" speedup of_ceiling cpu/wall.T
  for t in "${threads[@]}"; do
    for p in work old new; do
      f="$scratch/results/$key.$p.$t"
      one="$scratch/results/$key.$p.1"
      w=$(cut -d' ' -f1 "$f" | stats)
      s=$(paste -d' ' "$one" "$f" | awk '{ print $1 / $3 }' | stats)
      if [ "$p" = work ]; then
        o="-"
      else
        o=$(paste -d' ' "$one" "$f" "$scratch/results/$key.work.1" "$scratch/results/$key.work.$t" |
          awk '{ print ($1 / $3) / ($5 / $7) }' | stats)
      fi
      u=$(awk -v t="$t" '{ print $2 / ($1 * t) }' "$f" | stats)
      name=$p
      [ "$p" = old ] && name=baseline
      printf '%-8s %-9s %-22s %-22s %-22s %s\n' "$t" "$name" "$w" "$s" "$o" "$u"
    done
  done
done

# No program burns CPU in a BLAS pool: qvspec and qvfit (OpenBLAS a shared library) and
# qvband, started without OPENBLAS_NUM_THREADS, on 1, 4 and every CPU's threads: CPU time
# over wall time times the threads asked for (at most 1.1: no thread beyond those asked
# for may run), and the sched_yield calls of one run (OpenBLAS's idle threads spin in it;
# strace, where installed).
mkdir -p "$scratch/nu2"
cp "$top/examples/h2o-nu2"/* "$scratch/nu2/"
echo "-- BLAS pool: the programs started without OPENBLAS_NUM_THREADS"
printf '%-8s %-8s %-9s %-12s %-12s %-12s %s\n' program threads build "wall ms" "cpu ms" cpu/wall.T \
  sched_yield
for t in "${threads[@]}"; do
  for p in qvspec qvfit qvband; do
   for b in old new; do
    bin=$old
    [ $b = new ] && bin=$new
    case $p in
      qvspec) args=(--quantity transmitance --mole-fraction 0.01 --pressure 1 --path 100 --quiet) ;;
      qvfit) args=(--free "0:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ" --json fit.json --quiet) ;;
      qvband) args=(--precision double --j 0:40 --quiet --csv band.csv) ;;
    esac
    d="$scratch/nu2"
    [ $p = qvband ] && d="$scratch/polyad8"
    read -r w c < <(env -u OPENBLAS_NUM_THREADS bash -c \
      'cd "$1" && shift && perf stat -e task-clock -r "$0" "$@" 2>&1 >/dev/null' "$reps" "$d" \
      "$bin/$p" "${args[@]}" --jobs "$t" |
      awk '/task-clock/ { c = $1; gsub(/,/, "", c) } /seconds time elapsed/ { w = $1 * 1000 }
           END { printf "%.3f %.3f\n", w, c }')
    y=-
    if command -v strace >/dev/null 2>&1; then
      y=$(cd "$d" && env -u OPENBLAS_NUM_THREADS strace -f -c -e trace=sched_yield \
        "$bin/$p" "${args[@]}" --jobs "$t" 2>&1 >/dev/null |
        awk '$NF == "sched_yield" { n = $4 } END { print n + 0 }')
    fi
    name=$b
    [ $b = old ] && name=baseline
    printf '%-8s %-8s %-9s %-12s %-12s %-12s %s\n' "$p" "$t" "$name" "$w" "$c" \
      "$(awk -v w="$w" -v c="$c" -v t="$t" 'BEGIN { printf "%.2f", c / (w * t) }')" "$y"
   done
  done
done
echo "== load $(cut -d' ' -f1-3 /proc/loadavg)"
