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
  std::string ground_model_name = "Watson";
  std::vector<Observation> obs;       // every observation, in file order
  std::vector<std::string> warnings;  // duplicates, constants fixed by --auto-fix, ...
  std::vector<std::string> records;   // what each file of HITRAN records gave (record_summary)
  std::vector<StageResult> stages;    // a staged fit's stages, in order (empty: one fit)
  std::string loss;                   // "huber:1", "cauchy:2", or empty for least squares
  std::vector<std::string> state_names;  // of states 0..nv in the figure (empty: numbers)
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
// The figure of obs - calc against J, one panel per state (named when the context gives
// names), titled with the kinds of data, N, rms and s: the y axis reaching what shows the
// data (the larger of 5 robust standard deviations, 1.4826 times the median |residual|,
// and the 98th percentile of |residual|), residuals beyond it drawn as arrows at its edge
// and counted; the levels of one J spread across it by Ka and Kc; Ka told by eight colours
// (Okabe and Ito's, for colour-blind readers too) and, from Ka = 8, marker shapes; term
// values filled, lines hollow; rejected and unused data grey and crossed; the band of
// +- the rms uncertainty of the panel's used data.
std::string svg_plot(const FitResult& r, const ReportContext& ctx);

}  // namespace fit
