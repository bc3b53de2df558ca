// The lines of a measured spectrum, as qvpeaks finds and measures them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/parallel.h"
#include "common.h"
#include "peaks/measured.h"
#include "peaks/peaks.h"

namespace qvpy {

namespace {

// One row of the result: the columns of qvpeaks' CSV.
struct PeakRow {
  // The order of these fields is a contract: it must match the dtype list built in find_peaks and
  // the positional initializer that fills each row.
  double wavenumber, sigma, area, sigma_area, height, sigma_height, gauss_hwhm, sigma_gauss_hwhm,
      lorentz_hwhm, sigma_lorentz_hwhm, snr;
  std::int64_t group;
  char flags[48];
};
// Eleven doubles, one 64-bit integer and 48 characters make 88 + 8 + 48 = 144 bytes. A compiler
// that padded the struct would shift rows against the numpy items, so the build stops instead.
static_assert(sizeof(PeakRow) == 11 * 8 + 8 + 48, "PeakRow must match the packed dtype");

// Works in three stages: settings are checked and the points copied under the GIL, the search runs
// without it, and the structured array is filled once it is held again. The c_style and forcecast
// flags let callers pass lists, integer arrays or strided views, which arrive here as contiguous
// doubles.
py::array find_peaks(const py::array_t<double, py::array::c_style | py::array::forcecast>& nu,
                     const py::array_t<double, py::array::c_style | py::array::forcecast>& value,
                     const std::string& quantity, bool percent, const std::string& profile,
                     double temperature, double mass, double min_snr,
                     std::optional<std::pair<double, double>> range, double min_separation,
                     double window, double baseline_window, std::optional<double> noise,
                     int max_shoulders, double saturation, int jobs) {
  // The copies below take size() values straight from data(), which would silently flatten a
  // two-dimensional array.
  if (nu.ndim() != 1 || value.ndim() != 1)
    throw InputError("wavenumber and value: expected one-dimensional arrays");
  peaks::Settings s;
  if (!peaks::parse_quantity(quantity, &s.quantity))
    throw InputError("quantity '" + quantity +
                     "': expected transmittance, absorbance or absorption");
  if (profile == "voigt")
    s.profile = spectrum::Shape::voigt;
  else if (profile == "gauss")
    s.profile = spectrum::Shape::gauss;
  else if (profile == "lorentz")
    s.profile = spectrum::Shape::lorentz;
  else
    throw InputError("profile '" + profile + "': expected voigt, gauss or lorentz");
  s.temperature = temperature;
  s.mass = mass;
  s.min_snr = min_snr;
  if (range) {
    s.range_given = true;
    s.from = range->first;
    s.to = range->second;
  }
  s.min_separation = min_separation;
  s.window = window;
  s.baseline_window = baseline_window;
  // 0 stands for a noise level that was not given.
  s.noise = noise ? *noise : 0;
  s.max_shoulders = max_shoulders;
  s.saturation = saturation;
  // These must follow the py::arg names in register_peaks, so that a message about a setting uses
  // the keyword the Python caller typed.
  peaks::SettingNames names;  // the keywords of find_peaks
  names.temperature = "temperature";
  names.mass = "mass";
  names.min_snr = "min_snr";
  names.range = "range";
  names.min_separation = "min_separation";
  names.window = "window";
  names.baseline_window = "baseline_window";
  names.noise = "noise";
  names.max_shoulders = "max_shoulders";
  names.saturation = "saturation";
  // Tested on the optional, because in s.noise an explicit 0 looks the same as None. The negated
  // comparison also refuses NaN.
  if (noise && !(*noise > 0)) throw InputError("noise must be positive (None: estimated)");
  const std::string fault = peaks::settings_fault(s, names);
  if (!fault.empty()) throw InputError(fault);
  if (jobs < 1) throw InputError("jobs: expected a number of threads from 1");
  // Private copies taken while the GIL is held, so the calculation below does not read numpy
  // memory that another Python thread could change meanwhile.
  const std::vector<double> x(nu.data(), nu.data() + nu.size());
  const std::vector<double> y(value.data(), value.data() + value.size());

  peaks::PeakList p;
  {
    // No Python object may be touched in this block. If an exception leaves it, the destructor
    // takes the GIL back before pybind11 turns the exception into a Python one.
    py::gil_scoped_release nogil;
    try {
      peaks::ReadOptions read;
      read.quantity = s.quantity;
      read.percent = percent;
      read.percent_word = "percent=True";
      const peaks::Measured m = peaks::measured_from(x, y, "spectrum", read);
      peaks::Execution how;
      how.workers = jobs;
      how.loop = [jobs](std::size_t count, const peaks::GroupBody& body) {
        cli::parallel_for(static_cast<int>(count), jobs,
                          [&](int task, int worker) { body(task, worker); });
      };
      p = peaks::find_peaks(m, s, how, names);
    } catch (const qv::Fatal& e) {
      // InputError is the type registered with the module, a ValueError in Python.
      throw InputError(e.what());
    }
  }
  // A list of (name, format) pairs gives a packed dtype: the doubles at offsets 0 to 80, group at
  // 88, flags at 96, 144 bytes per item as in PeakRow.
  py::list fields;
  for (const char* f :
       {"wavenumber", "sigma", "area", "sigma_area", "height", "sigma_height", "gauss_hwhm",
        "sigma_gauss_hwhm", "lorentz_hwhm", "sigma_lorentz_hwhm", "snr"})
    fields.append(py::make_tuple(f, "<f8"));
  fields.append(py::make_tuple("group", "<i8"));
  fields.append(py::make_tuple("flags", "S48"));
  const py::dtype dtype = py::dtype::from_args(fields);
  // One row per line found, in the order of p.lines; no lines give an array of length 0, not an
  // error.
  py::array out(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(p.lines.size())});
  PeakRow* rows = static_cast<PeakRow*>(out.mutable_data());
  for (std::size_t k = 0; k < p.lines.size(); ++k) {
    const peaks::Line& l = p.lines[k];
    // Values go in by position, so two swapped doubles would compile unnoticed. The final empty
    // braces zero all of flags.
    PeakRow r{l.centre,
              l.sigma_centre,
              l.area,
              l.sigma_area,
              l.height,
              l.sigma_height,
              l.gauss_hwhm,
              l.sigma_gauss_hwhm,
              l.lorentz_hwhm,
              l.sigma_lorentz_hwhm,
              l.snr,
              static_cast<std::int64_t>(l.group),
              {}};
    const std::string flags = peaks::flags_text(l.flags);  // at most 44 characters
    // Copies no terminator: the bytes left over are already zero, and numpy drops trailing zeros
    // when it reads an S48 field. A text of 44 characters leaves 4 of them.
    std::memcpy(r.flags, flags.data(), std::min(flags.size(), sizeof r.flags));
    rows[k] = r;
  }
  return out;
}

}  // namespace

void register_peaks(py::module_& m) {
  // Everything after kw_only must be passed by name, so settings can be added or reordered without
  // changing the meaning of existing calls.
  m.def("find_peaks", &find_peaks, py::arg("wavenumber"), py::arg("value"), py::kw_only(),
        py::arg("quantity") = "transmittance", py::arg("percent") = false,
        py::arg("profile") = "voigt", py::arg("temperature") = 296.0,
        py::arg("mass") = peaks::kWaterMass, py::arg("min_snr") = 5.0,
        py::arg("range") = py::none(), py::arg("min_separation") = 0.0, py::arg("window") = 5.0,
        py::arg("baseline_window") = 0.0, py::arg("noise") = py::none(),
        py::arg("max_shoulders") = 2, py::arg("saturation") = 0.05, py::arg("jobs") = 1,
        R"(The lines of a measured spectrum, as qvpeaks finds and measures them.

wavenumber (cm-1, ascending or descending) and value: the points, as numpy arrays or
sequences. quantity: "transmittance" (default; percent=True for one in percent),
"absorbance" (k L) or "absorption" (k, cm-1). profile: "voigt" (default), "gauss" or
"lorentz"; temperature (K) and mass (u) give the Doppler width that starts the fits.
min_snr: the lines whose prominence exceeds that many noise sigma (default 5); range:
(from, to), only lines within it; min_separation (cm-1): of two peaks nearer, the weaker
goes. window: the fits take +-window half-widths (default 5); baseline_window (cm-1, 0: 50
line widths); noise: the noise sigma (default estimated); max_shoulders (default 2);
saturation (default 0.05). jobs: threads.

Returns a structured array with the columns of qvpeaks' CSV: wavenumber, sigma, area,
sigma_area, height, sigma_height, gauss_hwhm, sigma_gauss_hwhm, lorentz_hwhm,
sigma_lorentz_hwhm, snr, group and flags (bytes, "blend|shoulder|..."). Raises InputError
with qvpeaks' message on bad input.)");
}

}  // namespace qvpy
