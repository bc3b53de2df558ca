"""HITRAN records read into a structured array, held against the record's published columns."""
import collections
import os
import pathlib

import numpy as np
import pytest

import qvcalc

SHARED = pathlib.Path(os.environ.get("QV_SHARED_DATA_DIR", "/nonexistent")) / "hitran-h2o-3400-3750.par"
needs_shared = pytest.mark.skipif(not SHARED.is_file(), reason="the shared HITRAN records are not there")

# The first record of the shared file (HITRAN2016, H2(16)O), the (020) <- (000) line
# 10 1 9 <- 9 2 8 at 3400.006750 cm-1.
RECORD = (" 11 3400.006750 1.091E-23 1.512E-01.03690.271 1080.38530.31-.008509          0 2 0"
          "          0 0 0 10  1  9        9  2  8      588821305910162545    21.0   19.0")


def columns(line, first, last):
    """The text of the record's columns first..last, counted from 1 as the tables are."""
    return line[first - 1:last]


def code(text):
    return int(text) if text.strip() else -1


@needs_shared
def test_every_field_of_every_shared_record_is_read_from_its_columns():
    lines = SHARED.read_text().splitlines()
    records = qvcalc.read_hitran(SHARED)
    assert len(records) == len(lines) == 4339
    numbers = {"molecule": (1, 2), "isotopologue": (3, 3), "wavenumber": (4, 15), "intensity": (16, 25),
               "einstein_a": (26, 35), "gamma_air": (36, 40), "gamma_self": (41, 45), "E_low": (46, 55),
               "n_air": (56, 59), "delta_air": (60, 67), "g_up": (147, 153), "g_low": (154, 160)}
    for name, (first, last) in numbers.items():
        np.testing.assert_array_equal(records[name], [float(columns(l, first, last)) for l in lines], err_msg=name)
    texts = {"global_up": (68, 82), "global_low": (83, 97), "local_up": (98, 112), "local_low": (113, 127),
             "line_mixing": (146, 146)}
    for name, (first, last) in texts.items():
        assert list(records[name]) == [columns(l, first, last) for l in lines], name
    np.testing.assert_array_equal(records["ierr"], [[code(c) for c in columns(l, 128, 133)] for l in lines])
    np.testing.assert_array_equal(records["iref"], [[code(columns(l, 134 + 2 * k, 135 + 2 * k)) for k in range(6)]
                                                    for l in lines])


@needs_shared
def test_the_shared_records_hold_the_bands_of_their_description():
    # The band counts of the data's README, from the global quanta (H2O class: 9 blanks,
    # then v1 v2 v3 as I2).
    records = qvcalc.read_hitran(SHARED)
    quanta = lambda v1, v2, v3: " " * 9 + "%2d%2d%2d" % (v1, v2, v3)
    bands = collections.Counter(zip(records["global_up"], records["global_low"]))
    assert bands[quanta(0, 0, 1), quanta(0, 0, 0)] == 752
    assert bands[quanta(1, 0, 0), quanta(0, 0, 0)] == 688
    assert bands[quanta(0, 2, 0), quanta(0, 0, 0)] == 530
    assert bands[quanta(0, 1, 1), quanta(0, 1, 0)] == 474
    assert np.all(np.diff(records["wavenumber"]) >= 0)
    assert 3400 <= records["wavenumber"].min() and records["wavenumber"].max() <= 3750


def test_one_record_by_hand(tmp_path):
    (tmp_path / "one.par").write_text(RECORD + "\r\n")
    r = qvcalc.read_hitran(tmp_path / "one.par")
    assert r.shape == (1,) and r.dtype.names[:3] == ("molecule", "isotopologue", "wavenumber")
    assert (r["wavenumber"][0], r["intensity"][0], r["E_low"][0]) == (3400.006750, 1.091e-23, 1080.3853)
    assert (r["gamma_air"][0], r["gamma_self"][0], r["delta_air"][0]) == (0.0369, 0.271, -0.008509)
    assert r["local_up"][0] == " 10  1  9      " and r["ierr"][0].tolist() == [5, 8, 8, 8, 2, 1]
    assert r["iref"][0].tolist() == [30, 59, 10, 16, 25, 45] and r["line_mixing"][0] == " "


@pytest.mark.parametrize("text,message", [
    (RECORD + "\n" + RECORD[:159] + "\n", "bad.par:2: the record has 159 characters; a HITRAN record has 160$"),
    (RECORD[:3] + " 3400.00x750" + RECORD[15:] + "\n", "bad.par:1: columns 4-15 .*'3400.00x750' is not a number"),
    (None, "cannot read '.*/bad.par': No such file or directory$"),
])
def test_a_bad_record_is_refused_with_its_file_and_line(tmp_path, text, message):
    if text is not None:
        (tmp_path / "bad.par").write_text(text)
    with pytest.raises(qvcalc.InputError, match=message):
        qvcalc.read_hitran(tmp_path / "bad.par")
