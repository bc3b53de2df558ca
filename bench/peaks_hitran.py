#!/usr/bin/python3
"""Real lines through qvpeaks: a spectrum that qvspec synthesises from HITRAN records, with
noise of a fixed seed, measured by qvpeaks and compared with the records' wavenumbers.

  python3 bench/peaks_hitran.py BUILD_DIR PAR_FILE [WORK_DIR]

The spectrum: pure H2(16)O at 296 K and 1e-4 atm over 10 m (Doppler-limited: the Lorentz
half-widths, 0.1 cm-1/atm times the pressure, are 1e-5 cm-1 against a Doppler half-width
of 0.0055 cm-1), 3400 to 3750 cm-1 every 0.001 cm-1, the transmittance seen through a
Gaussian slit of 0.004 cm-1 FWHM, and white noise of standard deviation 0.002 (numpy's
default_rng(2022)). The records give the intensities (S at 296 K, cm-1/(molecule cm-2),
times the Loschmidt number at 296 K, 2.479e19 cm-3 atm-1, to qvspec's cm-2 atm-1) and the
air-broadened widths.

Each record's line alone would dip the transmittance at its centre by
1 - exp(-S p L V(0)), V the Voigt profile of its Doppler width widened by the slit's (the
Gaussian parts add in quadrature). The lines whose dip exceeds 10 noise sigma are the ones
qvpeaks should find; each is "found" when the measured line nearest to it lies within 3 of
its reported sigma, "blended" when another record with a dip above 1 sigma lies within one
FWHM of it (no single-line fit can then separate them), "missed" otherwise. A measured line
that has no record with a dip above 1 sigma within half an FWHM is "spurious". Prints the
counts, the distribution of (measured - HITRAN) / sigma over the found lines, and leaves
in WORK_DIR the spectrum (measured.txt), the peak list (peaks.csv, full.svg) and the run
of 3560-3570 cm-1 alone (h2o-3560-3570.txt, .csv, qvpeaks-h2o.svg: docs/make-figures.sh
copies its figure).
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

LOSCHMIDT_296 = 101325 / (1.380649e-23 * 296) * 1e-6  # molecules cm-3 at 1 atm, 296 K
PRESSURE, PATH, NOISE, SLIT = 1e-4, 1000.0, 0.002, 0.004  # atm, cm, -, cm-1
MASS, TEMPERATURE = 18.010565, 296.0


def doppler_hwhm(nu):
    k, amu, c = 1.380649e-23, 1.66053906660e-27, 299792458.0
    return nu / c * math.sqrt(2 * math.log(2) * k * TEMPERATURE / (MASS * amu))


def read_csv(path, *columns):
    """The named columns of a CSV whose header row follows its '#' lines."""
    rows, names = [], None
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split(",")
            if names is None:
                names = fields
                continue
            rows.append([float(fields[names.index(c)]) for c in columns])
    table = np.array(rows, ndmin=2)
    return tuple(table[:, k] for k in range(len(columns)))


def main():
    build, par = os.path.abspath(sys.argv[1]), sys.argv[2]
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="qvpeaks-hitran-")
    os.makedirs(work, exist_ok=True)
    records = []
    with open(par) as f:
        for line in f:
            records.append((float(line[3:15]), float(line[15:25]), float(line[35:40])))
    with open(os.path.join(work, "lines.csv"), "w") as f:
        f.write("wavenumber_cm-1,intensity_cm-2atm-1,gamma_cm-1atm-1\n")
        for nu, s, gamma in records:
            f.write(f"{nu:.6f},{s * LOSCHMIDT_296:.6e},{gamma:.4f}\n")
    subprocess.run([os.path.join(build, "qvspec"), "--lines", "lines.csv", "--temperature", "296",
                    "--quantity", "transmittance", "--pressure", str(PRESSURE), "--path",
                    str(PATH), "--range", "3400:3750", "--step", "0.001", "--slit", str(SLIT),
                    "--csv", "spectrum.csv", "--quiet"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    nu, value = read_csv(os.path.join(work, "spectrum.csv"), "wavenumber_cm-1", "value")
    noisy = value + np.random.default_rng(2022).normal(0.0, NOISE, value.size)
    np.savetxt(os.path.join(work, "measured.txt"), np.column_stack([nu, noisy]), fmt="%.6f %.7f")
    run = subprocess.run([os.path.join(build, "qvpeaks"), "--quiet", "--svg", "full.svg",
                          "measured.txt"], cwd=work, check=True, capture_output=True, text=True)
    print(run.stdout.strip())
    # A stretch for the figure.
    stretch = (nu >= 3560.0) & (nu <= 3570.0)
    np.savetxt(os.path.join(work, "h2o-3560-3570.txt"),
               np.column_stack([nu[stretch], noisy[stretch]]), fmt="%.6f %.7f")
    subprocess.run([os.path.join(build, "qvpeaks"), "--quiet", "--csv", "h2o-3560-3570.csv",
                    "--svg", "qvpeaks-h2o.svg", "h2o-3560-3570.txt"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)

    centre, sigma = read_csv(os.path.join(work, "peaks.csv"), "wavenumber_cm-1", "sigma_cm-1")
    order = np.argsort(centre)
    centre, sigma = centre[order], sigma[order]

    # Each record's dip alone, through the slit.
    slit_sigma = SLIT / (2 * math.sqrt(2 * math.log(2)))
    truth = []
    for nu0, s, gamma in records:
        hw = doppler_hwhm(nu0)
        sig = math.hypot(hw / math.sqrt(2 * math.log(2)), slit_sigma)
        g = gamma * PRESSURE
        # Voigt at its centre: Re w(i g / (sig sqrt 2)) / (sig sqrt(2 pi)), w(iy) = erfcx(y).
        y = g / (sig * math.sqrt(2))
        peak = math.exp(y * y) * math.erfc(y) / (sig * math.sqrt(2 * math.pi))
        depth = 1 - math.exp(-s * LOSCHMIDT_296 * PRESSURE * PATH * peak)
        truth.append((nu0, depth, 2 * math.sqrt(2 * math.log(2)) * sig))
    truth_nu = np.array([t[0] for t in truth])
    depth = np.array([t[1] for t in truth])
    fwhm = np.array([t[2] for t in truth])
    visible = depth > NOISE  # records with a dip above 1 sigma

    strong = np.nonzero(depth > 10 * NOISE)[0]
    found, blended, missed, z = 0, 0, 0, []
    for k in strong:
        j = np.searchsorted(centre, truth_nu[k])
        near = [i for i in (j - 1, j) if 0 <= i < centre.size]
        i = min(near, key=lambda i: abs(centre[i] - truth_nu[k])) if near else None
        if i is not None and abs(centre[i] - truth_nu[k]) <= 3 * sigma[i]:
            found += 1
            z.append((centre[i] - truth_nu[k]) / sigma[i])
            continue
        others = visible & (np.abs(truth_nu - truth_nu[k]) < fwhm[k])
        others[k] = False
        if others.any():
            blended += 1
        else:
            missed += 1
            nearest = f"{centre[i]:.6f} +- {sigma[i]:.1e}" if i is not None else "none"
            print(f"missed: {truth_nu[k]:.6f} (dip {depth[k] / NOISE:.0f} sigma), nearest "
                  f"measured line {nearest}")
    spurious = 0
    for c in centre:
        if not (visible & (np.abs(truth_nu - c) < 0.5 * fwhm)).any():
            spurious += 1
    z = np.array(z)
    print(f"records: {len(records)}; dip above 10 sigma: {strong.size}; above 1 sigma: "
          f"{int(visible.sum())}")
    print(f"measured lines: {centre.size}")
    print(f"found within 3 sigma: {found}; blended with another record within one FWHM: "
          f"{blended}; missed: {missed}; spurious: {spurious}")
    if z.size:
        print(f"(measured - HITRAN) / sigma of the found: mean {z.mean():.3f}, rms {z.std():.3f}; "
              f"within 1 sigma {np.mean(np.abs(z) <= 1):.3f}, within 2 {np.mean(np.abs(z) <= 2):.3f}")
    print(f"files in {work}")


if __name__ == "__main__":
    main()
