#!/usr/bin/env bash
# The commands of the triad part of docs/tutorial-hitran.md, in a scratch directory: from
# the HITRAN records of H2(16)O to the constants of examples/h2o-triad-hitran, the
# figure of the tutorial (docs/tutorial-triad.svg) and the checks of its predictions
# against the lines it did not fit. Prints what the tutorial quotes.
#   bash docs/tutorial-triad.sh [BUILD [DATA_DIR]]   (DATA_DIR: docs/data, which holds the records)
# With QV_TUTORIAL_UPDATE=1 it writes the example and the figure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
records=$(cd "${2:-$top/docs/data}" && pwd)/hitran-h2o-3400-3750.par
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-triad-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$build:$PATH"

# 1. A working directory: the triad example (states (001), (020), (100), the b-state first;
#    its constants illustrative), with the ground state of examples/h2o-bend-hitran, fitted
#    to the (000) levels of these records (the fit below does not use it: its lines take
#    the observed lower levels; qvband's predicted lines do).
cp "$top/examples/h2o-triad"/* . && chmod u+w ./*
cp "$top/examples/h2o-bend-hitran/ground.par" .
# 2. The records of the triad bands (upper global quanta, columns 68-82; lower (000),
#    columns 83-97), split at J' = 15 (columns 98-100): the lines to fit, those to hold
#    the predictions against.
awk 'substr($0, 83, 15) == "          0 0 0" &&
     substr($0, 68, 15) ~ /^          (0 0 1|1 0 0|0 2 0)$/' "$records" > triad-all.par
awk 'substr($0, 98, 3) + 0 <= 15' triad-all.par > triad-lines.par
awk 'substr($0, 98, 3) + 0 >= 16' triad-all.par > triad-heldout.par
wc -l triad-lines.par triad-heldout.par
# 3. The data in the forms the fit takes. The state of a record by its upper quanta, as
#    states.dat numbers them: (001) 1, (020) 2, (100) 3.
state='g = substr($0, 68, 15); s = (g == "          0 0 1") ? 1 : (g == "          0 2 0") ? 2 : 3'
median='{ k = $1 " " $2 " " $3 " " $4; if (k != p) { if (p != "") print p, v[int((n + 1) / 2)]; n = 0; p = k }
          v[++n] = $5 } END { print p, v[int((n + 1) / 2)] }'
#  - the lines, without the records' uncertainties: the model, not the measurement, limits
#    this fit (the records give 1e-3 to 1e-6 cm-1; a fit weighted by them follows the few
#    most precise lines and ends at 0.085 cm-1), so every line gets the 0.01 cm-1 of --unc;
awk "{ $state"'
       printf "%d %2d %2d %2d %2d %2d %2d %.6f\n", s, substr($0, 98, 3), substr($0, 101, 3),
              substr($0, 104, 3), substr($0, 113, 3), substr($0, 116, 3), substr($0, 119, 3),
              substr($0, 4, 12) }' triad-lines.par > triad-lines.lin
#  - the (000) levels of the lines, the median of the E" (columns 46-55) of each level's
#    records, to stand in for the computed ground levels (--observed-ground);
awk '{ printf "0 %d %d %d %.4f\n", substr($0, 113, 3), substr($0, 116, 3), substr($0, 119, 3),
              substr($0, 46, 10) }' triad-all.par | sort -k2,2n -k3,3n -k4,4n -k5,5g |
  awk "$median" > ground-levels.obs
#  - the upper levels, E" + nu, the median of each level's records, for the stages;
awk "{ $state"'
       printf "%d %d %d %d %.6f\n", s, substr($0, 98, 3), substr($0, 101, 3), substr($0, 104, 3),
              substr($0, 46, 10) + substr($0, 4, 12) }' triad-lines.par |
  sort -k1,1n -k2,2n -k3,3n -k4,4n -k5,5g | awk "$median" > upper-levels.obs
#  - the (020) band origin, below this window (its J = 0 level, 3151.63 cm-1, the origin
#    that examples/h2o-triad gives): the records reach no (020) level below J = 3.
printf '# the (020) band origin: its J = 0 level\n2 0 0 0 3151.6298 0.001\n' > origin-020.obs
wc -l triad-lines.lin ground-levels.obs upper-levels.obs
# 4. The model: G-functions for all three states, 39 constants a state (beta 0 to start
#    with); the report and the observations of qvfit on configuration lines 1 and 6. The
#    couplings start at zero but three: the (100)-(001) Coriolis constant b4 at 2.5 cm-1
#    (a fit of E, A, B, C and b4 to J' <= 3 finds |b4| = 2.50 from any start from -2 to
#    3), the (100)-(020) Fermi constants b0 at 10 cm-1 and b3 at 0.06 (the Ka = 10 levels
#    of the two states, 54 cm-1 apart where their series cross, and the pair (100) 9 4 5,
#    (020) 9 6 3, pushed 2.4 cm-1 further apart than the series put them); they enter
#    the levels at second order, so a fit from zero would not move them.
sed -i 's/^Pade-Borel/G-functions/; 6s/^observed\.lin/triad-lines.lin/' zrnconf.qv5
sed -i '1s/^2 1 16 9 /2 1 39 9 /' band.dat
awk 'NR <= 16 { print } END { for (i = 16; i < 39; i++) print "0 0 0"
                               print "0 0 0 0 0 0 0 0 0"; print "0 0 0 0 2.5 0 0 0 0"
                               print "10 0 0 0.06 0 0 0 0 0" }' upper.par > upper.39
mv upper.39 upper.par
# 5. The start, in stages by hand: each a fit of the upper levels whose state s, J and Ka
#    meet a condition, from the constants of the stage before. The (020) levels of low Ka
#    and J lie outside this window, the high-Ka levels of (020) cross those of (100) near
#    Ka = 10, and the series of (020) in K grows fast: the Ka range grows with the J range,
#    (020) has its own stage at low Ka, and the couplings come in where the data feel them.
stage() {
  awk '!/^#/ { s = $1; j = $2; ka = $3 } '"$1" upper-levels.obs origin-020.obs > stage.obs
  local what=$1 args=()
  shift
  for f in "$@"; do args+=(--free "$f"); done
  qvfit --quiet --max-iter 3000 --unc 0.01 "${args[@]}" --in-place --out upper.par \
    --report stage.out stage.obs | sed -n 's/^qvfit: //p' || true
  printf '  %s: %s\n' "$what" "$(sed -n '/^Statistics per state/,/^$/p' stage.out | awk 'NR > 2 && NF == 4 { printf "(%s) %d levels rms %s  ", $1, $2, $3 }')"
}
Q="A,B,C,DK,DJK,DJ,dK,dJ"; S="HK,HKJ,HJK,HJ,hK,hJK,hJ"; O="LK,LKKJ,LJK,LJJK,LJ,lK,lKJ,lJK,lJ"
P="PK,PKKJ,PKJ,PJK,PJJK,PJ,pK,pKKJ,pJK,pJJK,pJ"
stage 'j <= 3 && ka <= 3' 1:E,A,B,C 3:E,A,B,C 2:E 3/1:b4
stage 'j <= 6 && s != 2' "1:E,$Q" "3:E,$Q" 3/1:b4
stage 'j <= 8 && ka <= 5 && s == 2' "2:E,$Q"
stage 'j <= 10 && ka <= 7' "1:E,$Q,$S" "3:E,$Q,$S" "2:E,$Q,HK,HKJ,HJK" 3/1:b4,b5 3/2:b3 2/1:b4
stage 'j <= 11 && ka <= 8' "1:E,$Q,$S" "3:E,$Q,$S" "2:E,$Q,$S" 3/1:b4,b5 3/2:b3 2/1:b4
stage 'j <= 12 && ka <= 9' "1:E,$Q,$S,LK" "3:E,$Q,$S,LK" "2:E,$Q,$S,LK,beta" 3/1:b4,b5 3/2:b0,b3 2/1:b4
stage 'j <= 12 && ka <= 10' "1:E,$Q,$S,LK" "3:E,$Q,$S,LK" "2:E,$Q,$S,LK,beta" 3/1:b4,b5 3/2:b0,b3 2/1:b4
stage 'j <= 12' "1:E,$Q,$S,LK,beta" "3:E,$Q,$S,LK,beta" "2:E,$Q,$S,LK,beta" 3/1:b4,b5 3/2:b0,b1,b3 2/1:b4
stage 'j <= 12' "1:E,$Q,$S,$O,beta" "3:E,$Q,$S,$O,beta" "2:E,$Q,$S,$O,beta" 3/1:b4,b5 3/2:b0,b1,b3 2/1:b4
stage 'j <= 14' "1:E,$Q,$S,$O,beta" "3:E,$Q,$S,$O,beta" "2:E,$Q,$S,$O,beta" 3/1:b3,b4,b5 3/2:b0,b1,b3 2/1:b4
stage 'j <= 14' "1:E,$Q,$S,$O,$P,beta" "3:E,$Q,$S,$O,$P,beta" "2:E,$Q,$S,$O,$P,beta" 3/1:b3,b4,b5 3/2:b0,b1,b3 2/1:b4
stage 'j <= 15' "1:E,$Q,$S,$O,$P,beta" "3:E,$Q,$S,$O,$P,beta" "2:E,$Q,$S,$O,$P,beta" 3/1:b3,b4,b5 3/2:b0,b1,b3 2/1:b4
cp upper.par start.par
# 6. The fit: the 118 constants (E ... pJ and beta of each state, seven couplings) to the
#    1,772 lines of J' <= 15, their lower levels observed, and the (020) origin.
qvfit --quiet --max-iter 3000 --unc 0.01 --observed-ground ground-levels.obs \
  --free "1:E,$Q,$S,$O,$P,beta" --free "3:E,$Q,$S,$O,$P,beta" --free "2:E,$Q,$S,$O,$P,beta" \
  --free 3/1:b3,b4,b5 --free 3/2:b0,b1,b3 --free 2/1:b4 \
  --in-place --out upper.par --report triad.out --svg triad.svg triad-lines.lin origin-020.obs
sed -n '1,3p;/^Statistics per state/,/^$/p;/^Conditioning/,/^$/p' triad.out
# 7. The band moments: p0 ... p7 of each band (p5 of (020) left at 0: the records do not
#    determine it, 0.3 of its standard error) fitted to the records' S alone (--records
#    intensities: the wavenumbers, with the levels fixed, would only add their chi-square),
#    each with the uncertainty of its ierr intensity code, the upper levels fixed at the
#    fit above. The mixing of the states carries intensity from band to band, so the
#    relative signs of the moments matter: from the illustrative moments, all positive, the
#    fit stops at s = 31; of the four sign patterns of the three p0 (the overall sign is
#    free) the best, s = 4.77, has those of (020) and (100) opposite to that of (001).
sed -i '3s/^0\.0078 /-0.0078 /; 4s/^0\.0137 /-0.0137 /' band.dat
M="p0,p1,p2,p3,p4,p5,p6,p7"
qvfit --quiet --max-iter 300 --records intensities --observed-ground ground-levels.obs \
  --free "1:$M" --free "2:p0,p1,p2,p3,p4,p6,p7" --free "3:$M" \
  --in-place --out-band band.dat --report moments.out triad-lines.par
sed -n '1,4p' moments.out
# 8. Predictions: every level and line of J' = 0..21 (double precision, the uncertainties
#    from the fit's covariance), against the records fitted and those held out.
qvband --quiet --precision double --j 0:21 --min-intensity 0 --covariance upper.par.cov \
  --levels predicted-levels.csv --csv predicted.csv --hitran predicted.par
# The upper levels of the held-out records (E" + nu, the first record of each level)
# against the predicted levels and their sigma, by state and J'.
awk -F, 'NR == FNR { if (FNR > 1) { k = $1 " " $2 " " $3 " " $4; e[k] = $5; sg[k] = $6 }; next }
  { '"$state"'
    j = substr($0, 98, 3) + 0; k = s " " j " " (substr($0, 101, 3) + 0) " " (substr($0, 104, 3) + 0)
    if (k in seen) next; seen[k] = 1; x = s (j <= 17 ? " 16-17" : " 18-21")
    d = substr($0, 46, 10) + substr($0, 4, 12) - e[k]; n[x]++; dd[x] += d * d; ss[x] += sg[k] * sg[k]
    if ((d < 0 ? -d : d) <= 2 * sg[k]) w[x]++ }
  END { for (x in n) printf "held out, state %s J'"'"': %d levels, rms obs - predicted %.3f cm-1, rms sigma %.3f cm-1, %d within 2 sigma\n",
                            x, n[x], sqrt(dd[x] / n[x]), sqrt(ss[x] / n[x]), w[x] }' \
  predicted-levels.csv triad-heldout.par | sort
# The lines of the records against the predicted ones (the same upper global quanta and
# local quanta of both levels): positions, with the computed ground levels, and
# intensities S at 296 K (the fitted band moments): the rms and the median of
# |S_obs - S_calc| / S_obs, the rms of ln(S_obs / S_calc), and the rms of
# (S_obs - S_calc) / S_obs of the lines whose ierr intensity code (column 129) is 8 (HITRAN's
# better than 1 %) and 7 (1 to 2 %).
for f in triad-lines.par triad-heldout.par; do
  awk 'function key(r) { return substr(r, 68, 15) "|" substr(r, 98, 9) "|" substr(r, 113, 9) }
    NR == FNR { nu[key($0)] = substr($0, 4, 12); sc[key($0)] = substr($0, 16, 10); next }
    { k = key($0); if (!(k in nu)) { print "missing", k; next }
      '"$state"'
      so = substr($0, 16, 10) + 0
      print s, substr($0, 4, 12) - nu[k], (so - sc[k]) / so, log(so / sc[k]), substr($0, 129, 1) }' predicted.par "$f" |
    sort -k1,1n -k3,3g | awk -v f="$f" '
      { n[$1]++; dd[$1] += $2 * $2; rr[$1] += $3 * $3; ll[$1] += $4 * $4; a = $3 < 0 ? -$3 : $3; r[$1, n[$1]] = a
        if ($5 >= 7) { nc[$1, $5]++; rc[$1, $5] += $3 * $3 } }
      END { for (s = 1; s <= 3; s++) { m = 0; for (i = 1; i <= n[s]; i++) v[i] = r[s, i]
              for (i = 2; i <= n[s]; i++) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
              printf "%s, state %d: %d lines, rms obs - calc %.4f cm-1; S: rms (obs - calc)/obs %.3g, median |obs - calc|/obs %.3f, rms ln(obs/calc) %.2f\n",
                     f, s, n[s], sqrt(dd[s] / n[s]), sqrt(rr[s] / n[s]), v[int((n[s] + 1) / 2)], sqrt(ll[s] / n[s])
              for (c = 8; c >= 7; c--) if (nc[s, c] > 0)
                printf "  intensity code %d: %d lines, rms (obs - calc)/obs %.3f\n", c, nc[s, c], sqrt(rc[s, c] / nc[s, c]) } }'
done
# The figure of the intensities: S_obs / S_calc of every record against J', one panel per
# state, the records fitted (filled, by their ierr intensity code) and held out (hollow).
awk 'function key(r) { return substr(r, 68, 15) "|" substr(r, 98, 9) "|" substr(r, 113, 9) }
  NR == FNR { sc[key($0)] = substr($0, 16, 10); next }
  { '"$state"'
    print s, substr($0, 98, 3) + 0, substr($0, 16, 10) / sc[key($0)], substr($0, 129, 1), FILENAME }' \
  predicted.par triad-lines.par triad-heldout.par > intensity-ratios.txt
/usr/bin/python3 - intensity-ratios.txt tutorial-triad-intensities.svg <<'PLOT'
import sys
import matplotlib
matplotlib.use("svg")
import matplotlib.pyplot as plt
matplotlib.rcParams["svg.hashsalt"] = "qvcalc"
rows = [line.split() for line in open(sys.argv[1])]
names = {1: "(001)", 2: "(020)", 3: "(100)"}
codes = [("8", "< 1 %", "#0072B2"), ("7", "1-2 %", "#009E73"), ("6", "2-5 %", "#E69F00"),
         ("5", "5-10 %", "#CC79A7"), ("4", "10-20 %", "#D55E00"), ("3", "> 20 %", "#999999")]
fig, axes = plt.subplots(1, 3, figsize=(12, 4.2), sharey=True)
for ax, s in zip(axes, (1, 2, 3)):
    for code, what, colour in reversed(codes):  # the most precise drawn last, on top
        for held, face in (("triad-lines.par", colour), ("triad-heldout.par", "none")):
            pts = [(int(r[1]) + 0.15 * (int(code) - 6), min(max(float(r[2]), 0.05), 20)) for r in rows
                   if int(r[0]) == s and r[3] == code and r[4] == held]
            if pts:
                ax.scatter(*zip(*pts), s=9, facecolors=face, edgecolors=colour, linewidths=0.6,
                           label=f"code {code} ({what})" if held == "triad-lines.par" and s == 1 else None)
    ax.axhline(1, color="black", linewidth=0.6)
    ax.axvline(15.5, color="grey", linewidth=0.6, linestyle=":")
    ax.set_yscale("log")
    ax.set_ylim(0.05, 20)
    ax.set_title(names[s])
    ax.set_xlabel("J'")
axes[0].set_ylabel("S_obs / S_calc (clipped to 0.05 ... 20)")
fig.suptitle("The triad's HITRAN2016 intensities against the fitted band moments: "
             "J' <= 15 fitted (filled), J' >= 16 held out (hollow)", fontsize=10)
handles, labels = axes[0].get_legend_handles_labels()
axes[0].legend(handles[::-1], labels[::-1], fontsize=7, title="HITRAN intensity code", title_fontsize=7, loc="lower left")
fig.tight_layout()
fig.savefig(sys.argv[2], metadata={"Date": None})
PLOT
# The example and the figures.
if [ "${QV_TUTORIAL_UPDATE:-0}" = 1 ]; then
  out="$top/examples/h2o-triad-hitran"
  mkdir -p "$out"
  cp zrnconf.qv5 band.dat band.dat.cov ground.par upper.par upper.par.cov states.dat triad-lines.par \
    triad-heldout.par triad-lines.lin ground-levels.obs origin-020.obs start.par "$out/"
  cp triad.svg "$top/docs/tutorial-triad.svg"
  cp tutorial-triad-intensities.svg "$top/docs/tutorial-triad-intensities.svg"
fi
