// Pieces of the SVG figures that qvband, qvspec and qvfit draw: text made safe for XML,
// tick steps that read well, and the grid, tick marks and tick labels of a frame. Every
// coordinate is in SVG user units (pixels), y growing downwards; numbers are printed as
// the figures have always printed them, so that a figure's bytes do not depend on which
// program draws it.
#pragma once

#include <string>
#include <vector>

namespace plot {

// `s` as XML character data: '&', '<' and '>' as entity references, every other byte
// (UTF-8 included) as it is.
std::string xml_text(const std::string& s);

// The same with '"' as "&quot;" too, so that the text may also stand in an attribute
// value.
std::string xml_quoted(const std::string& s);

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `parts` parts
// (Heckbert, "Nice numbers for graph labels", Graphics Gems, 1990). A range that is not a
// finite positive number is taken as 1. Requires parts >= 1.
double nice_step(double range, int parts);

// Path data ("d") of horizontal grid lines from x = left to x = right at the heights `ys`.
std::string grid_path(double left, double right, const std::vector<double>& ys);

// Path data of tick marks: 6 units long, to the left of the vertical axis x = left at the
// heights `ys`, then below the horizontal axis y = bottom at the positions `xs`.
std::string tick_path(double left, double bottom, const std::vector<double>& ys,
                      const std::vector<double>& xs);

// A tick label of the horizontal axis, centred on x with its baseline at y; `label` is
// written as it is (the caller makes it safe).
std::string x_tick_label(double x, double y, const std::string& label);

// A tick label of the vertical axis, ending at x, its baseline at y.
std::string y_tick_label(double x, double y, const std::string& label);

}  // namespace plot
