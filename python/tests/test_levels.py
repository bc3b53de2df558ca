"""Levels of the single-precision engine against qvcalc's levels.dat and closed forms."""
import math
import warnings

import numpy as np
import pytest

import qvcalc
from conftest import levels_dat, run


@pytest.mark.parametrize("name,j", [("h2o-nu2", 0), ("h2o-nu2", 1), ("h2o-nu2", 7), ("h2o-nu2", 20),
                                    ("h2o-nu2", 45), ("h2o-triad", 0), ("h2o-triad", 3),
                                    ("h2o-triad", 16), ("h2o-triad", 35)])
def test_levels_are_those_qvcalc_lists(example, name, j):
    work = example(name)
    setup = qvcalc.load(work)
    levels = setup.levels(j)
    assert run("qvcalc", work, 1, j).returncode == 0
    assert levels_dat(levels) == (work / "levels.dat").read_text()
    assert len(levels) == setup.states * (2 * j + 1)


def rigid_upper(setup, a, b, c, origin):
    """The upper constants of a one-state setup with a rigid rotor's A, B, C only."""
    x = np.zeros_like(setup.upper)
    x[:4] = origin, a, b, c
    return setup.with_upper(x)


def test_rigid_rotor_levels_of_j_1_and_2(example):
    # Closed forms of the rigid asymmetric rotor (Gordy and Cook, Microwave Molecular
    # Spectra, table 7.6), in the order tau = Ka - Kc ascending. The engine rounds its
    # matrix elements to single precision: agreement to a few parts in 10^7.
    a, b, c, e = 31.1282, 14.6814, 9.1329, 0.0
    setup = rigid_upper(qvcalc.load(example("h2o-nu2")), a, b, c, e)
    root = math.sqrt((b - c) ** 2 + (a - c) * (a - b))
    expected = {1: [b + c, a + c, a + b],
                2: [2 * (a + b + c) - 2 * root, a + b + 4 * c, a + 4 * b + c, 4 * a + b + c,
                    2 * (a + b + c) + 2 * root]}
    for j, energies in expected.items():
        levels = setup.levels(j)
        np.testing.assert_allclose(levels["energy"], energies, rtol=5e-7)
        assert list(levels["Ka"] - levels["Kc"]) == list(range(-j, j + 1))


def test_eigenvectors_are_normalised_and_diagonalise_a_rigid_rotor(example):
    setup = rigid_upper(qvcalc.load(example("h2o-nu2")), 31.1282, 14.6814, 9.1329, 0.0)
    levels, vectors = setup.levels(6, vectors=True)
    assert vectors.shape == (13, 4) and vectors.dtype == np.float32
    np.testing.assert_allclose(np.linalg.norm(vectors, axis=1), 1.0, atol=1e-6)
    # A prolate-like level of the highest Ka is almost pure K = 6 in its block.
    assert abs(vectors[-1]).max() > 0.99


@pytest.mark.parametrize("name,j", [("h2o-nu2", 0), ("h2o-nu2", 10), ("h2o-nu2", 30),
                                    ("h2o-triad", 4), ("h2o-triad", 20)])
def test_double_engine_agrees_with_single_to_its_rounding(example, name, j):
    setup = qvcalc.load(example(name))
    single, double = setup.levels(j), setup.levels(j, precision="double")
    np.testing.assert_array_equal(double[["state", "J", "Ka", "Kc"]], single[["state", "J", "Ka", "Kc"]])
    # The single engine rounds each matrix element to float (2^-24 relative).
    np.testing.assert_allclose(double["energy"], single["energy"], rtol=2e-7, atol=1e-3)


def test_double_engine_rigid_rotor_and_vectors(example):
    a, b, c = 31.1282, 14.6814, 9.1329
    setup = rigid_upper(qvcalc.load(example("h2o-nu2")), a, b, c, 0.0)
    root = math.sqrt((b - c) ** 2 + (a - c) * (a - b))
    levels = setup.levels(2, precision="double")
    np.testing.assert_allclose(levels["energy"], [2 * (a + b + c) - 2 * root, a + b + 4 * c, a + 4 * b + c,
                                                  4 * a + b + c, 2 * (a + b + c) + 2 * root], rtol=1e-12)
    levels, vectors = setup.levels(6, precision="double", vectors=True)
    assert vectors.shape == (13, 4) and vectors.dtype == np.float64
    np.testing.assert_allclose(np.linalg.norm(vectors, axis=1), 1.0, atol=1e-12)


def test_double_engine_goes_past_the_level_table(example):
    setup = qvcalc.load(example("h2o-nu2"))
    with pytest.raises(qvcalc.InputError, match="the level table holds 500"):
        setup.levels(250)
    levels = setup.levels(250, precision="double")
    assert len(levels) == 501 and np.all(np.isfinite(levels["energy"]))


def test_precision_must_be_known(example):
    setup = qvcalc.load(example("h2o-nu2"))
    with pytest.raises(qvcalc.InputError, match="'quad': expected 'single' or 'double'"):
        setup.levels(1, precision="quad")


# The reach of the single-precision engine: a symmetry block holds at most 50 basis
# functions of one state (J <= 99), the level table 500 levels nv(2J + 1); lines need
# the ground state at J'' = J' + 1, so J' <= 98.
@pytest.mark.parametrize("name,call,refusal", [
    ("h2o-nu2", lambda s: len(s.levels(99)) == 199, None),
    ("h2o-nu2", lambda s: s.levels(100), "J = 100 needs 51 basis functions of one state in a symmetry block"),
    ("h2o-triad", lambda s: len(s.levels(82)) == 3 * 165, None),
    ("h2o-triad", lambda s: s.levels(83), "J = 83 with 3 upper states needs 501 levels; the level table holds 500"),
    ("h2o-nu2", lambda s: isinstance(s.lines(j=(98, 98), allow_divergent=True), qvcalc.LineList), None),
    ("h2o-nu2", lambda s: s.lines(j=(99, 99), allow_divergent=True),
     "ground state, J = 100: J = 100 needs 51 basis functions"),
])
def test_single_precision_reaches_j_98_for_lines_and_99_for_levels(example, name, call, refusal):
    setup = qvcalc.load(example(name))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the nu2 series diverges long before
        if refusal is None:
            assert call(setup)
        else:
            with pytest.raises(qvcalc.InputError, match=refusal):
                call(setup)
