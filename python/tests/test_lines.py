"""Line lists against qvband's own files, byte for byte."""
import os
import stat

import warnings

import numpy as np
import pytest

import qvcalc
from conftest import run

# (example, keyword arguments of Setup.lines, the same request as qvband options)
CASES = [
    ("h2o-nu2", dict(j=(0, 20), jobs=1), ["--j", "0:20", "--jobs", "1"]),
    ("h2o-nu2", dict(j=(3, 12), min_intensity=1e-6, jobs=4), ["--j", "3:12", "--min-intensity", "1e-6"]),
    ("h2o-triad", dict(), []),
    ("h2o-triad", dict(states=[3, 1], j=(0, 15), jobs=3), ["--states", "1,3", "--j", "0:15"]),
    ("h2o-nu2", dict(j=(0, 20), precision="double"), ["--j", "0:20", "--precision", "double"]),
    ("h2o-triad", dict(j=(5, 12), precision="double", jobs=2), ["--j", "5:12", "--precision", "double"]),
]


@pytest.mark.parametrize("name,kwargs,options", CASES)
def test_lines_are_those_of_qvband(example, tmp_path, name, kwargs, options):
    work = example(name)
    lines = qvcalc.load(work).lines(**kwargs)
    done = run("qvband", work, "--quiet", "--csv", "band.csv", "--hitran", "band.par",
               "--hitran-id", "1,2", *options)
    assert done.returncode == 0, done.stderr
    lines.to_csv(tmp_path / "lines.csv")
    lines.to_hitran(tmp_path / "lines.par", molecule=1, isotopologue=2)
    assert (tmp_path / "lines.csv").read_bytes() == (work / "band.csv").read_bytes()
    assert (tmp_path / "lines.par").read_bytes() == (work / "band.par").read_bytes()
    assert len(lines) > 100


def test_columns_carry_the_levels_and_the_rules(example):
    lines = qvcalc.load(example("h2o-nu2")).lines(j=(0, 10))
    assert isinstance(lines, qvcalc.LineList) and lines.temperature == 296.0
    assert np.all(np.diff(lines["wavenumber"]) >= 0)
    # Levels of J'' = J' - 1, J', J' + 1; the b-type selection rule of the nu2 band:
    # Ka changes by an odd number, Kc by an odd number.
    assert set(lines["J_up"] - lines["J_low"]) <= {-1, 0, 1}
    assert np.all((lines["Ka_up"] - lines["Ka_low"]) % 2 == 1)
    assert np.all((lines["Kc_up"] - lines["Kc_low"]) % 2 == 1)
    assert np.all(lines["intensity"] >= np.float32(1e-3))
    # The lower-level weight is gt (1) for even |tau''| and gt1 (3) for odd.
    odd = abs(lines["Ka_low"] - lines["Kc_low"]) % 2 == 1
    assert np.all(lines["weight"] == np.where(odd, 3.0, 1.0))
    # A selection of rows is a line list again; a field is a plain array.
    strong = lines[lines["intensity"] > 0.1]
    assert isinstance(strong, qvcalc.LineList) and strong.temperature == 296.0
    assert type(lines["E_up"]) is np.ndarray


def test_rigid_ground_state_gives_its_closed_form_lower_levels(example):
    setup = qvcalc.load(example("h2o-nu2"))
    a, b, c = 27.8794957, 14.5220084, 9.2777691
    x = np.zeros_like(setup.ground)
    x[1:4] = a, b, c
    lines = setup.with_ground(x).lines(j=(0, 2), min_intensity=0.0)
    lower = {(r["Ka_low"], r["Kc_low"]): r["E_low"] for r in lines[lines["J_low"] == 1]}
    # J = 1 of the rigid rotor: 1_01 = B + C, 1_11 = A + C, 1_10 = A + B.
    expected = {(0, 1): b + c, (1, 1): a + c, (1, 0): a + b}
    assert lower.keys() == expected.keys()
    for k, e in expected.items():
        assert lower[k] == pytest.approx(e, rel=5e-7)


def test_hitran_intensities_are_at_296_k_whatever_the_band_files_temperature(example, tmp_path):
    work = example("h2o-nu2")
    lines = qvcalc.load(work).lines(j=(0, 3), min_intensity=0.0)
    lines.to_hitran(tmp_path / "at296.par")
    band = (work / "band.dat").read_text().replace(" 296.0\n", " 250.0\n", 1)
    (work / "band.dat").write_text(band)
    lines = qvcalc.load(work).lines(j=(0, 3), min_intensity=0.0)
    assert lines.temperature == 250.0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        lines.to_hitran(tmp_path / "x.par")
    done = run("qvband", work, "--quiet", "--j", "0:3", "--min-intensity", "0", "--hitran", "band.par")
    assert done.returncode == 0 and done.stderr == ""
    assert (tmp_path / "x.par").read_bytes() == (work / "band.par").read_bytes()
    assert (tmp_path / "x.par").read_bytes() == (tmp_path / "at296.par").read_bytes()


def test_divergent_levels_are_refused_or_left_out_as_by_qvband(example, tmp_path):
    # The Watson series of the nu2 constants diverges from J = 40 on (a level below the
    # rotational floor of its state).
    work = example("h2o-nu2")
    setup = qvcalc.load(work)
    refused = run("qvband", work, "--quiet", "--j", "10:60")
    assert refused.returncode == 1
    with pytest.raises(qvcalc.InputError) as error:
        setup.lines(j=(10, 60))
    message = str(error.value)
    assert message.startswith("the levels diverge: upper state 1, J = 40")
    assert refused.stderr.startswith("qvband: " + message.split("; narrow")[0] + "; narrow --j")
    kept = run("qvband", work, "--quiet", "--j", "10:60", "--allow-divergent")
    with pytest.warns(UserWarning, match="divergent levels and .* divergent lines left out"):
        lines = setup.lines(j=(10, 60), allow_divergent=True)
    lines.to_csv(tmp_path / "kept.csv")
    assert (tmp_path / "kept.csv").read_bytes() == (work / "band.csv").read_bytes()
    assert kept.returncode == 0 and 0 < len(lines)


@pytest.mark.parametrize("name", ["upper.par", "zrnconf.qv5"])
def test_line_files_never_overwrite_an_input(example, name):
    work = example("h2o-nu2")
    before = (work / name).read_bytes()
    lines = qvcalc.load(work).lines(j=(0, 2))
    with pytest.raises(qvcalc.InputError, match="of the setup, an input of the run; choose another name"):
        lines[lines["J_up"] == 1].to_csv(work / name)
    with pytest.raises(qvcalc.InputError, match="of the setup, an input of the run"):
        lines.to_hitran(work / name)
    assert (work / name).read_bytes() == before


def test_double_precision_lines_agree_with_single_to_its_rounding(example):
    setup = qvcalc.load(example("h2o-triad"))
    single = setup.lines(j=(0, 12), min_intensity=1e-3)
    double = setup.lines(j=(0, 12), min_intensity=1e-3, precision="double")
    key = lambda l: np.sort(l[["state", "J_up", "Ka_up", "Kc_up", "J_low", "Ka_low", "Kc_low"]])
    assert len(single) > 100 and np.array_equal(key(single), key(double))
    order = lambda l: np.argsort(l, order=["state", "J_up", "Ka_up", "Kc_up", "J_low", "Ka_low", "Kc_low"])
    s, d = single[order(single)], double[order(double)]
    np.testing.assert_allclose(d["wavenumber"], s["wavenumber"], rtol=0, atol=2e-3)
    # Transition moments that cancel in their sums lose digits in float: a few parts in
    # 10^4 of the strongest line at most.
    np.testing.assert_allclose(d["intensity"], s["intensity"], rtol=1e-4, atol=2e-4 * s["intensity"].max())


def test_progress_is_reported_for_every_j_and_its_errors_raised(example):
    setup = qvcalc.load(example("h2o-triad"))
    calls = []
    lines = setup.lines(j=(3, 12), jobs=4, progress=lambda done, total: calls.append((done, total)))
    assert calls == [(k, 10) for k in range(1, 11)]
    assert np.array_equal(np.asarray(lines), np.asarray(setup.lines(j=(3, 12), jobs=1)))

    def fails(done, total):
        raise RuntimeError("stop at %d" % done)

    with pytest.raises(RuntimeError, match="stop at 1"):
        setup.lines(j=(0, 5), progress=fails)


def symlink_to_a_file(tmp_path):
    (tmp_path / "real.csv").write_text("old")
    (tmp_path / "out.csv").symlink_to(tmp_path / "real.csv")
    return tmp_path / "out.csv", tmp_path / "real.csv"


def scratch_null_device(tmp_path):
    # A character device like /dev/null (1, 3), made for the test: the system's is never used.
    try:
        os.mknod(tmp_path / "null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("making a device node needs root")
    return tmp_path / "null", None


@pytest.mark.parametrize("make", [symlink_to_a_file, scratch_null_device])
def test_line_files_follow_links_and_write_devices_in_place(example, tmp_path, make):
    lines = qvcalc.load(example("h2o-nu2")).lines(j=(0, 2))
    path, target = make(tmp_path)
    kind = os.lstat(path).st_mode
    lines.to_csv(path)
    assert stat.S_IFMT(os.lstat(path).st_mode) == stat.S_IFMT(kind)  # still a link, still a device
    lines.to_csv(tmp_path / "plain.csv")
    if target is not None:
        assert target.read_bytes() == (tmp_path / "plain.csv").read_bytes()
