"""The parts of the package that are numpy arrays: line lists and HITRAN records."""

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

    def __new__(cls, records, temperature, inputs=(), setup=None):
        obj = np.asarray(records).view(cls)
        obj.temperature = float(temperature)
        obj.inputs = tuple(inputs)
        obj.setup = setup  # the Setup the lines came from: its state file names the states
        return obj

    def __array_finalize__(self, obj):
        self.temperature = getattr(obj, "temperature", None)
        self.inputs = getattr(obj, "inputs", ())
        self.setup = getattr(obj, "setup", None)

    def __getitem__(self, key):
        item = super().__getitem__(key)
        if isinstance(key, str) or (isinstance(key, list) and key and isinstance(key[0], str)):
            return np.asarray(item)
        return item

    def to_csv(self, path):
        """Writes the lines as qvband's CSV file (--csv), byte for byte.

        The states are named (columns name_up, name_low) by the state file of the setup
        the lines came from. The file is written beside its place and renamed once whole
        (a device or FIFO is written directly, a link followed); a file of the setup the
        lines came from is refused.
        """
        _arguments.require("to_csv", "path", path, "os.PathLike", InputError)
        _core._write_csv(path, np.ascontiguousarray(self), self.setup, list(self.inputs))

    def to_hitran(self, path, molecule=None, isotopologue=None):
        """Writes the lines as qvband's 160-character HITRAN records (--hitran).

        S at 296 K with the partition function of the setup's levels, whatever the band
        file's temperature; the quanta, molecule and isotopologue numbers, abundance and
        line shapes of the setup's state file, molecule and isotopologue given here
        overriding the file's. Raises InputError, as qvband stops, when a band's line
        shape is unknown. Written as to_csv() writes.
        """
        _arguments.require("to_hitran", "path", path, "os.PathLike", InputError)
        if molecule is not None:
            _arguments.require("to_hitran", "molecule", molecule, "int", InputError)
        if isotopologue is not None:
            _arguments.require("to_hitran", "isotopologue", isotopologue, "int", InputError)
        if (molecule is not None and not 1 <= molecule <= 99) or (
                isotopologue is not None and not 1 <= isotopologue <= 36):
            raise InputError("hitran id %r,%r: expected a molecule number 1 to 99 and an "
                             "isotopologue 1 to 36" % (molecule, isotopologue))
        if self.setup is None:
            raise InputError("to_hitran: the lines have no setup (Setup.lines() gives one), "
                             "whose levels and state file the records need")
        _core._write_hitran(path, np.ascontiguousarray(self), self.setup, molecule, isotopologue,
                            list(self.inputs))


# The fields of a HITRAN record (HITRAN2004 layout, also HITRANonline's .par), in the
# order of its columns.
HITRAN_FIELDS = [
    ("molecule", "i4"),       # molecule number
    ("isotopologue", "i4"),   # isotopologue number (1..36; the record's 0 is 10, A is 11, ...)
    ("wavenumber", "f8"),     # nu, cm-1
    ("intensity", "f8"),      # S at 296 K, cm-1/(molecule cm-2), scaled by the abundance
    ("einstein_a", "f8"),     # A, s-1
    ("gamma_air", "f8"),      # air-broadened half width at 296 K, cm-1/atm
    ("gamma_self", "f8"),     # self-broadened half width at 296 K, cm-1/atm
    ("E_low", "f8"),          # lower-state energy E'', cm-1
    ("n_air", "f8"),          # temperature exponent of gamma_air
    ("delta_air", "f8"),      # air pressure shift at 296 K, cm-1/atm
    ("global_up", "U15"),     # upper global quanta, the 15 columns as written
    ("global_low", "U15"),    # lower global quanta
    ("local_up", "U15"),      # upper local quanta
    ("local_low", "U15"),     # lower local quanta
    ("ierr", "i4", (6,)),     # uncertainty codes of nu, S, gamma_air, gamma_self, n_air, delta_air (-1: blank)
    ("iref", "i4", (6,)),     # reference codes of the same (-1: blank)
    ("line_mixing", "U1"),    # line-mixing flag
    ("g_up", "f8"),           # statistical weight g' of the upper level
    ("g_low", "f8"),          # statistical weight g'' of the lower level
]


def read_hitran(path):
    """Reads a file of 160-character HITRAN records into a numpy structured array.

    One row per record, in the file's order, with the fields of the record
    (HITRAN2004 layout, also that of HITRANonline's .par files): molecule,
    isotopologue, wavenumber (cm-1), intensity (S at 296 K, cm-1/(molecule cm-2)),
    einstein_a (s-1), gamma_air, gamma_self (cm-1/atm), E_low (cm-1), n_air,
    delta_air (cm-1/atm), the quanta fields global_up, global_low, local_up,
    local_low (15 characters each, as written), ierr and iref (six codes each, -1
    where blank), line_mixing, g_up and g_low. Empty lines are passed over. Raises
    InputError "FILE:LINE: ..." for a record that is not 160 characters or a field
    that does not parse, and for a file that cannot be read.
    """
    _arguments.require("read_hitran", "path", path, "os.PathLike", InputError)
    columns = _core._read_hitran(path)
    n = len(columns["wavenumber"])
    out = np.empty(n, dtype=HITRAN_FIELDS)
    for field in HITRAN_FIELDS:
        name, kind = field[0], field[1]
        column = columns[name]
        if kind.startswith("U"):
            width = int(kind[1:])
            column = np.frombuffer(column, dtype="S%d" % width).astype(kind) if n else []
        elif len(field) == 3:
            column = np.asarray(column).reshape(n, *field[2])
        out[name] = column
    return out
