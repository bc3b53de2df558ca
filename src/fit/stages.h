// Staged release of the free constants: a fit in stages, each freeing more constants and
// taking data of higher J, each starting from the constants of the last. A cold start (a
// start good for low J only) reaches the minimum this way where a fit of every constant
// to every level at once may stall or stop in another minimum: the low-order constants
// are settled on the levels they describe before the high-order ones, which only the
// levels of high J determine, are let go.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fit/constants.h"
#include "fit/fit.h"
#include "fit/observations.h"

namespace fit {

// The order of a constant: the power of the angular momentum in the elements it enters,
// which orders them by the J at which they begin to matter. A state's constants: E 0;
// A, B, C 2; the quartic ones (DK ... dJ) 4 and beta of the G-function model with them
// (G(K) = K^2 - beta K^4 / 4 + ...); sextic 6; octic 8; decic 10; K12 12; K14 14. A pair
// constant of two states of one kind (Fermi type): b0 0, b1, b2, b3 2, b4, b5 4; of two
// kinds (Coriolis type, their element carries one power of J more): b4 1, b5 2, b1, b3 3,
// b2, b6 4, b0 5, b7, b8 6. A band moment 0 (it enters no level).
int constant_order(const Constant& c, const Layout& layout);

// One stage: the constants free in it (those of the stages before it too) and the data
// it takes.
struct Stage {
  std::vector<Constant> free;
  int j_max = -1;    // the data whose J (the upper level's, for a line) is at most this; -1 all
  std::string what;  // for the report: "order <= 4, J <= 8" or the stage's text
};

// The stages of --stages auto for the free constants `free` and the used data: the
// constants released by order, in groups of the orders up to 2, 4, 6, 8, 10 and 14 (the
// groups that hold a free constant), and the J range of the data extended with them in
// equal steps up to its largest J (J-continuation), the last stage taking every constant
// and every datum. A stage takes at least as many data as it frees constants (its J range
// is widened until it does). Requires a non-empty free list and at least as many used
// data as free constants.
std::vector<Stage> automatic_stages(const std::vector<Constant>& free, const Layout& layout,
                                    const std::vector<Observation>& obs,
                                    const std::vector<bool>& use);

// A stage given by hand: free-constant choices and, optionally, the largest J of its data,
// separated by ';': "1:E,A,B,C; 2/1:b0; J<=5". The constants are added to those of the
// stages before it (`earlier`, which the result holds first). Throws qv::Fatal naming the
// fault (a bad choice as parse_free_choice says, a J limit that is not "J<=N" with N >= 0,
// two J limits, a stage that frees nothing new).
Stage parse_stage(const std::string& text, const Layout& layout,
                  const std::vector<Constant>& earlier);

// What one stage of a staged fit reached.
struct StageResult {
  Stage stage;
  int data = 0, iterations = 0;
  bool converged = false;
  double rms = 0, sdev = 0;  // cm-1; weighted standard deviation
  std::string reason;
};

struct StagedFit {
  std::vector<StageResult> stages;  // those run, in order
  int failed = -1;                  // the stage that did not converge (index), or -1
  FitResult last;                   // the fit of the last stage run; its start values
                                    // are those of the whole fit
};

// Runs the stages in order, each from the fitted constants of the one before, with the
// options (their `use` further restricted to the stage's J range); stops after the first
// stage that does not converge. `started(k, stage)` is called before stage k. Throws what
// run_fit throws, and qv::Fatal when a stage has fewer data than free constants.
StagedFit run_stages(const Model& start, const Layout& layout, const std::vector<Stage>& stages,
                     const std::vector<Observation>& obs, const FitOptions& options,
                     const std::function<void(int, const Stage&)>& started = {});

}  // namespace fit
