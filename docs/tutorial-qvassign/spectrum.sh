#!/usr/bin/env bash
# The spectrum of the qvassign tutorial (docs/tutorial-qvassign.md): synthetic, not
# measured. qvspec draws the HITRAN2016 records of H2(16)O between 3400 and 3750 cm-1
# (I. E. Gordon et al., JQSRT 203 (2017) 3-69), every band of the window, as the
# transmittance of 1 % water in 0.01 atm over 50 cm at 296 K (Doppler-limited lines), seen
# through a Gaussian slit of 0.01 cm-1 FWHM, computed every 0.002 cm-1 from 3500 to 3750
# cm-1; the file keeps every second point (a sample every 0.004 cm-1) with Gaussian noise
# of standard deviation 0.002 added (Box-Muller on the Park-Miller generator, seeded, so
# that the file is the same on every machine and with every awk).
#   spectrum.sh RECORDS OUT [QVSPEC]
set -euo pipefail
records=$1
out=$2
qvspec=${3:-qvspec}
csv=$(mktemp "${TMPDIR:-/tmp}/qv-spectrum-XXXXXX.csv")
trap 'rm -f "$csv"' EXIT
"$qvspec" --quiet --lines "$records" --quantity transmittance --pressure 0.01 \
  --mole-fraction 0.01 --path 50 --range 3500:3750 --step 0.002 --slit 0.01 --csv "$csv" \
  >/dev/null
awk -F, 'BEGIN { seed = 20261226; m = 2147483647
               print "# Synthetic, not measured: the transmittance that qvspec computes from the HITRAN2016"
               print "# records of H2(16)O of 3400-3750 cm-1 (Gordon et al., JQSRT 203 (2017) 3), 1 % water in"
               print "# 0.01 atm over 50 cm at 296 K, Gaussian slit 0.01 cm-1 FWHM, a sample every 0.004 cm-1,"
               print "# Gaussian noise sd 0.002 (docs/tutorial-qvassign/spectrum.sh)."
               print "# wavenumber_cm-1 transmittance" }
     function uniform() { seed = (seed * 16807) % m; return (seed + 0.5) / m }
     /^[0-9]/ && n++ % 2 == 0 {
       g = sqrt(-2 * log(uniform())) * cos(6.283185307179586 * uniform())
       printf "%.3f %.5f\n", $1, $2 + 0.002 * g
     }' "$csv" > "$out"
