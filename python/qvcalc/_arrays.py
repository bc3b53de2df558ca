"""The parts of the package that are numpy arrays: line lists."""
import os
import warnings

import numpy as np

from . import _arguments, _core
from ._core import InputError


class LineList(np.ndarray):
    """A line list: a structured numpy array with the columns of qvband's CSV.

    Fields: state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber (cm-1),
    intensity (cm-2 atm-1 at `temperature`), E_low, E_up (cm-1), moment2 (D^2) and
    weight (statistical weight of the lower level). Rows selected from a LineList
    (a mask, a slice) are a LineList again; a single field is a plain array.
    """

    def __new__(cls, records, temperature, inputs=()):
        obj = np.asarray(records).view(cls)
        obj.temperature = float(temperature)
        obj.inputs = tuple(inputs)
        return obj

    def __array_finalize__(self, obj):
        self.temperature = getattr(obj, "temperature", None)
        self.inputs = getattr(obj, "inputs", ())

    def __getitem__(self, key):
        item = super().__getitem__(key)
        if isinstance(key, str) or (isinstance(key, list) and key and isinstance(key[0], str)):
            return np.asarray(item)
        return item

    def to_csv(self, path):
        """Writes the lines as qvband's CSV file (--csv), byte for byte.

        The file is written beside its place and renamed once whole (a device or FIFO
        is written directly, a link followed); a file of the setup the lines came from
        is refused.
        """
        _arguments.require("to_csv", "path", path, "os.PathLike", InputError)
        _core._write_csv(path, np.ascontiguousarray(self), list(self.inputs))

    def to_hitran(self, path, molecule=1, isotopologue=1):
        """Writes the lines as qvband's 160-character HITRAN records (--hitran).

        The intensities are converted at the temperature of the band file; a
        temperature other than the 296 K of the HITRAN database is warned about, as
        qvband does. Written as to_csv() writes.
        """
        _arguments.require("to_hitran", "path", path, "os.PathLike", InputError)
        _arguments.require("to_hitran", "molecule", molecule, "int", InputError)
        _arguments.require("to_hitran", "isotopologue", isotopologue, "int", InputError)
        if not (1 <= molecule <= 99 and 0 <= isotopologue <= 9):
            raise InputError("hitran id %r,%r: expected a molecule number 1 to 99 and an "
                             "isotopologue 0 to 9" % (molecule, isotopologue))
        if self.temperature != 296.0:
            warnings.warn(
                "the band file's temperature is %g K; the HITRAN intensities are given at "
                "%g K, not at the 296 K of the HITRAN database" % (self.temperature, self.temperature),
                stacklevel=2)
        _core._write_hitran(path, np.ascontiguousarray(self), int(molecule), int(isotopologue),
                            self.temperature, list(self.inputs))
