"""Fits against qvfit's own report, and known constants recovered."""
import json

import numpy as np
import pytest

import qvcalc
from conftest import run

GROUND = "0:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ"


def qvfit_json(work, *options):
    done = run("qvfit", work, "--quiet", "--json", "fit.json", *options)
    assert done.returncode == 0, done.stderr
    return json.loads((work / "fit.json").read_text())


def assert_same_fit(result, report):
    assert (result.converged, result.reason, result.iterations) == (report["converged"], report["reason"],
                                                                    report["iterations"])
    assert (result.rms, result.sdev, result.chi2) == (report["rms"], report["sdev"], report["chi2"])
    assert list(result.constants["constant"]) == [c["name"] for c in report["constants"]]
    np.testing.assert_array_equal(result.constants["value"], [c["value"] for c in report["constants"]])
    np.testing.assert_array_equal(result.constants["sigma"], [c["error"] for c in report["constants"]])
    calc = {(r["file"], r["line"]): r["calculated"] for r in report["residuals"]}
    assert {(r["file"], r["line"]): r["calculated"] for r in result.residuals} == calc
    for pair in report["correlations"]:
        a = list(result.constants["name"]).index(pair["a"])
        b = list(result.constants["name"]).index(pair["b"])
        assert result.correlation[a, b] == pair["r"]


@pytest.mark.parametrize("kwargs,options", [
    (dict(free=GROUND, jobs=1), ["--free", GROUND, "--jobs", "1"]),
    (dict(free=["0:A,B,C", "0:DK,DJK,DJ"], loss="huber", loss_scale=2.0, jobs=3),
     ["--free", "0:A,B,C", "--free", "0:DK,DJK,DJ", "--loss", "huber:2", "--jobs", "3"]),
    (dict(free="0:A,B,C,DK", sigma=0.01, follow=False), ["--free", "0:A,B,C,DK", "--unc", "0.01", "--no-follow"]),
])
def test_fit_is_the_fit_of_qvfit(example, kwargs, options):
    work = example("h2o-nu2")
    result = qvcalc.load(work).fit(work / "observed.lin", **kwargs)
    report = qvfit_json(work, "observed.lin", *options)
    for r in report["residuals"]:
        r["file"] = str(work / r["file"])
    assert_same_fit(result, report)
    assert result.data == 35 and np.all(result.residuals["used"])


def test_fitted_setup_holds_what_qvfit_writes(example, tmp_path):
    work = example("h2o-nu2")
    result = qvcalc.load(work).fit(free=GROUND)  # the file of configuration line 6
    qvfit_json(work, "--free", GROUND)
    written = np.array((work / "ground.par.fit").read_text().split(), dtype=float)
    np.testing.assert_array_equal(result.setup.ground, written)
    (tmp_path / "fitted").mkdir()
    result.setup.save(tmp_path / "fitted")
    np.testing.assert_array_equal(qvcalc.load(tmp_path / "fitted").ground, written)


def test_known_upper_constants_are_recovered_from_their_levels(example):
    # Term values of the shipped nu2 constants (double engine) as observations; a start
    # with E, A, B, C moved by 1e-3 of their values comes back to them.
    setup = qvcalc.load(example("h2o-nu2"))
    levels = np.concatenate([setup.levels(j, precision="double") for j in range(0, 7)])
    observed = np.zeros(len(levels), dtype=[("state", "i4"), ("J", "i4"), ("Ka", "i4"), ("Kc", "i4"),
                                            ("energy", "f8"), ("sigma", "f8")])
    for f in ("state", "J", "Ka", "Kc", "energy"):
        observed[f] = levels[f]
    observed["sigma"] = 0.001
    upper = setup.upper
    upper[:4] *= 1.001  # E, A, B, C of the one state
    result = setup.with_upper(upper).fit(observed, free="1:E,A,B,C")
    assert result.converged and result.rms < 1e-8
    np.testing.assert_allclose(result.constants["value"], setup.upper[:4], rtol=1e-10)
    np.testing.assert_allclose(result.setup.upper, setup.upper, rtol=1e-10)
    assert result.residuals["file"][0] == "observations" and result.residuals["line"][-1] == len(observed)


def test_array_and_file_observations_give_one_fit(example):
    work = example("h2o-nu2")
    setup = qvcalc.load(work)
    rows = [l.split() for l in (work / "observed.lin").read_text().splitlines() if l and l[0] != "#"]
    observed = np.array([tuple(map(int, r[:4])) + (float(r[4]),) for r in rows],
                        dtype=[("state", "i4"), ("J", "i4"), ("Ka", "i4"), ("Kc", "i4"), ("energy", "f8")])
    a = setup.fit(observed, free="0:A,B,C,DK", jobs=1)
    b = setup.fit(work / "observed.lin", free="0:A,B,C,DK", jobs=1)
    np.testing.assert_array_equal(a.constants["value"], b.constants["value"])
    np.testing.assert_array_equal(a.residuals["calculated"], b.residuals["calculated"])


def edit_observations(text):
    return lambda work: (work / "observed.lin").write_text((work / "observed.lin").read_text() + text)


@pytest.mark.parametrize("edit,options,kwargs", [
    (None, ["--free", "0:A,Q"], dict(free="0:A,Q")),
    (None, ["--free", "2:A"], dict(free="2:A")),
    (edit_observations("0 2 3 1 100.0\n"), ["--free", "0:A"], dict(free="0:A")),
    (edit_observations("0 2 1 1 100.0 -1\n"), ["--free", "0:A"], dict(free="0:A")),
    (edit_observations("0 2 1 1 1e\n"), ["--free", "0:A"], dict(free="0:A")),
])
def test_fit_refuses_what_qvfit_refuses(example, edit, options, kwargs):
    work = example("h2o-nu2")
    if edit:
        edit(work)
    done = run("qvfit", work, "--quiet", *options)
    assert done.returncode == 1
    with pytest.raises(qvcalc.InputError) as error:
        qvcalc.load(work).fit(**kwargs)
    # The file is named by its path here, by its name in qvfit's working directory; the
    # choice by the keyword free= here, by the option --free there.
    message = str(error.value).replace(str(work) + "/", "")
    if message.startswith("free '"):
        message = "--" + message
    assert done.stderr.endswith("qvfit: " + message + "\n")


@pytest.mark.parametrize("observed,message", [
    (np.zeros(3), "expected a structured array"),
    (np.zeros(2, dtype=[("state", "i4"), ("J", "i4"), ("Ka", "i4"), ("energy", "f8")]), "the field 'Kc' is missing"),
    (np.array([(0, 1, 0, 1, 23.79), (0, 1, 2, 1, 40.0)],
              dtype=[("state", "i4"), ("J", "i4"), ("Ka", "i4"), ("Kc", "i4"), ("energy", "f8")]),
     "observations row 2: no such level"),
    (np.array([(0, 1, 0, 1, 23.79)], dtype=[("state", "i4"), ("J", "i4"), ("Ka", "i4"), ("Kc", "i4"),
                                            ("energy", "f8")]),
     "1 data for 2 free constants"),
])
def test_array_observations_are_checked(example, observed, message):
    with pytest.raises(qvcalc.InputError, match=message):
        qvcalc.load(example("h2o-nu2")).fit(observed, free="0:A,B")


def test_fit_reports_each_iteration(example):
    calls = []
    result = qvcalc.load(example("h2o-nu2")).fit(free=GROUND, jobs=2, progress=lambda *a: calls.append(a))
    assert len(calls) >= result.iterations and [c[0] for c in calls] == sorted(c[0] for c in calls)
    assert calls[-1][2] == pytest.approx(result.rms)


def test_blends_intensities_and_uncertainties_as_qvfit(example, tmp_path):
    # Lines of the shipped constants with their intensities (double engine), one blend of
    # two of them, and the moments spoiled: the module's fit is qvfit's, the moments come
    # back into the band file's layout, and the uncertainty of a level predicted from the
    # covariance (the prediction gradients of qvband) is that of the fit's own calculated value.
    work = example("h2o-nu2")
    setup = qvcalc.load(work)
    lines = setup.lines(j=(0, 5), precision="double")
    lines = lines[lines["intensity"] > 1e-3]
    text = ""
    for l in lines:
        label = "1 %d %d %d %d %d %d" % (l["J_up"], l["Ka_up"], l["Kc_up"], l["J_low"], l["Ka_low"], l["Kc_low"])
        text += "%s %.6f\n%s intensity %.6g 3%%\n" % (label, l["wavenumber"], label, l["intensity"])
    a, b = lines[0], lines[1]
    mean = (a["intensity"] * a["wavenumber"] + b["intensity"] * b["wavenumber"]) / (a["intensity"] + b["intensity"])
    text += "1 %d %d %d %d %d %d + 1 %d %d %d %d %d %d %.6f\n" % (
        a["J_up"], a["Ka_up"], a["Kc_up"], a["J_low"], a["Ka_low"], a["Kc_low"],
        b["J_up"], b["Ka_up"], b["Kc_up"], b["J_low"], b["Ka_low"], b["Kc_low"], mean)
    text += "1 %d %d %d %.6f\n" % (a["J_up"], a["Ka_up"], a["Kc_up"], a["E_up"])
    (work / "mixed.lin").write_text(text)
    band = (work / "band.dat").read_text()
    (work / "band.dat").write_text(band.replace("0.1245", "0.13"))
    free = ["1:E,A,B,C", "1:p0"]
    result = qvcalc.load(work).fit(work / "mixed.lin", free=free, jobs=1)
    report = qvfit_json(work, "mixed.lin", "--free", free[0], "--free", free[1], "--jobs", "1")
    for r in report["residuals"]:
        r["file"] = str(work / r["file"])
    assert_same_fit(result, report)
    assert result.converged and result.intensities == len(lines)
    assert set(result.residuals["kind"]) == {"line", "intensity", "blend", "level"}
    assert abs(result.constants["value"][-1] - 0.1245) < 1e-5
    np.testing.assert_array_equal(result.covariance, report["covariance"])
    assert result.covariance_text == (work / "upper.par.fit.cov").read_text()
    assert (work / "band.dat.fit").read_text() == band.replace("0.1245", repr(float(result.constants["value"][-1])))
    result.save_covariance(tmp_path / "fit.cov")
    assert (tmp_path / "fit.cov").read_text() == result.covariance_text
    (tmp_path / "fitted").mkdir()
    result.setup.save(tmp_path / "fitted")
    assert (tmp_path / "fitted" / "band.dat").read_text() == (work / "band.dat.fit").read_text()
    # The predicted sigma of the observed level is the fit's sigma_calc of it.
    level = result.residuals[result.residuals["kind"] == "level"][0]
    predicted = result.predicted_levels(int(level["J"]))
    row = predicted[(predicted["state"] == 1) & (predicted["Ka"] == level["Ka"]) & (predicted["Kc"] == level["Kc"])]
    assert row["sigma"][0] == pytest.approx(level["sigma_calc"], rel=1e-10)
    assert row["energy"][0] == pytest.approx(level["calculated"], abs=1e-9)
    assert np.all(predicted[predicted["state"] == 0]["sigma"] == 0)  # no ground constant free


def test_hitran_records_give_intensities_as_qvfit(example):
    # The example's own lines as HITRAN records (S at 296 K, three digits), the moment p0
    # spoiled: with intensities=True the module reads them as qvfit --intensities does, and
    # p0 comes back to the records' digits.
    work = example("h2o-nu2")
    qvcalc.load(work).lines(j=(0, 6), precision="double").to_hitran(work / "lines.par")
    (work / "band.dat").write_text((work / "band.dat").read_text().replace("0.1245", "0.13"))
    result = qvcalc.load(work).fit(work / "lines.par", free="1:p0", intensities=True, jobs=1)
    report = qvfit_json(work, "lines.par", "--free", "1:p0", "--intensities", "--jobs", "1")
    for r in report["residuals"]:
        r["file"] = str(work / r["file"])
    assert_same_fit(result, report)
    assert result.intensities == report["intensities"] > 50
    assert result.constants["value"][0] == pytest.approx(0.1245, rel=1e-3)
    with pytest.raises(qvcalc.InputError, match="takes the intensities of HITRAN records"):
        qvcalc.load(work).fit(work / "observed.lin", free="1:p0", intensities=True)
    with pytest.raises(qvcalc.InputError, match="records 'all': expected 'lines', 'lower-levels', 'both' or 'intensities'"):
        qvcalc.load(work).fit(work / "lines.par", free="1:p0", records="all")


def test_predicted_lines_carry_the_uncertainties_of_qvband(example):
    # The ground state fitted to the example's levels: the lines predicted by the module
    # carry the sigma column of qvband --covariance on the fitted files.
    work = example("h2o-nu2")
    result = qvcalc.load(work).fit(free=GROUND, jobs=1)
    lines = result.predicted_lines((0, 4))
    (work / "fitted").mkdir()
    result.setup.save(work / "fitted")
    result.save_covariance(work / "fitted" / "fit.cov")
    done = run("qvband", work / "fitted", "--quiet", "--precision", "double", "--j", "0:4", "--covariance",
               "fit.cov", "--csv", "band.csv")
    assert done.returncode == 0, done.stderr
    rows = [r.split(",") for r in (work / "fitted" / "band.csv").read_text().splitlines()
            if r and r[0].isdigit()]
    assert len(rows) == len(lines) > 50
    # qvband prints three significant digits.
    np.testing.assert_allclose(lines["sigma"], [float(r[-1]) for r in rows], rtol=5e-3)
    assert np.count_nonzero(lines["sigma"]) > 50  # lines from 0 0 0, whose level is 0, have none
