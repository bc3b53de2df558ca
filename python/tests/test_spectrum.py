"""Spectra against qvspec's own CSV, digit for digit."""
import numpy as np
import pytest

import qvcalc
from conftest import edit_line, run

# (example, keyword arguments of Setup.spectrum, the same request as qvspec options)
CASES = [
    ("h2o-nu2", dict(), []),
    ("h2o-triad", dict(j=(0, 12), quantity="transmitance", pressure=0.5, mole_fraction=0.01, path=10.0,
                       range=(3600.0, 3800.0), step=0.005, resolution=2.0),
     ["--j", "0:12", "--quantity", "transmitance", "--pressure", "0.5", "--mole-fraction", "0.01",
      "--path", "10", "--range", "3600:3800", "--step", "0.005", "--resolution", "2"]),
    ("h2o-nu2", dict(profile="gauss", wing="8hw", slit=0.05, range=(1500.0, 1700.0), step=0.01),
     ["--profile", "gauss", "--wing", "8hw", "--slit", "0.05", "--range", "1500:1700", "--step", "0.01"]),
    ("h2o-nu2", dict(j=(2, 9), states=[1], profile="lorentz", gamma=0.05, quantity="absorption", mass=19.0,
                     min_intensity=1e-4, jobs=3),
     ["--j", "2:9", "--states", "1", "--profile", "lorentz", "--gamma", "0.05", "--quantity", "absorption",
      "--mass", "19", "--min-intensity", "1e-4"]),
    ("h2o-triad", dict(doppler=0.02, wing=5.0, step=0.02), ["--doppler", "0.02", "--wing", "5", "--step", "0.02"]),
    ("h2o-triad", dict(precision="double", j=(0, 15), step=0.02), ["--precision", "double", "--j", "0:15", "--step", "0.02"]),
]


def qvspec_values(work, *options):
    done = run("qvspec", work, "--quiet", "--output", "spectrum.csv", *options)
    assert done.returncode == 0, done.stderr
    return (work / "spectrum.csv").read_text().split("wavenumber_cm-1,value\n")[1]


@pytest.mark.parametrize("name,kwargs,options", CASES)
def test_spectrum_is_that_of_qvspec(example, name, kwargs, options):
    work = example(name)
    x, y = qvcalc.load(work).spectrum(**kwargs)
    assert len(x) == len(y) > 1000
    assert "".join("%.6f,%.8e\n" % v for v in zip(x, y)) == qvspec_values(work, *options)


def test_given_lines_and_computed_lines_give_one_spectrum(example):
    setup = qvcalc.load(example("h2o-nu2"))
    lines = setup.lines(j=(0, 10))
    x1, y1 = setup.spectrum(lines, range=(1550.0, 1650.0))
    x2, y2 = setup.spectrum(j=(0, 10), range=(1550.0, 1650.0))
    np.testing.assert_array_equal(x1, x2)
    np.testing.assert_array_equal(y1, y2)
    # The area of k over the grid is the sum of the strengths of the lines inside it,
    # less what the wings carry beyond the range (a Voigt line of HWHM 0.1 cm-1 keeps
    # all but about 0.1/(pi 25) of its area within 25 cm-1).
    inside = lines[(lines["wavenumber"] > 1560) & (lines["wavenumber"] < 1640)]
    area = np.trapz(y1, x1)
    assert inside["intensity"].sum() * 0.99 < area < lines["intensity"].sum()


@pytest.mark.parametrize("kwargs,options,message", [
    (dict(range=(100.0, 200.0)), ["--range", "100:200"], "no line within the range 100.000000:200.000000 cm-1"),
    (dict(resolution=2.0, step=0.1), ["--resolution", "2", "--step", "0.1"],
     "the step 0.1 cm-1 is too coarse for the apparatus function: at most 0.0625"),
    (dict(step=1e-6), ["--step", "1e-6"], "the grid 1130.000000:2381.000000 at a step of 1e-06 cm-1 has 1251000001 points, more than 10000000"),
])
def test_spectrum_refuses_what_qvspec_refuses(example, kwargs, options, message):
    work = example("h2o-nu2")
    done = run("qvspec", work, "--quiet", *options)
    assert done.returncode == 1 and message in done.stderr
    with pytest.raises(qvcalc.InputError, match=message):
        qvcalc.load(work).spectrum(**kwargs)


@pytest.mark.parametrize("kwargs,message", [
    (dict(profile="box"), "profile 'box': expected voigt, gauss or lorentz"),
    (dict(resolution=1.0, slit=0.1), "choose one apparatus function"),
    (dict(quantity="radiance"), "quantity 'radiance': expected intensity, absorption or transmittance"),
    (dict(wing="wide"), "wing 'wide': expected a number or NUMBERhw"),
    (dict(mole_fraction=2.0), "^mole_fraction '2': the mole fraction must be at most 1$"),
    (dict(pressure=float("inf")), "^pressure 'inf': the pressure must be a finite number$"),
    (dict(path=1e300), "^path '1e\\+300': the path length must be at most 1e\\+30 cm$"),
    (dict(wing=float("nan")), "^wing 'nan': the wing cut must be a finite number$"),
    (dict(gamma=-0.1), "^gamma '-0.1': the Lorentz half-width per pressure must be 0 or more$"),
    (dict(range=(1600.0, 1500.0)), "^range '\\(1600, 1500\\)': from must be below to$"),
    # qvspec's refusals in the words of the keywords.
    (dict(profile="lorentz", gamma=0.0), "has no width: the lorentz profile needs a positive gamma$"),
    (dict(temperature=0.0), "the temperature of the lines is 0 K: give a Doppler half-width with doppler=$"),
    (dict(step=1e-6), "give force=True to compute it, or a larger step$"),
])
def test_spectrum_settings_are_checked(example, kwargs, message):
    with pytest.raises(qvcalc.InputError, match=message):
        qvcalc.load(example("h2o-nu2")).spectrum(**kwargs)


def long_form(work, line, word):
    """The example's configuration in its 22-line form (transmittance), line `line`
    holding `word`."""
    config = work / "zrnconf.qv5"
    edit_line(config, 10, "transmitance    measurement type")
    with config.open("a") as f:
        f.write("0.5             pressure, atm\n10              path length, cm\n0               Doppler\n")
    if line:
        edit_line(config, line, word + "    (changed)")


@pytest.mark.parametrize("line,word,option,rule", [
    (20, "inf", "--pressure", "the pressure must be a finite number"),
    (20, "1e300", "--pressure", "the pressure must be at most 10000 atm"),
    (21, "1e300", "--path", "the path length must be at most 1e+30 cm"),
    (22, "nan", "--doppler", "the Doppler half-width must be a finite number"),
    (17, "inf", "--step", "the step must be a finite number"),
])
def test_configured_values_are_refused_as_qvspec_refuses_them(example, line, word, option, rule):
    work = example("h2o-nu2")
    long_form(work, line, word)
    message = "configuration line %d '%s': %s" % (line, word, rule)
    done = run("qvspec", work, "--quiet", "--j", "0:3")
    assert done.returncode == 1 and done.stderr == "qvspec: %s\n" % message
    with pytest.raises(qvcalc.InputError) as error:
        qvcalc.load(work).spectrum(j=(0, 3))
    assert str(error.value) == message
    # The same value given to the caller, by the same rule.
    long_form(work, 0, "")
    with pytest.raises(qvcalc.InputError) as error:
        qvcalc.load(work).spectrum(j=(0, 3), **{option[2:]: float(word)})
    assert str(error.value).endswith("': " + rule)


def test_wings_beyond_their_bound_and_ranges_between_lines(example):
    setup = qvcalc.load(example("h2o-nu2"))
    # A wing of 1e100 cm-1 is cut at 10000 cm-1: the spectrum of the longest wing.
    x, far = setup.spectrum(j=(0, 3), range=(1500.0, 1700.0), wing=1e100)
    _, longest = setup.spectrum(j=(0, 3), range=(1500.0, 1700.0), wing=1e4)
    assert len(x) == 20001 and (far > 0).all()
    np.testing.assert_array_equal(far, longest)
    # No line lies within 1500:1501; the wings of those at 1501.149 (J' = 9) and 1501.885
    # (J' = 7) reach it: Lorentz tails within 1 cm-1 of each point.
    lines = setup.lines(j=(7, 9))
    x, k = setup.spectrum(lines, range=(1500.0, 1501.0), profile="lorentz", wing=1.0, step=0.05)
    near = lines[(lines["wavenumber"] > 1498) & (lines["wavenumber"] < 1503)]
    assert len(near) == 2
    d = x[:, None] - near["wavenumber"][None, :]
    expected = (np.where(abs(d) <= 1, near["intensity"] * 0.1 / np.pi / (d * d + 0.01), 0)).sum(axis=1)
    np.testing.assert_allclose(k, expected, rtol=1e-12)
