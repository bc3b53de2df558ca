// The lines of a measured spectrum: found by their prominence above the noise, measured by
// least-squares fits of profiles to the raw points, blends fitted together.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "peaks/measured.h"
#include "peaks/model.h"
#include "peaks/noise.h"
#include "spectrum/profile.h"
#include "spectrum/voigt_copies.h"

namespace peaks {

constexpr double kWaterMass = 18.010565;  // H2(16)O, u

// What the caller chooses. Every wavenumber and width in cm-1.
struct Settings {
  Quantity quantity = Quantity::transmittance;
  spectrum::Shape profile = spectrum::Shape::voigt;
  // The Doppler width that starts the Gaussian part of the profiles and sizes the
  // smoothing and windows before the lines' own widths are known.
  double temperature = 296;  // K, > 0
  double mass = kWaterMass;  // u, > 0
  double min_snr = 5;        // K: peaks whose prominence exceeds K times the noise sigma
  bool range_given = false;  // only lines within [from, to] (the fits may use points beyond)
  double from = 0, to = 0;
  double min_separation = 0;   // of two detected peaks nearer than this, the less prominent goes
  double window = 5;           // the fits take +-window half-widths around each line, > 0
  double baseline_window = 0;  // width of the baseline's straight pieces; 0: 50 expected FWHM
  double noise = 0;            // the noise sigma, the quantity's unit; 0: estimated
  int max_shoulders = 2;       // lines added to a group from its residual, >= 0
  double saturation = 0.05;    // a transmittance line whose centre falls below this
                               // fraction of its baseline is saturated, in (0, 1)
};

// The names of the settings in the caller's words, for the messages.
struct SettingNames {
  const char* temperature = "--temperature";
  const char* mass = "--mass";
  const char* min_snr = "--min-snr";
  const char* range = "--range";
  const char* min_separation = "--min-separation";
  const char* window = "--window";
  const char* baseline_window = "--baseline-window";
  const char* noise = "--noise";
  const char* max_shoulders = "--max-shoulders";
  const char* saturation = "--saturation";
};

// The message of the first setting out of its range (as the comments above give them;
// from < to when a range is given, every value finite), or "" when all are valid.
std::string settings_fault(const Settings& s, const SettingNames& names = SettingNames());

// The flags of a line, or'ed.
enum LineFlag : unsigned {
  kBlend = 1,         // another line of its group lies within twice their summed half-widths
  kShoulder = 2,      // added from the residual of its group's fit (no maximum of its own)
  kSaturated = 4,     // transmittance: the points at its centre fall below `saturation` of
                      // its baseline (little information there, sensitive to nonlinearity)
  kNotConverged = 8,  // the fit did not converge, its covariance is singular, or the
                      // centre stopped at its window's edge
  kEdge = 16          // its fit window is cut by an end of the spectrum or a gap
};

// "blend|shoulder|saturated|not-converged|edge", the flags set in that order joined by
// '|'; "" for none.
std::string flags_text(unsigned flags);

// A measured line. Each sigma is the standard deviation from the covariance of its
// group's fit, scaled by the variance of that fit's residuals; NaN when the covariance is
// singular.
struct Line {
  double centre = 0, sigma_centre = 0;  // cm-1
  // The integral of the line's profile, the quantity's unit times cm-1: an absorbance's
  // S N L (cm-1), an absorption coefficient's S N (cm-2), for a transmittance that of its
  // optical depth (cm-1), S line intensity, N number density, L path.
  double area = 0, sigma_area = 0;
  // The peak of the line alone, the quantity's unit; for a transmittance its peak optical
  // depth.
  double height = 0, sigma_height = 0;
  double gauss_hwhm = 0, sigma_gauss_hwhm = 0;      // Gaussian part; 0 for Lorentz
  double lorentz_hwhm = 0, sigma_lorentz_hwhm = 0;  // Lorentz part; 0 for Gauss
  double snr = 0;         // the line's peak (for a transmittance: its depth) over the noise sigma
  std::size_t group = 0;  // index in PeakList::groups
  unsigned flags = 0;     // LineFlag
};

// A blend group: lines whose fit windows overlap, fitted together.
struct Group {
  std::size_t first = 0, last = 0;        // the window's points, inclusive
  std::size_t first_line = 0, lines = 0;  // its lines in PeakList::lines
  GroupModel model;                       // the fitted model
  double rms = 0;                         // rms residual, the quantity's unit
  int iterations = 0;                     // of the last fit
  bool converged = false;
};

// The result of a run.
struct PeakList {
  std::vector<Line> lines;    // by group, ascending in centre within a group
  std::vector<Group> groups;  // in ascending order of their windows
  std::vector<Segment> segments;
  std::vector<double> baseline;  // at every point, the quantity's unit
  double noise = 0;              // the noise sigma used, the quantity's unit
  bool noise_estimated = true;   // false: Settings::noise
  double expected_fwhm = 0;      // the line width that sized smoothing and windows, cm-1
  int smoothing = 0;             // half-width of the detection's smoothing, points
  double baseline_window = 0;    // cm-1
  std::size_t detected = 0;      // peaks detected before the fits
};

// Runs body(index, worker) once for every index in [0, count), with worker numbers in
// [0, workers); one worker's calls never overlap (cli::parallel_for is such a loop).
using GroupBody = std::function<void(std::size_t index, int worker)>;
using GroupLoop = std::function<void(std::size_t count, const GroupBody& body)>;

// How the independent groups are run.
struct Execution {
  int workers = 1;  // >= 1: the worker numbers `loop` passes are below it
  GroupLoop loop;   // empty: in order, on the calling thread, as worker 0
  // Called after each group with the groups done and all of them, serialised; may be empty.
  std::function<void(std::size_t done, std::size_t total)> progress;
  // The workers' own libcerf (worker k using copies->faddeeva_of_worker(k)); null: loaded
  // for the run (spectrum/voigt_copies.h: a process can load only about a dozen).
  const spectrum::VoigtCopies* voigt_copies = nullptr;
};

// The lines of `m`, measured with settings `s`:
// 1. the gap-free segments (noise.h); the noise sigma (Settings::noise, else
//    noise_sigma()); the expected line width, the Doppler FWHM at the middle of the range
//    (spectrum::doppler_hwhm of temperature and mass), or, when the peaks with a
//    prominence above 20 sigma have a median width at half prominence 1.5 times larger,
//    that width;
// 2. detection (detect.h) on the spectrum smoothed over +-half the expected FWHM (2 to 25
//    points each side), the lines pointing upward (a transmittance negated), the bases within
//    +-4 expected FWHM, the prominence above min_snr sigma;
// 3. the baseline: running straight lines (noise.h, running_line) over baseline_window
//    through the points outside every detected line's window;
// 4. the groups: each line's window is +-window times its half-width at half prominence
//    (for a transmittance, that of its optical depth; at least the Doppler half-width, and
//    16 points), lines whose windows overlap form a group (of at most 24 lines, longer
//    chains cut at their widest spacing), each group fitted on the raw points of its
//    windows' union (group_fit.h). Lines the fit gives no positive area are dropped and
//    the group fitted again. Then, up to max_shoulders times, where the smoothed residual
//    peaks above 0.4 min_snr sigma (outside the dip of a saturated line, where it alone
//    would take half the light) a line is added (sharing the area of a neighbour within
//    3 half-widths, or tried at the mirror image about it when that fails), and kept when
//    the fit converges, every area stays positive, no two lines coincide, the new line
//    stays out of saturated dips and is higher than min_snr sigma, and the residual sum of
//    squares falls by more than
//    min_snr^2 times the residual variance;
// 5. groups that the wings of other groups' lines reach by more than 0.3 sigma are fitted
//    again with those wings held fixed;
// 6. the baseline again, through the points outside every group's window, freed of the
//    fitted lines' wings (a transmittance divided by exp(-tau) where tau < 1).
// The groups are independent: the result is the same bit for bit for any loop and number
// of workers. Throws qv::Fatal for invalid settings (settings_fault), or when the noise
// sigma comes out 0 (a computed spectrum: give it as Settings::noise).
PeakList find_peaks(const Measured& m, const Settings& s, const Execution& how = Execution(),
                    const SettingNames& names = SettingNames());

// The fitted spectrum at every point of m: the baseline (each group's own within its
// window, PeakList::baseline elsewhere) with the profile of every line within 50 of its
// half-widths, added or, for a transmittance, as exp(-tau).
std::vector<double> fitted_curve(const PeakList& peaks, const Measured& m);

}  // namespace peaks
