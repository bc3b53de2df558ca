#!/usr/bin/env bash
# What threads of qvband cost the memory system, for two builds in one run: page faults,
# TLB flushes (the tracepoint tlb:tlb_flush: every flush of this process's CPUs, local and
# remote), futex and mprotect calls (waits on locks; arena growth of malloc, which takes
# the process's memory-map lock), task-clock (CPU time) and wall time of
#  - the triad band in single precision, J = 0..30, threshold 1e-4 (about 1 700 lines);
#  - the triad band in double precision, J = 0..40, every line;
# each on 1, 4 and every CPU's thread. The builds alternate, ROUNDS times each, every turn
# the mean of REPS runs by perf stat; printed are the medians of the turns and the ratios
# new / baseline. Where perf can place user probes (root), the calls of OpenBLAS's
# buffer pool (blas_memory_alloc, one lock per call) are counted too, on copies of the
# programs (the probes are removed at the end).
# Needs perf (Debian linux-perf) and permission to read the tracepoints.
#   bash bench/band_faults.sh BASELINE_BUILD [NEW_BUILD [REPS [ROUNDS]]]
# e.g. bash bench/band_faults.sh /work/baseline/build build 11 3
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "$1" && pwd)
new=$(cd "${2:-$top/build}" && pwd)
reps=${3:-11}
rounds=${4:-3}
cores=$(nproc)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qv-faults-XXXXXX")
probes=()
cleanup() {
  for p in "${probes[@]}"; do perf probe -q -d "$p" >/dev/null 2>&1 || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/triad" "$scratch/old" "$scratch/new"
cp "$top/examples/h2o-triad"/* "$scratch/triad/"
cp "$old/qvband" "$scratch/old/qvband"
cp "$new/qvband" "$scratch/new/qvband"
export OPENBLAS_NUM_THREADS=1

events=page-faults,tlb:tlb_flush,syscalls:sys_enter_futex,syscalls:sys_enter_mprotect,task-clock
names=(faults tlb_flush futex mprotect cpu_ms)
for side in old new; do
  ev="qv_pool_$side"
  if perf probe -q -x "$scratch/$side/qvband" --add "$ev=blas_memory_alloc" >/dev/null 2>&1; then
    probes+=("probe_qvband:$ev")
  fi
done
if [ ${#probes[@]} -eq 2 ]; then names+=(blas_pool); fi
names+=(wall_ms)

# One turn: the perf stat means of reps runs, as "faults tlb futex mprotect cpu [pool] wall".
turn() {
  local side=$1
  shift
  local ev=$events
  [ ${#probes[@]} -eq 2 ] && ev="$ev,probe_qvband:qv_pool_$side"
  (cd "$scratch/triad" && perf stat -x, -e "$ev" -r "$reps" "$scratch/$side/qvband" "$@" \
     2>&1 >/dev/null) |
    awk -F, -v pool=${#probes[@]} '
      $3 == "page-faults" { f = $1 } $3 == "tlb:tlb_flush" { t = $1 }
      $3 ~ /futex/ { x = $1 } $3 ~ /mprotect/ { m = $1 } $3 == "task-clock" { c = $1 }
      $3 ~ /qv_pool/ { p = $1 }
      END { printf "%s %s %s %s %s", f, t, x, m, c; if (pool == 2) printf " %s", p }'
  # perf stat -x has no elapsed time: measured apart, the mean of the same runs.
  local t0 t1
  t0=$(date +%s%N)
  for ((i = 0; i < reps; ++i)); do
    (cd "$scratch/triad" && "$scratch/$side/qvband" "$@" >/dev/null 2>&1)
  done
  t1=$(date +%s%N)
  awk -v d=$((t1 - t0)) -v r="$reps" 'BEGIN { printf " %.2f\n", d / r / 1e6 }'
}

# Median of each column over the turns in file $1.
medians() {
  local cols
  cols=$(head -n 1 "$1" | wc -w)
  for ((c = 1; c <= cols; ++c)); do
    cut -d' ' -f"$c" "$1" | sort -g | awk '{ v[NR] = $1 } END { printf "%s ", v[int((NR + 1) / 2)] }'
  done
  echo
}

echo "== $cores CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load $(cut -d' ' -f1-3 /proc/loadavg); $rounds turns of $reps runs per build"
printf '%-34s %-8s %s\n' case build "${names[*]}"
for precision in single double; do
  if [ $precision = single ]; then
    args=(--j 0:30 --min-intensity 1e-4)
  else
    args=(--precision double --j 0:40)
  fi
  for jobs in 1 4 "$cores"; do
    : >"$scratch/old.txt"
    : >"$scratch/new.txt"
    for ((r = 0; r < rounds; ++r)); do
      for side in old new; do
        turn $side "${args[@]}" --jobs "$jobs" --quiet --csv band.csv >>"$scratch/$side.txt"
      done
    done
    o=$(medians "$scratch/old.txt")
    n=$(medians "$scratch/new.txt")
    label="triad $precision, $jobs thread(s)"
    q=$(paste -d' ' <(echo "$o" | tr ' ' '\n') <(echo "$n" | tr ' ' '\n') |
      awk 'NF == 2 { printf "%s ", ($1 > 0 ? sprintf("%.2f", $2 / $1) : "-") }')
    printf '%-34s %-8s %s\n' "$label" baseline "$o" "" new "$n" "" new/base "$q"
  done
done
