"""Rotation-vibration levels and line lists of asymmetric-top molecules, as numpy arrays.

The calculations of the programs qvcalc and qvband, with the same numbers:

    import qvcalc
    setup = qvcalc.load("examples/h2o-nu2")   # a working directory
    levels = setup.levels(5)                  # the levels of qvcalc's levels.dat
    lines = setup.lines(j=(0, 20))            # the line list of qvband
    lines.to_hitran("nu2.par")

Bad input raises qvcalc.InputError with the message the programs print.
"""
import os
import warnings

import numpy as np

from ._core import InputError, Setup, load

__all__ = ["FitResult", "InputError", "LineList", "Setup", "load"]


class LineList(np.ndarray):
    """A line list: a structured numpy array with the columns of qvband's CSV.

    Fields: state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber (cm-1),
    intensity (cm-2 atm-1 at `temperature`), E_low, E_up (cm-1), moment2 (D^2) and
    weight (statistical weight of the lower level). Rows selected from a LineList
    (a mask, a slice) are a LineList again; a single field is a plain array.
    """

    def __new__(cls, records, temperature, inputs=(), setup=None):
        obj = np.asarray(records).view(cls)
        obj.temperature = float(temperature)
        obj.inputs = tuple(inputs)
        obj.setup = setup
        return obj

    def __array_finalize__(self, obj):
        self.temperature = getattr(obj, "temperature", None)
        self.inputs = getattr(obj, "inputs", ())
        self.setup = getattr(obj, "setup", None)

    def _check_output(self, path):
        # An output never overwrites an input of the setup the lines were computed from.
        for what, name in self.inputs:
            if os.path.exists(path) and os.path.exists(name) and os.path.samefile(path, name):
                raise InputError("'%s' is %s, an input of the setup; choose another name" % (path, what))

    def __getitem__(self, key):
        item = super().__getitem__(key)
        if isinstance(key, str) or (isinstance(key, list) and key and isinstance(key[0], str)):
            return np.asarray(item)
        return item

    def to_csv(self, path):
        """Writes the lines as qvband's CSV file (--csv), byte for byte.

        The states are named by the state file of the setup the lines came from. The
        file is written beside its place and renamed once whole; a file of the setup
        the lines came from is refused.
        """
        self._check_output(path)
        _core._write_file(str(path), _core._csv_text(np.ascontiguousarray(self), self.setup))

    def to_hitran(self, path, molecule=None, isotopologue=None):
        """Writes the lines as qvband's 160-character HITRAN records (--hitran).

        S at 296 K with the partition function of the setup's levels; the quanta,
        numbers, abundance and line shapes of the setup's state file, the molecule and
        isotopologue numbers given here overriding the file's.
        """
        self._check_output(path)
        if self.setup is None:
            raise InputError("HITRAN records need the setup the lines were computed from")
        if molecule is not None and not 1 <= molecule <= 99:
            raise InputError("molecule %r: expected a molecule number 1 to 99" % (molecule,))
        if isotopologue is not None and not 1 <= isotopologue <= 36:
            raise InputError("isotopologue %r: expected an isotopologue number 1 to 36" % (isotopologue,))
        _core._write_file(str(path), _core._hitran_text(
            np.ascontiguousarray(self), self.setup,
            None if molecule is None else int(molecule),
            None if isotopologue is None else int(isotopologue)))


from . import _core  # noqa: E402  (the helpers of LineList)


def _lines_of_setup(lines_method):
    # Setup.lines, its LineList knowing the setup: the state file that names the states
    # of its files, and the levels of its HITRAN records.
    def lines(self, *args, **kwargs):
        result = lines_method(self, *args, **kwargs)
        result.setup = self
        return result

    lines.__doc__ = lines_method.__doc__
    return lines


Setup.lines = _lines_of_setup(Setup.lines)


class FitResult:
    """The outcome of Setup.fit(), as qvfit reports it.

    setup: the fitted Setup (the start setup with the fitted values of the free
    constants); constants: structured array (name, state, lower, constant, start,
    value, sigma), sigma the standard error scaled by the weighted standard deviation;
    correlation: the correlation matrix of the free constants, in their order;
    residuals: structured array, one row per observation in the order given (kind
    "level" or "line", state, J, Ka, Kc, J_low, Ka_low, Kc_low (-1 for a level),
    observed, calculated, residual = observed - calculated, sigma (cm-1), used,
    followed: the level was found by its eigenvector in another row than its label
    names, file, line); rms (cm-1, unweighted), sdev (weighted standard deviation),
    chi2, data, iterations, converged, reason (the solver's words),
    ill_determined (near-singular directions, in words), warnings (duplicates).
    """

    def __init__(self, fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return "<qvcalc.FitResult: %s after %d iterations, %d constants, %d data, rms %.6g cm-1>" % (
            "converged" if self.converged else "NOT converged", self.iterations, len(self.constants),
            self.data, self.rms)


def _fit(self, observations=None, free=(), sigma=0.001, loss=None, loss_scale=1.0, max_iterations=50,
         follow=True, jobs=None, progress=None):
    """Fits constants of the setup to observed term values and lines, as qvfit does.

    observations: an observation file of qvfit (path), a list of them, or a structured
    array (fields state, J, Ka, Kc, energy for term values, or state, J_up, Ka_up, Kc_up,
    J_low, Ka_low, Kc_low, wavenumber for lines; an optional field sigma); None: the
    file of configuration line 6 in the setup's directory. free: one choice of qvfit's
    --free ("0:A,B,C", "1-3:DK", "2/1:b0,b3"; state 0 is the ground state) or a list of
    them. sigma: uncertainty of the data that give none, cm-1. loss: None, "huber" or
    "cauchy" with loss_scale in units of sigma. follow=False matches the levels by their
    labels only. jobs: threads, default the number of cores. progress: a callable,
    called with (iteration, chi-square, rms in cm-1, damping) after each iteration.

    Returns a FitResult; a fit that does not converge in max_iterations is returned too
    (converged False, with a warning). Raises InputError with qvfit's message on bad
    input. Nothing is written: result.setup.save(dir) writes the fitted constants.
    """
    if isinstance(free, str):
        free = [free]
    result = FitResult(self._fit(observations, list(free), sigma, loss, loss_scale, max_iterations,
                                 follow, jobs, progress))
    for w in result.warnings:
        warnings.warn(w, stacklevel=2)
    if not result.converged:
        warnings.warn("the fit did not converge: %s" % result.reason, stacklevel=2)
    return result


Setup.fit = _fit
