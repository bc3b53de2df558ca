// Levels of one J from either engine, with their eigenvectors on request.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "driver/readers.h"
#include "driver/runstate.h"
#include "driver/statesets.h"
#include "levels/engine.h"
#include "levels/kwan.h"

namespace qvpy {

// True for "double", false for "single"; anything else is refused.
bool is_double(const std::string& precision) {
  if (precision == "single" || precision == "double") return precision == "double";
  throw InputError("precision '" + precision + "': expected 'single' or 'double'");
}

namespace {

// One level: the columns of qvband's levels file, in the order of "levels.dat".
struct LevelRecord {
  std::int32_t state, J, Ka, Kc;
  double energy;  // cm-1
};

// The numpy type of LevelRecord, registered at the first call that makes levels (so
// that importing the module does not load numpy).
void register_level_dtype() {
  static bool registered = false;  // set under the GIL
  if (registered) return;
  PYBIND11_NUMPY_DTYPE(LevelRecord, state, J, Ka, Kc, energy);
  registered = true;
}

// The largest order of the four symmetry blocks of J.
int largest_block(int j, int nva, int nvb) {
  std::size_t n = 0;
  for (int b = 1; b <= 4; ++b) n = std::max(n, levels::symmetry_block(j, nva, nvb, b).basis.size());
  return static_cast<int>(n);
}

// The level table of the single-precision engine on one thread, kept from call to call
// (kRows energies and eigenvectors, 400 kB): its eigenvectors start as zero pages that
// the system maps when a row is first written, and kwan clears only the rows that an
// earlier call may have written.
struct LevelTable {
  std::vector<double> e = std::vector<double>(qv::kRows);
  qv::EigenvectorTable vec;
  int dirty = 0;  // rows that may hold anything but +0
};

LevelTable& this_threads_table() {
  thread_local std::unique_ptr<LevelTable> table;
  if (!table) table = std::make_unique<LevelTable>();
  return *table;
}

// Every level of J, in the rows of "levels.dat" (kwan's level table); with vectors, the
// eigenvector of each level too, its components on the basis of the level's symmetry
// block padded with zeros to the largest block order. "single" runs kwan with qvcalc's
// checks; "double" runs the double-precision engine.
py::object setup_levels(const Setup& s, int j, const std::string& precision, bool vectors) {
  const bool dbl = is_double(precision);
  if (j < 0) throw InputError("J = " + std::to_string(j) + " is negative");
  register_level_dtype();
  std::vector<double> e;
  std::vector<float> svec;  // single: rows x width
  std::vector<double> vec;  // double: rows x width
  int width = 0;
  if (!dbl) {
    with_setup(s, [&](const qv::BandSystem& st) {
      qv::check_level_table(st, j);
      const std::string why = levels::kwan_refusal(st.model, j, st.nva, st.nvb, 1, st.xu.data(),
                                                   st.numb_diag, st.numb_res);
      if (!why.empty()) throw qv::Fatal("upper states, J = " + std::to_string(j) + ": " + why);
      LevelTable& table = this_threads_table();
      const int rows = st.nv * (2 * j + 1);
      const int dirty = table.dirty;
      table.dirty = std::max(dirty, rows);  // before kwan writes, should it stop midway
      levels::kwan(st.model, j, st.nva, st.nvb, 1, st.xu.data(), st.numb_diag, st.numb_res,
                   table.e.data(), table.vec, dirty);
      e.assign(table.e.begin(), table.e.begin() + rows);
      if (vectors) {
        width = std::min(qv::kComp, largest_block(j, s.nva, s.nvb));
        svec.resize(static_cast<std::size_t>(rows) * width);
        for (int r = 0; r < rows; ++r)
          std::copy(table.vec[r], table.vec[r] + width, &svec[static_cast<std::size_t>(r) * width]);
      }
      return 0;
    });
  } else {
    const levels::StateSet set =
        with_setup(s, [](const qv::BandSystem& st) { return qv::upper_state_set(st); });
    py::gil_scoped_release nogil;
    const std::string why = levels::levels_refusal(set, j);
    if (!why.empty()) throw InputError("upper states, J = " + std::to_string(j) + ": " + why);
    levels::Levels l = levels::compute_levels(set, j, vectors);
    e = std::move(l.energy);
    if (vectors) {
      for (const levels::Block& b : l.blocks)
        width = std::max(width, static_cast<int>(b.basis.size()));
      vec.assign(l.vectors.size() * width, 0.0);
      for (std::size_t r = 0; r < l.vectors.size(); ++r)
        std::copy(l.vectors[r].begin(), l.vectors[r].end(), &vec[r * width]);
    }
  }

  const py::ssize_t rows = static_cast<py::ssize_t>(e.size());
  py::array_t<LevelRecord> out(rows);
  LevelRecord* r = out.mutable_data();
  for (int v = 1; v <= s.nv(); ++v)
    for (int tau = -j; tau <= j; ++tau, ++r) {
      int ka, kc;
      qv::jtau_to_jkakc(j, tau, ka, kc);
      *r = LevelRecord{v, j, ka, kc, e[static_cast<std::size_t>(2 * j + 1) * (v - 1) + j + tau]};
    }
  if (!vectors) return std::move(out);
  if (dbl) {
    py::array_t<double> vs({rows, static_cast<py::ssize_t>(width)});
    std::copy(vec.begin(), vec.end(), vs.mutable_data());
    return py::make_tuple(out, vs);
  }
  py::array_t<float> vs({rows, static_cast<py::ssize_t>(width)});
  std::copy(svec.begin(), svec.end(), vs.mutable_data());
  return py::make_tuple(out, vs);
}

}  // namespace

void register_levels(py::module_&, py::class_<Setup>& cls) {
  cls.def("levels", &setup_levels, py::arg("J"), py::arg("precision") = "single",
          py::arg("vectors") = false,
          R"(Every upper level of J, in the order of qvcalc's "levels.dat".

Returns a structured array with the fields state, J, Ka, Kc, energy (cm-1): state 1
first, within a state tau = Ka - Kc ascending. precision="single" runs the engine of
qvcalc and gives the very numbers qvcalc lists; precision="double" runs the
double-precision engine (elements and solver in double, no limit on the number of
levels; it agrees with the single engine to its rounding, about 1e-7 relative). With
vectors=True returns (levels, vectors): vectors[i] is the eigenvector of level i
(float32 for "single", float64 for "double"), its components on the basis of the
level's symmetry block, padded with zeros to the largest block order. Raises
InputError with qvcalc's message when J is negative, when (single) the levels do not
fit qvcalc's level table, or when the solver refuses the constants.)");
}

}  // namespace qvpy
