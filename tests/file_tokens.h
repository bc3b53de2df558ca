// The numbers of a text file, for tests that read the shipped parameter files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Whitespace tokens of a file, each converted with strtod (0 for a non-number).
inline std::vector<double> tokens(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<double> out;
  std::string w;
  while (in >> w) out.push_back(std::strtod(w.c_str(), nullptr));
  return out;
}
