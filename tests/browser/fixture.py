"""A working directory for the page's tests and benchmarks: a copy of a shipped example
with a measured spectrum that qvspec synthesises from constants the test knows, a little
off those of the copy, with noise, so that a session has lines to find, assign and fit
back towards the known constants.
"""

import pathlib
import random
import shutil
import signal
import subprocess


def start_qvassign(qvassign, work, *args):
    """Starts qvassign in the working directory `work` with `args`; returns the process and
    the address of its page, from the first line it prints (AssertionError when that is
    not the address)."""
    server = subprocess.Popen([qvassign, *args], cwd=work, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    first = server.stdout.readline()
    if not first.startswith("qvassign: open http://127.0.0.1:"):
        server.kill()
        raise AssertionError("the address: " + first + server.communicate()[1])
    return server, first.split("open ", 1)[1].strip()


def stop_qvassign(server):
    """Stops qvassign as Ctrl-C does (when it still runs) and returns what it printed
    after its address, on stdout and stderr."""
    if server.poll() is None:
        server.send_signal(signal.SIGINT)
    return server.communicate(timeout=30)


def shifted_parameters(text, shifts):
    """The text of a parameter file (one value per line) with values added to some of
    its lines: shifts maps a line index (from 0) to the amount added."""
    lines = text.splitlines()
    for index, amount in shifts.items():
        lines[index] = repr(float(lines[index].split()[0]) + amount)
    return "\n".join(lines) + "\n"


def copies(examples, example, work):
    """Two copies of an example's files: in work/ and in work/truth/ (where the spectrum
    is made, then removed). Returns both paths."""
    work = pathlib.Path(work)
    truth = work / "truth"
    truth.mkdir(parents=True)
    for f in pathlib.Path(examples, example).iterdir():
        shutil.copy(f, work / f.name)
        shutil.copy(f, truth / f.name)
    return work, truth


def synthetic_spectrum(qvspec, truth_dir, args, noise, seed, out):
    """Writes to `out` the spectrum that qvspec computes in truth_dir with args (a
    transmittance), with Gaussian noise of standard deviation `noise` added (the random
    generator seeded with `seed`), as two columns: wavenumber and value."""
    csv = pathlib.Path(truth_dir) / "truth.csv"
    subprocess.run([qvspec, *args, "--csv", str(csv), "--quiet"], cwd=truth_dir, check=True,
                   stdout=subprocess.DEVNULL)
    head = ("# synthetic: qvspec " + " ".join(args) + f", Gaussian noise sd {noise}\n"
            "# wavenumber_cm-1 transmittance\n")
    try:
        import numpy  # the fast way for spectra of millions of points
    except ImportError:
        numpy = None
    if numpy is not None:
        with open(csv) as f:  # the comments, then the row of column names
            start = next(i for i, l in enumerate(f, 1) if l[0].isalpha())
        data = numpy.loadtxt(csv, delimiter=",", skiprows=start)
        data[:, 1] += numpy.random.default_rng(seed).normal(0, noise, len(data))
        with open(out, "w") as f:
            f.write(head)
            numpy.savetxt(f, data, fmt="%.5f", delimiter=" ")
        return
    rnd = random.Random(seed)
    rows = [head.rstrip("\n")]
    for line in csv.read_text().splitlines():
        if not line or line.startswith("#") or line[0].isalpha():
            continue
        nu, value = line.split(",")
        rows.append(f"{float(nu):.5f} {float(value) + rnd.gauss(0, noise):.5f}")
    pathlib.Path(out).write_text("\n".join(rows) + "\n")


# The constants of the nu2 spectrum: the example's, with E, B and C of (010) moved by
# these amounts (cm-1); lines of upper.par from 0.
NU2_TRUTH = {0: 0.004, 2: 0.002, 3: -0.001}


def nu2_workdir(qvspec, examples, work, spectrum_range="1450:1850", step="0.001", more=()):
    """work/ becomes a copy of examples/h2o-nu2 with measured.txt: the nu2 band of the
    NU2_TRUTH constants, Doppler-limited (0.01 atm, 1 % water, 20 cm; Gaussian slit of
    0.004 cm-1), sampled every `step` cm-1, noise sd 0.002; `more`: further options of
    qvspec. Returns work."""
    work, truth = copies(examples, "h2o-nu2", work)
    (truth / "upper.par").write_text(shifted_parameters((work / "upper.par").read_text(),
                                                        NU2_TRUTH))
    synthetic_spectrum(qvspec, truth,
                       ["--precision", "double", "--quantity", "transmittance", "--pressure",
                        "0.01", "--mole-fraction", "0.01", "--path", "20", "--range",
                        spectrum_range, "--step", step, "--slit", "0.004", *more],
                       0.002, 1, work / "measured.txt")
    shutil.rmtree(truth)
    return work


# The constants of the triad's spectrum and lines: the example's, with E of the three
# states moved by +0.01 cm-1 and their B by +0.001 cm-1 (upper.par holds one column per
# state; lines of constants from 0).
TRIAD_TRUTH = {0: (0.01, 0.01, 0.01), 2: (0.001, 0.001, 0.001)}


def shifted_columns(text, shifts):
    """A parameter file of one column per state with amounts added: shifts maps a line
    index to the amounts of each column."""
    lines = text.splitlines()
    for index, amounts in shifts.items():
        lines[index] = "  ".join(repr(float(v) + a) for v, a in zip(lines[index].split(), amounts))
    return "\n".join(lines) + "\n"


def triad_workdir(qvspec, qvband, examples, work, observed_lines=300):
    """work/ becomes a copy of examples/h2o-triad with measured.txt (its lines of the
    TRIAD_TRUTH constants from 3400 to 3800 cm-1, as nu2_workdir makes them) and an
    observation file of the strongest of those lines (J' <= 20), `observed_lines` / 3 of
    each state, each at its wavenumber from the truth. Returns work."""
    work, truth = copies(examples, "h2o-triad", work)
    (truth / "upper.par").write_text(shifted_columns((work / "upper.par").read_text(),
                                                     TRIAD_TRUTH))
    subprocess.run([qvband, "--precision", "double", "--csv", "lines.csv"], cwd=truth,
                   check=True, stdout=subprocess.DEVNULL)
    rows = [r.split(",") for r in (truth / "lines.csv").read_text().splitlines()[1:]]
    rows.sort(key=lambda r: -float(r[8]))
    obs = ["# the strongest lines of each state of the triad's truth"]
    for state in ("1", "2", "3"):
        for r in [r for r in rows if r[0] == state][:observed_lines // 3]:
            obs.append(" ".join(r[:7]) + f" {float(r[7]):.5f}")
    (work / "observed.lin").write_text("\n".join(obs) + "\n")
    synthetic_spectrum(qvspec, truth,
                       ["--precision", "double", "--quantity", "transmittance", "--pressure",
                        "0.01", "--mole-fraction", "0.01", "--path", "20", "--range",
                        "3400:3800", "--step", "0.001", "--slit", "0.004"],
                       0.002, 2, work / "measured.txt")
    shutil.rmtree(truth)
    return work
