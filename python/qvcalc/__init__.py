"""Rotation-vibration levels and line lists of asymmetric-top molecules, as numpy arrays.

The calculations of the programs qvcalc and qvband, with the same numbers:

    import qvcalc
    setup = qvcalc.load("examples/h2o-nu2")   # a working directory
    levels = setup.levels(5)                  # the levels of qvcalc's levels.dat
    lines = setup.lines(j=(0, 20))            # the line list of qvband
    lines.to_hitran("nu2.par")
    records = qvcalc.read_hitran("h2o.par")   # HITRAN records as a structured array
    peaks = qvcalc.find_peaks(nu, transmittance)  # the peak list of qvpeaks

Bad input raises qvcalc.InputError with the message the programs print.
"""
import os
import warnings

# OpenBLAS, the LAPACK of the double-precision engine (and numpy's BLAS), starts a pool
# of threads as it loads unless told otherwise; idle, they spin. The module runs it on
# one thread (its parallelism is `jobs`), decided before the compiled part loads it and
# then given back to the user's environment, so that programs started later are not
# affected. When OpenBLAS is loaded already (numpy imported first), the compiled part
# sets it to one thread as it loads.
_BLAS_THREADS = "OPENBLAS_NUM_THREADS"
_blas_threads_set_here = _BLAS_THREADS not in os.environ
if _blas_threads_set_here:
    os.environ[_BLAS_THREADS] = "1"
try:
    from . import _core
finally:
    if _blas_threads_set_here:
        del os.environ[_BLAS_THREADS]

from . import _arguments
from ._core import InputError, Setup

InputError.__module__ = "qvcalc"

__all__ = ["FitResult", "InputError", "LineList", "Setup", "find_peaks", "load", "read_hitran"]

load = _arguments.checked(_core.load, "load", InputError)
find_peaks = _arguments.checked(_core.find_peaks, "find_peaks", InputError)
for _name in ("levels", "lines", "spectrum", "with_upper", "with_ground", "save"):
    setattr(Setup, _name, _arguments.checked(getattr(Setup, _name), _name, InputError, method=True))
_fit_checked = _arguments.checked(Setup._fit, "fit", InputError, method=True)


def __getattr__(name):
    # What needs numpy is loaded when it is first used: importing the package loads
    # neither numpy nor its BLAS threads.
    if name in ("LineList", "read_hitran"):
        from . import _arrays
        return getattr(_arrays, name)
    raise AttributeError("module 'qvcalc' has no attribute %r" % name)


def __dir__():
    return sorted(set(globals()) | {"LineList", "read_hitran"})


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
    names, file, line; kind also "blend" (transitions joined by " + " in the file: the
    intensity-weighted mean of their wavenumbers) and "intensity" (cm-2 atm-1 at the band
    file's temperature); sigma_calc: the uncertainty of the calculated value from the
    covariance, sqrt(g^T C g)); covariance: the covariance matrix of the free constants
    (units of the constants, s^2 included) and covariance_text the covariance file of
    qvfit (save_covariance writes it); intensities, intensity_rms: the number of intensity
    observations and the rms of their relative residuals; rms (cm-1, unweighted, of the
    positions), sdev (weighted standard deviation),
    chi2, data, iterations, converged, reason (the solver's words),
    ill_determined (near-singular directions, in words), warnings (duplicates).
    """

    def __init__(self, fields):
        self.__dict__.update(fields)

    def save_covariance(self, path):
        """Writes the covariance file of qvfit (docs/qvfit.md), which qvband --covariance reads."""
        with open(path, "w") as f:
            f.write(self.covariance_text)

    def predicted_levels(self, J):
        """The levels of J from the fitted constants with their uncertainties from the fit's
        covariance: a structured array (state, J, Ka, Kc, energy, sigma), the upper levels
        (state 1 ...) and then the ground-state levels (state 0), energies and sigma in cm-1,
        sigma^2 = g^T C g with g the Hellmann-Feynman gradient of the level."""
        return self.setup._predicted_levels(self.covariance_text, J)

    def predicted_lines(self, j):
        """The lines of upper J j[0] .. j[1] of every upper state from the fitted constants
        (the double engine, the configured intensity threshold) with the uncertainties of
        their wavenumbers from the fit's covariance, as qvband --covariance gives them: a
        structured array (state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber,
        intensity, sigma), wavenumber and sigma in cm-1."""
        first, last = j
        return self.setup._predicted_lines(self.covariance_text, first, last)

    def __repr__(self):
        return "<qvcalc.FitResult: %s after %d iterations, %d constants, %d data, rms %.6g cm-1>" % (
            "converged" if self.converged else "NOT converged", self.iterations, len(self.constants),
            self.data, self.rms)


def _fit(self, observations=None, free=(), sigma=0.001, loss=None, loss_scale=1.0, max_iterations=200,
         follow=True, jobs=None, progress=None, records="lines", intensities=False, intensity_unc=10.0):
    """Fits constants of the setup to observed term values and lines, as qvfit does.

    observations: an observation file of qvfit (path), a list of them, or a structured
    array (fields state, J, Ka, Kc, energy for term values, or state, J_up, Ka_up, Kc_up,
    J_low, Ka_low, Kc_low, wavenumber for lines; an optional field sigma); None: the
    file of configuration line 6 in the setup's directory. free: one choice of qvfit's
    --free ("0:A,B,C", "1-3:DK", "2/1:b0,b3"; state 0 is the ground state) or a list of
    them; band moments "1:p0" ... (the band file's moments of each state's band, fitted to
    intensities; result.setup holds them, and its save() writes them into the band file's
    layout). sigma: uncertainty of the data that give none, cm-1. loss: None, "huber" or
    "cauchy" with loss_scale in units of sigma. follow=False matches the levels by their
    labels only. jobs: threads, default the number of cores. progress: a callable,
    called with (iteration, chi-square, rms in cm-1, trust-region radius) after each iteration.
    A file of HITRAN records is read as qvfit reads it (its states through the setup's state
    file): records is qvfit's --records ("lines", "lower-levels", "both" or
    "intensities"), intensities=True its --intensities (the records' S as intensity observations) and intensity_unc its
    --intensity-unc (percent).

    Returns a FitResult; a fit that does not converge in max_iterations is returned too
    (converged False, with a warning). Raises InputError with qvfit's message on bad
    input. Nothing is written: result.setup.save(dir) writes the fitted constants.
    """
    if isinstance(free, (str, bytes)):
        free = [free]
    _arguments.require("fit", "free", free, "List[str]", InputError)
    result = FitResult(_fit_checked(self, observations, list(free), sigma, loss, loss_scale,
                                    max_iterations, follow, jobs, progress, records, intensities,
                                    intensity_unc))
    for w in result.warnings:
        warnings.warn(w, stacklevel=2)
    if not result.converged:
        warnings.warn("the fit did not converge: %s" % result.reason, stacklevel=2)
    return result


Setup.fit = _fit
