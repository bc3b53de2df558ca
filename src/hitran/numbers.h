// Internal to the hitran library: the strict number forms that its readers accept.
#pragma once

#include <string>

namespace hitran {

// A plain decimal number ([sign] digits [. digits] [E [sign] digits], or with the digits
// only after the point) that is finite in double: true and `out` set; false otherwise
// (Fortran D exponents, commas, hexadecimal, "inf" and "nan" included).
bool plain_number(const std::string& text, double& out);

// Digits with an optional sign, within [lo, hi]: true and `out` set; false otherwise.
bool plain_integer(const std::string& text, int lo, int hi, int& out);

// The text without the blanks (spaces and tabs) at its ends.
std::string trimmed(const std::string& text);

}  // namespace hitran
