// The report of a fit: text, JSON and an SVG plot of observed minus calculated.
#pragma once

#include <string>
#include <vector>

#include "fit/fit.h"
#include "fit/stages.h"
#include "fit/starts.h"

namespace fit {

// What the report says besides the fit itself.
struct ReportContext {
  std::string model_name;             // of the upper states
  std::vector<Observation> obs;       // every observation, in file order
  std::vector<std::string> warnings;  // duplicates, constants fixed by --auto-fix, ...
  std::vector<std::string> records;   // what each file of HITRAN records gave (record_summary)
  std::vector<StageResult> stages;    // a staged fit's stages, in order (empty: one fit)
  std::string loss;                   // "huber:1", "cauchy:2", or empty for least squares
  bool starts_run = false;            // --starts: the check of scattered starts
  StartsCheck starts;
  double reject = 0;                  // residuals beyond reject * s * sigma are flagged (0: off)
  std::vector<bool> rejected;         // per observation: flagged by reject
  bool second_pass = false;           // the flagged data were left out of this fit
};

// Residual statistics of one group of data (a state, a J).
struct GroupStats {
  int key = 0, n = 0;
  double rms = 0;   // unweighted rms of obs - calc, cm-1
  double wrms = 0;  // rms of (obs - calc) / sigma
};
std::vector<GroupStats> stats_by_state(const FitResult& r, const std::vector<Observation>& obs);
std::vector<GroupStats> stats_by_j(const FitResult& r, const std::vector<Observation>& obs);

// Order of the obs - calc table: state, J, Ka, Kc (of the upper level of a line), then
// the lower level, then the file order.
std::vector<std::size_t> table_order(const std::vector<Observation>& obs);

// Largest over smallest singular value of the fit (infinite when the smallest is 0).
double condition_number(const FitResult& r);

std::string text_report(const FitResult& r, const ReportContext& ctx);
std::string json_report(const FitResult& r, const ReportContext& ctx);
// obs - calc against J, one panel per state, points coloured by Ka, the band of
// +- the rms uncertainty of the panel's data.
std::string svg_plot(const FitResult& r, const ReportContext& ctx);

}  // namespace fit
