// HITRAN records read into columns, from which the package makes a numpy structured
// array (qvcalc.read_hitran).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common.h"
#include "driver/readers.h"
#include "hitran/record.h"

namespace qvpy {

namespace {

namespace fs = std::filesystem;

// The records of the file at path, every field a column: the numbers as arrays, the
// quanta fields and line-mixing flags as one string each (the fields one after another,
// 15 or 1 characters each), the ierr and iref codes as arrays of 6 per record (-1 for a
// blank code).
py::dict read_hitran_columns(const fs::path& path) {
  std::vector<hitran::Record> records;
  {
    py::gil_scoped_release nogil;
    std::string text;
    try {
      if (!qv::read_whole_file(path.c_str(), text))
        throw qv::Fatal::file_error("cannot read '" + path.string() + "'", errno);
      records = hitran::read_records(text, path.string());
    } catch (const qv::Fatal& e) {
      throw InputError(e.what());
    }
  }
  const std::size_t n = records.size();
  std::vector<int> molecule(n), isotopologue(n);
  std::vector<double> nu(n), s(n), a(n), gair(n), gself(n), elow(n), nair(n), dair(n), gup(n),
      glow(n);
  std::string quanta[4], mixing;
  std::vector<int> ierr(6 * n), iref(6 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const hitran::Record& r = records[i];
    molecule[i] = r.molecule;
    isotopologue[i] = r.isotopologue;
    nu[i] = r.wavenumber;
    s[i] = r.intensity;
    a[i] = r.einstein_a;
    gair[i] = r.gamma_air;
    gself[i] = r.gamma_self;
    elow[i] = r.lower_energy;
    nair[i] = r.n_air;
    dair[i] = r.delta_air;
    gup[i] = r.g_upper;
    glow[i] = r.g_lower;
    quanta[0] += r.upper_global;
    quanta[1] += r.lower_global;
    quanta[2] += r.upper_local;
    quanta[3] += r.lower_local;
    mixing += r.line_mixing;
    std::copy(r.ierr.begin(), r.ierr.end(), ierr.begin() + 6 * i);
    std::copy(r.iref.begin(), r.iref.end(), iref.begin() + 6 * i);
  }
  py::dict out;
  out["molecule"] = copy_array(molecule);
  out["isotopologue"] = copy_array(isotopologue);
  out["wavenumber"] = copy_array(nu);
  out["intensity"] = copy_array(s);
  out["einstein_a"] = copy_array(a);
  out["gamma_air"] = copy_array(gair);
  out["gamma_self"] = copy_array(gself);
  out["E_low"] = copy_array(elow);
  out["n_air"] = copy_array(nair);
  out["delta_air"] = copy_array(dair);
  out["global_up"] = py::bytes(quanta[0]);
  out["global_low"] = py::bytes(quanta[1]);
  out["local_up"] = py::bytes(quanta[2]);
  out["local_low"] = py::bytes(quanta[3]);
  out["ierr"] = copy_array(ierr);
  out["iref"] = copy_array(iref);
  out["line_mixing"] = py::bytes(mixing);
  out["g_up"] = copy_array(gup);
  out["g_low"] = copy_array(glow);
  return out;
}

}  // namespace

void register_hitran(py::module_& m, py::class_<Setup>&) {
  m.def("_read_hitran", &read_hitran_columns, py::arg("path"));
}

}  // namespace qvpy
