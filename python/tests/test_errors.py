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


# Arguments of the wrong type: InputError naming the argument, never pybind11's
# TypeError with its signature dump.
WRONG_TYPES = [
    (lambda s: s.levels("5"), "levels: J = '5' is a str; expected an integer"),
    (lambda s: s.levels(2.0), "levels: J = 2.0 is a float; expected an integer"),
    (lambda s: s.levels(2 ** 40), "levels: J = 1099511627776: expected an integer from -2147483648 to 2147483647"),
    (lambda s: s.levels(1, vectors="yes"), "levels: vectors = 'yes' is a str; expected True or False"),
    (lambda s: s.levels(), "levels: the argument J is missing"),
    (lambda s: s.levels(1, "single", False, 4), "levels: takes at most 3 arguments (J, precision, vectors), 4 given"),
    (lambda s: s.lines(j=5), "lines: j = 5 is an int; expected a pair of integers or None"),
    (lambda s: s.lines(states="12"), "lines: states = '12' is a str; expected a list of integers or None"),
    (lambda s: s.lines(jj=(0, 1)), "lines: no argument 'jj'; its arguments are states, j, min_intensity, "
                                   "precision, jobs, allow_divergent, progress"),
    (lambda s: s.with_upper("x"), "with_upper: upper = 'x' is a str; expected an array of numbers"),
    (lambda s: s.save(3), "save: workdir = 3 is an int; expected a path (str or os.PathLike)"),
    (lambda s: s.spectrum(pressure="1"), "spectrum: pressure = '1' is a str; expected a number or None"),
    (lambda s: s.fit(free=3), "fit: free = 3 is an int; expected a list of strings"),
    (lambda s: s.fit(free="0:A", sigma="x"), "fit: sigma = 'x' is a str; expected a number"),
    (lambda s: qvcalc.load(5), "load: workdir = 5 is an int; expected a path (str or os.PathLike)"),
    (lambda s: qvcalc.read_hitran(None), "read_hitran: path = None is a NoneType; expected a path (str or os.PathLike)"),
    (lambda s: s.lines(j=(0, 1)).to_csv(1.5), "to_csv: path = 1.5 is a float; expected a path (str or os.PathLike)"),
    (lambda s: s.lines(j=(0, 1)).to_hitran("x.par", molecule="1"),
     "to_hitran: molecule = '1' is a str; expected an integer"),
    # Arguments that the compiled functions take as any object, checked there.
    (lambda s: s.lines(j=(0, 1), progress=5), "lines: progress = 5 is an int; expected a callable or None"),
    (lambda s: s.fit(free="0:A", observations=[5]),
     "fit: observations = [5] is a list; expected a path, a list of paths or a structured array"),
    (lambda s: s.spectrum(lines=5),
     "spectrum: lines = 5 is an int; expected a LineList or a structured array with the fields wavenumber and intensity"),
    (lambda s: s.spectrum(wing=[1]), "spectrum: wing = [1] is a list; expected a number or a text NUMBERhw"),
]


@pytest.mark.parametrize("call,message", WRONG_TYPES)
def test_arguments_of_the_wrong_type_are_named_plainly(example, call, message):
    setup = qvcalc.load(example("h2o-nu2"))
    with pytest.raises(qvcalc.InputError) as error:
        call(setup)
    assert str(error.value) == message


def test_a_callbacks_own_type_error_passes_through(example):
    setup = qvcalc.load(example("h2o-nu2"))
    with pytest.raises(TypeError, match="positional argument"):
        setup.lines(j=(0, 1), progress=lambda: None)

