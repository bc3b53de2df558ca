// The band system of a shipped example (configuration, ground-state, band and upper-state
// files), read as the programs read it in the example's directory, for tests that link
// the driver without the band programs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "driver/band_system.h"

namespace band_system {

// The example's directory.
inline std::filesystem::path example_dir(const std::string& name) {
  return std::filesystem::path(QV_EXAMPLES_DIR) / name;
}

// Its files read into a band system, the double-precision engine's table sizes.
inline std::unique_ptr<qv::BandSystem> read_example(const std::string& name) {
  return std::make_unique<qv::BandSystem>(qv::read_band_system(
      example_dir(name).string(), qv::TableSize::from_file, {}, qv::MissingConfiguration::refuse));
}

}  // namespace band_system
