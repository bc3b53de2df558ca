"""Scratch working directories and runs of the built programs, for the module's tests.

The programs, the examples and the built module are named by the environment that
CTest sets: QV_QVCALC_EXE, QV_QVBAND_EXE, QV_QVFIT_EXE,
QV_QVSPEC_EXE, QV_QVPEAKS_EXE, QV_EXAMPLES_DIR and PYTHONPATH.
"""
import os
import pathlib
import shutil
import subprocess

import pytest

EXAMPLES = pathlib.Path(os.environ["QV_EXAMPLES_DIR"])
PROGRAMS = {"qvcalc": os.environ["QV_QVCALC_EXE"], "qvband": os.environ["QV_QVBAND_EXE"],
            "qvfit": os.environ["QV_QVFIT_EXE"], "qvspec": os.environ["QV_QVSPEC_EXE"],
            "qvpeaks": os.environ["QV_QVPEAKS_EXE"]}


@pytest.fixture
def example(tmp_path):
    """example(name) -> a writable scratch copy of examples/<name>; the example itself
    is never written to."""
    count = [0]

    def make(name):
        count[0] += 1
        work = tmp_path / ("%s-%d" % (name, count[0]))
        shutil.copytree(EXAMPLES / name, work)
        for f in work.iterdir():
            f.chmod(0o644)
        return work

    return make


def run(program, workdir, *args):
    """Runs a built program in workdir without a terminal; returns the finished process.

    OpenBLAS runs on one thread, as in the module: its last bits depend on the number
    of threads it shares a LAPACK call among."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    return subprocess.run([PROGRAMS[program], *map(str, args)], cwd=workdir, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=env)


def levels_dat(levels):
    """The text of qvcalc's levels.dat for an array of levels of one J."""
    out = []
    for v in sorted(set(levels["state"])):
        out.append("v=%2d\n" % v)
        for r in levels[levels["state"] == v]:
            out.append("%2d%3d%3d   %12.5f\n" % (r["J"], r["Ka"], r["Kc"], r["energy"]))
    return "".join(out)


def edit_line(path, number, text):
    """Replaces line `number` (from 1) of a text file."""
    lines = path.read_text().splitlines(keepends=True)
    lines[number - 1] = text + "\n"
    path.write_text("".join(lines))
