"""A working directory for the page's tests and benchmarks: a copy of a shipped example
with a measured spectrum that qvspec synthesises from constants the test knows, a little
off those of the copy, with noise, so that a session has lines to find, assign and fit
back towards the known constants.
"""

import pathlib
import random
import shutil
import subprocess


def shifted_parameters(text, shifts):
    """The text of a parameter file (one value per line) with values added to some of
    its lines: shifts maps a line index (from 0) to the amount added."""
    lines = text.splitlines()
    for index, amount in shifts.items():
        lines[index] = repr(float(lines[index].split()[0]) + amount)
    return "\n".join(lines) + "\n"


def synthetic_spectrum(qvspec, truth_dir, args, noise, seed, out):
    """Writes to `out` the spectrum that qvspec computes in truth_dir with args (a
    transmittance), with Gaussian noise of standard deviation `noise` added (the random
    generator seeded with `seed`), as two columns: wavenumber and value."""
    csv = pathlib.Path(truth_dir) / "truth.csv"
    subprocess.run([qvspec, *args, "--csv", str(csv), "--quiet"], cwd=truth_dir, check=True,
                   stdout=subprocess.DEVNULL)
    rnd = random.Random(seed)
    rows = ["# synthetic: qvspec " + " ".join(args) + f", Gaussian noise sd {noise}",
            "# wavenumber_cm-1 transmittance"]
    for line in csv.read_text().splitlines():
        if not line or line.startswith("#") or line[0].isalpha():
            continue
        nu, value = line.split(",")
        rows.append(f"{float(nu):.4f} {float(value) + rnd.gauss(0, noise):.5f}")
    pathlib.Path(out).write_text("\n".join(rows) + "\n")


# The constants of the nu2 spectrum: the example's, with E, B and C of (010) moved by
# these amounts (cm-1); lines of upper.par from 0.
NU2_TRUTH = {0: 0.004, 2: 0.002, 3: -0.001}


def nu2_workdir(qvspec, examples, work, spectrum_range="1450:1850", step="0.001"):
    """work/ becomes a copy of examples/h2o-nu2 with measured.txt: the nu2 band of the
    NU2_TRUTH constants, Doppler-limited (0.01 atm, 1 % water, 20 cm; Gaussian slit of
    0.004 cm-1), sampled every `step` cm-1, noise sd 0.002. Returns work."""
    work = pathlib.Path(work)
    truth = work / "truth"
    truth.mkdir(parents=True)
    for f in pathlib.Path(examples, "h2o-nu2").iterdir():
        shutil.copy(f, work / f.name)
        shutil.copy(f, truth / f.name)
    (truth / "upper.par").write_text(shifted_parameters((work / "upper.par").read_text(),
                                                        NU2_TRUTH))
    synthetic_spectrum(qvspec, truth,
                       ["--precision", "double", "--quantity", "transmittance", "--pressure",
                        "0.01", "--mole-fraction", "0.01", "--path", "20", "--range",
                        spectrum_range, "--step", step, "--slit", "0.004"],
                       0.002, 1, work / "measured.txt")
    shutil.rmtree(truth)
    return work
