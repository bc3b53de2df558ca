"""qvcalc.find_peaks: the peak list of qvpeaks, as a structured array."""
import numpy as np
import pytest

import qvcalc
from conftest import run

LINES = [(2000.0, 0.30), (2000.04, 0.12), (2000.0473, 0.07)]  # centre (cm-1), peak absorbance


def spectrum():
    """Gaussian lines of FWHM 0.0058 cm-1 on a sloping absorbance, noise 1e-3 of seed 7."""
    nu = 1999.8 + 0.001 * np.arange(450)
    sigma = 0.0058 / (2 * np.sqrt(2 * np.log(2)))
    value = 0.02 + 0.01 * (nu - nu[0])
    for centre, height in LINES:
        value = value + height * np.exp(-0.5 * ((nu - centre) / sigma) ** 2)
    return nu, value + np.random.default_rng(7).normal(0.0, 1e-3, nu.size)


def test_the_peak_list_of_qvpeaks(tmp_path):
    nu, value = spectrum()
    np.savetxt(tmp_path / "spectrum.txt", np.column_stack([nu, value]), fmt="%.17g")
    done = run("qvpeaks", tmp_path, "--quantity", "absorbance", "--profile", "gauss", "--quiet",
               "spectrum.txt")
    assert done.returncode == 0, done.stderr
    rows = [r for r in (tmp_path / "peaks.csv").read_text().splitlines() if not r.startswith("#")]
    peaks = qvcalc.find_peaks(nu, value, quantity="absorbance", profile="gauss", jobs=2)
    assert [c.replace("_cm-1", "") for c in rows[0].split(",")] == \
        ["wavenumber", "sigma"] + list(peaks.dtype.names[2:])
    assert len(peaks) == len(LINES) == len(rows) - 1
    for row, p in zip(rows[1:], peaks):
        mine = "%.7f,%.2e,%.5e,%.2e,%.5e,%.2e,%.5e,%.2e,%.5e,%.2e,%.1f,%d,%s" % (
            *(p[f] for f in peaks.dtype.names[:11]), p["group"], p["flags"].decode())
        assert mine == row
    for (centre, _), p in zip(LINES, peaks):
        assert abs(p["wavenumber"] - centre) < 4 * p["sigma"]
    assert peaks["flags"][1] == b"blend"


@pytest.mark.parametrize("call, message", [
    (lambda nu, v: qvcalc.find_peaks(nu, 100 * (1 - v)),
     "a transmittance in percent: give percent=True to read it as percent"),
    (lambda nu, v: qvcalc.find_peaks(nu, v[:-1], quantity="absorbance"),
     "spectrum: 450 wavenumbers but 449 values"),
    (lambda nu, v: qvcalc.find_peaks(nu, np.where(nu > 2000.1, np.nan, v), quantity="absorbance"),
     "spectrum: point 301: the value is NaN"),
    (lambda nu, v: qvcalc.find_peaks(nu, v, quantity="absorbance", min_snr=0),
     "min_snr must be positive"),
])
def test_bad_input_is_refused(call, message):
    nu, value = spectrum()
    with pytest.raises(qvcalc.InputError, match=message.replace("(", r"\(")):
        call(nu, value)
