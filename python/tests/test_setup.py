"""Setups: their arrays, new setups with other constants, and saving them."""
import numpy as np
import pytest

import qvcalc
from conftest import EXAMPLES, levels_dat, run


@pytest.mark.parametrize("name", ["h2o-nu2", "h2o-triad"])
def test_arrays_hold_the_files_values(example, name):
    work = example(name)
    setup = qvcalc.load(work)
    header = (work / "band.dat").read_text().split()
    nva, nvb = int(header[0]), int(header[1])
    assert (setup.nva, setup.nvb, setup.states) == (nva, nvb, nva + nvb)
    assert setup.temperature == float(header[10]) and setup.partition_sum == np.float32(header[4])
    values = lambda f: np.array((work / f).read_text().split(), dtype=float)
    np.testing.assert_array_equal(setup.upper, values("upper.par"))
    np.testing.assert_array_equal(setup.ground, values("ground.par"))
    moments = np.loadtxt(work / "band.dat", skiprows=1, ndmin=2)
    np.testing.assert_array_equal(setup.moments, moments.astype(np.float32))
    assert setup.model == {"h2o-nu2": "Watson", "h2o-triad": "Pade-Borel"}[name]
    assert setup.j_range == (0, 20) and setup.files["upper"] == "upper.par"


def test_arrays_are_copies(example):
    setup = qvcalc.load(example("h2o-nu2"))
    upper = setup.upper
    upper[0] += 100.0
    assert setup.upper[0] == upper[0] - 100.0
    shifted = setup.with_upper(upper)
    assert shifted.upper[0] == upper[0] and setup.upper[0] != upper[0]
    # The band origin moves every level by the same amount, to the printed digits.
    np.testing.assert_allclose(shifted.levels(4)["energy"] - setup.levels(4)["energy"], 100.0, atol=2e-4)


@pytest.mark.parametrize("name", ["h2o-nu2", "h2o-triad"])
def test_saved_setup_is_read_back_and_run_by_qvcalc(example, tmp_path, name):
    setup = qvcalc.load(example(name))
    upper = setup.upper
    upper[1 * setup.states] *= 1.001  # A of state 1
    changed = setup.with_upper(upper)
    (tmp_path / "saved").mkdir()
    changed.save(tmp_path / "saved")
    again = qvcalc.load(tmp_path / "saved")
    for field in ("upper", "ground", "moments"):
        np.testing.assert_array_equal(getattr(again, field), getattr(changed, field))
    assert run("qvcalc", tmp_path / "saved", 1, 9).returncode == 0
    assert (tmp_path / "saved" / "levels.dat").read_text() == levels_dat(changed.levels(9))
    assert levels_dat(changed.levels(9)) != levels_dat(setup.levels(9))


def listing(directory):
    """Every entry of a directory with its bytes (None for a directory)."""
    return {p.name: None if p.is_dir() else p.read_bytes() for p in directory.iterdir()}


def into_missing_chain(work, target):
    return target / "deeper"


def into_a_file(work, target):
    (target / "plain").write_text("x")
    return target / "plain"


def beside_an_existing_file(work, target):
    (target / "ground.par").write_text("1.0\n")
    return target


def beside_a_hard_link_to_its_own_file(work, target):
    (target / "upper.par").hardlink_to(work / "upper.par")
    return target


def beside_a_symlink_to_its_own_file(work, target):
    (target / "band.dat").symlink_to(work / "band.dat")
    return target


# (what is in the way, keywords of save, the message): nothing is written, not even the
# files that were not in the way.
SAVE_REFUSALS = [
    (lambda work, target: work, dict(overwrite=True), "never over its own files"),
    (into_missing_chain, {}, "/deeper' does not exist; make it first$"),
    (into_a_file, {}, "/plain' is not a directory$"),
    (beside_an_existing_file, {}, "/ground.par' exists; give overwrite=True to replace it$"),
    (beside_a_hard_link_to_its_own_file, dict(overwrite=True),
     "/upper.par' is the upper-state parameter file 'upper.par' of the setup, an input of the run"),
    (beside_a_symlink_to_its_own_file, dict(overwrite=True),
     "/band.dat' is the band file 'band.dat' of the setup, an input of the run"),
]


@pytest.mark.parametrize("prepare,kwargs,message", SAVE_REFUSALS)
def test_save_refuses_and_writes_nothing(example, tmp_path, prepare, kwargs, message):
    work = example("h2o-nu2")
    setup = qvcalc.load(work)
    target = tmp_path / "target"
    target.mkdir()
    destination = prepare(work, target)
    before, own = listing(target), listing(work)
    with pytest.raises(qvcalc.InputError, match=message):
        setup.with_upper(setup.upper * 2).save(destination, **kwargs)
    assert listing(target) == before and listing(work) == own


def test_save_with_overwrite_replaces_the_files_of_a_working_directory(example, tmp_path):
    setup = qvcalc.load(example("h2o-nu2"))
    target = tmp_path / "target"
    target.mkdir()
    (target / "notes.txt").write_text("kept")
    setup.save(target)
    changed = setup.with_upper(setup.upper * 1.01)
    with pytest.raises(qvcalc.InputError, match="exists; give overwrite=True"):
        changed.save(target)
    changed.save(target, overwrite=True)
    np.testing.assert_array_equal(qvcalc.load(target).upper, changed.upper)
    assert (target / "notes.txt").read_text() == "kept"
    assert sorted(p.name for p in target.iterdir()) == ["band.dat", "ground.par", "notes.txt",
                                                        "upper.par", "zrnconf.qv5"]


@pytest.mark.parametrize("values,message", [
    (np.zeros(15), "with_upper: expected 16 values in a one-dimensional array, got shape \\(15,\\)"),
    (np.zeros((4, 4)), "with_upper: expected 16 values in a one-dimensional array, got shape \\(4, 4\\)"),
    (np.r_[np.zeros(15), np.nan], "with_upper: value 16 is not a finite number"),
])
def test_with_upper_refuses_arrays_of_another_layout(example, values, message):
    setup = qvcalc.load(example("h2o-nu2"))
    with pytest.raises(qvcalc.InputError, match=message):
        setup.with_upper(values)


def test_the_examples_are_never_written(example):
    before = {p.name: p.read_bytes() for p in (EXAMPLES / "h2o-nu2").iterdir()}
    qvcalc.load(EXAMPLES / "h2o-nu2").levels(3)
    assert {p.name: p.read_bytes() for p in (EXAMPLES / "h2o-nu2").iterdir()} == before
