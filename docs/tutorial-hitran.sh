#!/usr/bin/env bash
# The commands of docs/tutorial-hitran.md, in a scratch directory: from the HITRAN
# records of H2(16)O to the constants of examples/h2o-bend-hitran, the figures of the
# tutorial (docs/tutorial-*.svg) and the check of its predictions against the levels it
# did not fit. Prints what the tutorial quotes.
#   bash docs/tutorial-hitran.sh [BUILD [DATA_DIR]]   (DATA_DIR: docs/data, which holds the records)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
records=$(cd "${2:-$top/docs/data}" && pwd)/hitran-h2o-3400-3750.par
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-tutorial-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$build:$PATH"

# 1. A working directory: the example of the bending band, whose ground-state constants
#    were fitted to the (000) levels of J <= 5 and whose (010) constants are illustrative.
cp "$top/examples/h2o-nu2"/* . && chmod u+w ./*
# 2. The records: those whose lower state is (000) (the cold bands: their E" are (000)
#    levels) and those whose lower state is (010) (the hot bands), the latter split at
#    J" = 14: the levels of J" <= 13 to fit, those above to hold the prediction against.
awk 'substr($0, 83, 15) == "          0 0 0"' "$records" > cold-bands.par
awk 'substr($0, 83, 15) == "          0 1 0" && substr($0, 113, 3) + 0 <= 13' "$records" > hot-bands.par
awk 'substr($0, 83, 15) == "          0 1 0" && substr($0, 113, 3) + 0 >= 14' "$records" \
  > hot-bands-heldout.par
wc -l cold-bands.par hot-bands.par hot-bands-heldout.par
# 3. The band system: (010) in the G-function model (the K^2 of the Watson series replaced
#    by G(K) = (2/beta)(sqrt(1 + beta K^2) - 1), made for the large-amplitude bending of
#    water), 39 constants a state, beta 0 to start with; the report and the observations
#    of qvfit named on configuration lines 1 and 6.
sed -i 's/^Watson     /G-functions/; 1s/^nu2\.out /bend.out/; 6s/^observed\.lin/hot-bands.par/' zrnconf.qv5
printf '1 0 39 9   174.58 1.0 3.0 1300.0 2000.0 0.0 296.0\n0.1245 0.0 0.0 -4.5e-4 0.0 0.0 0.0 0.0\n' \
  > band.dat
awk '{ print } END { for (i = NR; i < 39; i++) print 0 }' upper.par > upper.39 && mv upper.39 upper.par
# 4. The ground state: the 32 Watson constants A ... pKKJ of the ground-state file (E stays
#    0) to the E" of the cold bands, in stages from the J <= 5 constants.
qvfit --quiet --records lower-levels --stages auto \
  --free "0:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ,LK,LKKJ,LJK,LJJK,LJ,lK,lKJ,lJK,lJ" \
  --free "0:PK,PKKJ,PKJ,PJK,PJJK,PJ,pK,pKKJ" \
  --in-place --out-ground ground.par --report ground.out --svg ground.svg cold-bands.par
sed -n '1,4p;/^Stages/,/^$/p' ground.out
# 5. (010): the 36 constants E ... pJJK and beta to the E" of the hot bands of J" <= 13.
qvfit --quiet --records lower-levels --max-iter 1000 \
  --free "1:E,A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ,LK,LKKJ,LJK,LJJK,LJ,lK,lKJ,lJK,lJ" \
  --free "1:PK,PKKJ,PKJ,PJK,PJJK,PJ,pK,pKKJ,pJK,pJJK,beta" \
  --in-place --out upper.par --report bend.out --svg bend.svg hot-bands.par
sed -n '1,4p' bend.out
# 6. The predictions against the levels not fitted: the (010) levels of J = 14..16 with
#    their uncertainties from the covariance, and the E" of the held-out records.
qvband --quiet --precision double --j 14:16 --covariance upper.par.cov --levels predicted.csv \
  --csv lines.csv
# E" of the held-out records (columns 46-55; the first record of each level, J Ka Kc in
# columns 113-121) against the predicted levels and their sigma.
awk 'NR == FNR { if (FNR > 1) { split($0, f, ","); k = f[2] " " f[3] " " f[4]
                   e[k] = f[5]; s[k] = f[6] }; next }
     { k = (substr($0, 113, 3) + 0) " " (substr($0, 116, 3) + 0) " " (substr($0, 119, 3) + 0)
       if (!(k in e) || (k in seen)) next
       seen[k] = 1; d = substr($0, 46, 10) - e[k]; n++; dd += d * d; ss += s[k] * s[k]
       if ((d < 0 ? -d : d) <= 2 * s[k]) within++ }
     END { printf "%d held-out levels of J = 14..16: rms obs - predicted %.4f cm-1, rms sigma %.4f cm-1; %d within 2 sigma\n",
                  n, sqrt(dd / n), sqrt(ss / n), within }' predicted.csv hot-bands-heldout.par
# The example and the figures.
if [ "${QV_TUTORIAL_UPDATE:-0}" = 1 ]; then
  out="$top/examples/h2o-bend-hitran"
  cp zrnconf.qv5 band.dat ground.par upper.par states.dat ground.par.cov upper.par.cov \
    cold-bands.par hot-bands.par hot-bands-heldout.par "$out/"
  cp ground.svg "$top/docs/tutorial-ground.svg"
  cp bend.svg "$top/docs/tutorial-bend.svg"
fi
