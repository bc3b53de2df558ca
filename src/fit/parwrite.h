// Fitted parameter files in the layout of the files they came from.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fit {

// The text of a parameter file (a stream of white-space-delimited tokens, every token
// one value) with the values of token positions `changes` (position from 0, new value)
// replaced. Everything else - the other tokens, every blank and line break - stays byte
// for byte. A new value is written in the shortest decimal form that reads back to the
// same double. Positions beyond the last token are appended, each on a line of its own,
// with zeros for the positions between (a missing value reads as 0).
std::string replace_values(const std::string& text,
                           const std::vector<std::pair<int, double>>& changes);

// Shortest decimal text that reads back (strtod) as exactly v.
std::string shortest_decimal(double v);

}  // namespace fit
