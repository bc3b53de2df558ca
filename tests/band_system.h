// The band system of a shipped example (configuration, ground-state, band and upper-state
// files), read as the programs read it in the example's directory, for tests that link
// the driver without the band programs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "driver/qvcalc53.h"
#include "driver/runstate.h"

namespace band_system {

// The example's directory.
inline std::filesystem::path example_dir(const std::string& name) {
  return std::filesystem::path(QV_EXAMPLES_DIR) / name;
}

// Its files read into a run state, the double-precision engine's table sizes; the working
// directory is the caller's again afterwards.
inline std::unique_ptr<qv::RunState> read_example(const std::string& name) {
  auto st = std::make_unique<qv::RunState>();
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(example_dir(name));
  qv::read_configuration(*st);
  qv::read_ground_file(*st);
  qv::read_band_file(*st, qv::TableSize::from_file);
  qv::read_upper_values(*st);
  std::filesystem::current_path(here);
  return st;
}

}  // namespace band_system
