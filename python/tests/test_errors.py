"""Bad input raises qvcalc.InputError with the message the programs print."""
import pytest

import qvcalc
from conftest import edit_line, run


def remove(name):
    return lambda work: (work / name).unlink()


def band_header(text):
    def edit(work):
        lines = (work / "band.dat").read_text().splitlines(keepends=True)
        (work / "band.dat").write_text(text + "\n" + "".join(lines[1:]))
    return edit


def replace_in(name, old, new):
    def edit(work):
        path = work / name
        path.write_text(path.read_text().replace(old, new, 1))
    return edit


# Inputs that qvband refuses while reading; qvcalc.load refuses them with its message.
READ_ERRORS = [
    ("h2o-nu2", remove("ground.par")),
    ("h2o-nu2", remove("upper.par")),
    ("h2o-nu2", band_header("1 0 16 9 174.58 1.0 3.0 1300.0 2000.0 0.0")),
    ("h2o-nu2", band_header("40 0 16 9 174.58 1.0 3.0 1300.0 2000.0 0.0 296.0")),
    ("h2o-nu2", band_header("1 0 16 9 0 1.0 3.0 1300.0 2000.0 0.0 296.0")),
    ("h2o-triad", replace_in("upper.par", "\n", "\nnan\n")),
    ("h2o-nu2", lambda work: edit_line(work / "zrnconf.qv5", 11, "Watsonian")),
    ("h2o-nu2", lambda work: edit_line(work / "zrnconf.qv5", 4, "x" * 60)),
]


@pytest.mark.parametrize("name,edit", READ_ERRORS)
def test_load_refuses_what_qvband_refuses(example, name, edit):
    work = example(name)
    edit(work)
    done = run("qvband", work, "--quiet", "--j", "0:1")
    assert done.returncode == 1 and done.stderr.startswith("qvband: ")
    with pytest.raises(qvcalc.InputError) as error:
        qvcalc.load(work)
    assert "qvband: " + str(error.value) + "\n" == done.stderr


def test_missing_configuration_is_an_error_and_starts_no_program(example):
    work = example("h2o-nu2")
    (work / "zrnconf.qv5").unlink()
    with pytest.raises(qvcalc.InputError, match="^cannot read the configuration file 'zrnconf.qv5': No such file or directory$"):
        qvcalc.load(work)
    assert not (work / "zrnconf.qv5").exists()
    with pytest.raises(qvcalc.InputError, match="does not exist"):
        qvcalc.load(work / "nothing")


@pytest.mark.parametrize("name,call,program,args", [
    ("h2o-nu2", lambda s: s.levels(250), "qvcalc", [1, 250]),
    ("h2o-nu2", lambda s: s.levels(-1), "qvcalc", [1, -1]),
    ("h2o-triad", lambda s: s.levels(84), "qvcalc", [2, 84]),
    ("h2o-nu2", lambda s: s.lines(states=[2]), "qvband", ["--states", "2"]),
    ("h2o-nu2", lambda s: s.lines(j=(0, 250)), "qvband", ["--j", "0:250"]),
    ("h2o-triad", lambda s: s.lines(states=[1, 4], j=(0, 2)), "qvband", ["--states", "1,4", "--j", "0:2"]),
])
def test_calculations_refuse_what_the_programs_refuse(example, name, call, program, args):
    work = example(name)
    setup = qvcalc.load(work)
    done = run(program, work, "--quiet", *args) if program == "qvband" else run(program, work, *args)
    assert done.returncode == 1
    with pytest.raises(qvcalc.InputError) as error:
        call(setup)
    assert done.stderr.endswith(program + ": " + str(error.value) + "\n")


@pytest.mark.parametrize("kwargs,message", [
    (dict(j=(5, 2)), "j = \\(5, 2\\): expected \\(first, last\\) with 0 <= first <= last"),
    (dict(jobs=0), "jobs = 0: expected a number of threads from 1 to 1024"),
    (dict(states=[]), "states: no upper state given"),
    (dict(states=[0]), "upper state 0: states are counted from 1"),
])
def test_line_requests_are_checked(example, kwargs, message):
    with pytest.raises(qvcalc.InputError, match=message):
        qvcalc.load(example("h2o-nu2")).lines(**kwargs)
