#!/usr/bin/env bash
# Every output byte of qvcalc, qvband, qvfit and qvspec of one build against those of
# another (the baseline), for both examples, every upper state and J = 0..JMAX:
#  - qvcalc STATE J with the upper levels computed (no cache), then the same run again
#    from the cache it wrote: console output, messages, exit status, "levels.dat",
#    "dif.tmp", "calc.res", "$calc.dat" and "$calc.key" of each run;
#  - qvband over J = 0..JMAX (or up to the last J before the levels diverge, where the
#    new build refuses the range), all states and each state alone, on 1 and 4 threads,
#    with the single- and the double-precision level engine: console output, exit
#    status, CSV, HITRAN and levels files, and the SVG plot of all states.
#  - qvfit (nu2: the ground state's constants against observed.lin, with the JSON report
#    and the figure) and qvspec (a few option sets on each example): console output, exit
#    status and every file.
# Prints one line per example and program and ends with status 1 at the first
# difference (naming the file), 0 when every byte agrees.
# With --outputs-only the messages on standard error and the cache's key file are left
# out of the comparison: the computed outputs (console output, files, cache table, exit
# status) are compared with a build whose messages differ on purpose. Each --except NAME
# leaves files of that name out too (a figure whose drawing changed on purpose, say).
#   bash bench/same_outputs.sh [--outputs-only] [--except NAME]... BASELINE_BUILD NEW_BUILD [JMAX]
# e.g. git worktree add /work/baseline 09c63de
#      cmake -S /work/baseline -B /work/baseline/build -DBUILD_TESTING=OFF
#      cmake --build /work/baseline/build -j4 --target qvcalc qvband korvi
#      bash bench/same_outputs.sh /work/baseline/build build 60
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exclude=()
while [ $# -gt 0 ]; do
  case "$1" in
    --outputs-only) exclude+=(-x stderr.txt -x '$calc.key'); shift ;;
    --except) exclude+=(-x "$2"); shift 2 ;;
    *) break ;;
  esac
done
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
jmax=${3:-60}
for b in "$old" "$new"; do
  for p in qvcalc qvband qvfit qvspec; do
    [ -x "$b/$p" ] || { echo "same_outputs: no program $b/$p" >&2; exit 2; }
  done
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/same-outputs-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Runs one program of build $1 in directory $2 with the remaining arguments and keeps
# its console output, messages and exit status in the directory.
run() {
  local build=$1 dir=$2 prog=$3
  shift 3
  (cd "$dir" && set +e; "$build/$prog" "$@" >stdout.txt 2>stderr.txt </dev/null
   echo $? >status.txt)
}

# Compares every file of the two directories; $3 names the case.
same() {
  if ! diff -r -q "${exclude[@]}" "$1" "$2" >/dev/null; then
    echo "same_outputs: outputs differ for $3:" >&2
    diff -r -q "${exclude[@]}" "$1" "$2" >&2 || true
    exit 1
  fi
}

# One run of program $2 with the options $3 (words) in a fresh copy of example $1, by both
# builds, compared.
compare_runs() {
  local example=$1 prog=$2 args=$3 side d build
  for side in old new; do
    d="$scratch/$side"
    rm -rf "$d" && mkdir -p "$d" && cp "$top/examples/$example"/* "$d/"
    build=$old
    [ $side = new ] && build=$new
    # shellcheck disable=SC2086
    run "$build" "$d" "$prog" $args --quiet
  done
  same "$scratch/old" "$scratch/new" "$prog $args in $example"
}

for example in h2o-nu2 h2o-triad; do
  nv=$(awk 'NR == 1 { print $1 + $2 }' "$top/examples/$example/band.dat")
  runs=0
  for ((j = 0; j <= jmax; ++j)); do
    for ((v = 1; v <= nv; ++v)); do
      for side in old new; do
        d="$scratch/$side"
        rm -rf "$d" && mkdir -p "$d/computed" && cp "$top/examples/$example"/* "$d/computed/"
        build=$old
        [ $side = new ] && build=$new
        run "$build" "$d/computed" qvcalc "$v" "$j"
        # The same run once more, taking the upper levels from the cache just written.
        cp -r "$d/computed" "$d/cached"
        run "$build" "$d/cached" qvcalc "$v" "$j"
      done
      same "$scratch/old" "$scratch/new" "qvcalc $v $j in $example"
      runs=$((runs + 2))
    done
  done
  echo "qvcalc, $example: $runs runs (J = 0..$jmax, states 1..$nv, computed and cached), identical"

  # qvband refuses a range in which the levels of the model diverge (qvcalc only warns):
  # its range ends below the first J the new build refuses. Both level engines.
  for precision in single double; do
    jband=$jmax
    while [ "$jband" -gt 0 ]; do
      rm -rf "$scratch/probe" && mkdir -p "$scratch/probe" && cp "$top/examples/$example"/* "$scratch/probe/"
      if (cd "$scratch/probe" &&
          "$new/qvband" --precision $precision --j "0:$jband" --quiet >/dev/null 2>&1); then
        break
      fi
      jband=$((jband - 1))
    done
    cases=0
    for states in all $(seq 1 "$nv"); do
      for jobs in 1 4; do
        for side in old new; do
          d="$scratch/$side"
          rm -rf "$d" && mkdir -p "$d" && cp "$top/examples/$example"/* "$d/"
          build=$old
          [ $side = new ] && build=$new
          # The plot of all states (09c63de fails on the plot of a single state from
          # J = 40 on, so that one is left out).
          sel=(--svg band.svg)
          [ "$states" = all ] || sel=(--states "$states")
          run "$build" "$d" qvband --precision $precision "${sel[@]}" --j "0:$jband" \
            --jobs "$jobs" --quiet --csv band.csv --hitran band.par --levels levels.csv
        done
        same "$scratch/old" "$scratch/new" \
          "qvband --precision $precision --states $states --jobs $jobs in $example"
        cases=$((cases + 1))
      done
    done
    echo "qvband --precision $precision, $example: $cases runs (J = 0..$jband; all states and each alone; 1 and 4 threads), identical"
  done

  # qvspec: option sets of the README, the tests and the figures. qvfit: the example's fit.
  if [ $example = h2o-nu2 ]; then
    spec_cases=("--quantity transmitance --mole-fraction 0.01 --pressure 1 --path 100 --svg t.svg"
                "--quantity transmitance --mole-fraction 0.01 --pressure 1 --path 100 --resolution 10 --range 1500:1700"
                "--profile gauss --j 0:8 --step 0.005"
                "--precision double --j 0:15 --slit 0.05 --quantity absorption")
    fit_cases=("--free 0:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ --json fit.json --svg fit.svg"
               "--free 0:A,B,C --loss cauchy --reject 3 --json fit.json")
  else
    spec_cases=("--j 0:12 --quantity transmitance --pressure 0.5 --mole-fraction 0.01 --path 10"
                "--j 0:10 --states 1,3 --profile lorentz --gamma 0.08")
    fit_cases=()
  fi
  for args in "${spec_cases[@]}"; do compare_runs "$example" qvspec "$args"; done
  echo "qvspec, $example: ${#spec_cases[@]} runs, identical"
  for args in "${fit_cases[@]}"; do compare_runs "$example" qvfit "$args"; done
  [ ${#fit_cases[@]} -eq 0 ] || echo "qvfit, $example: ${#fit_cases[@]} runs, identical"
done
echo "same_outputs: every byte identical"
