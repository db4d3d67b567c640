#pragma once
// Shortest round-trip number texts shared by every message and writer.
//
// Three styles are in use across the system:
//  - plain:  never an exponent, whole values without a point ("1", "0.0000001")
//  - debug:  like plain but always with a digit after the point ("1.0"),
//            switching to an exponent for very large or small magnitudes ("1e-7")
//  - json:   the JSON number form ("1.0", "0.5", "1e-7", "1e16")
// Non-finite values are "NaN", "inf", "-inf" (json has no such numbers: callers
// decide what to write before they get here). Negative zero is "-0" ("-0.0").
#include <string>

namespace qv_base {

std::string num_plain(double v);
std::string num_plain(float v);
std::string num_debug(double v);
std::string num_debug(float v);
std::string num_json(double v);
std::string num_json(float v);

}  // namespace qv_base
