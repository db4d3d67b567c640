#pragma once
// The patient programme of one arch: a one-page HTML document with the daily
// wear time and one row per aligner (start day, change day, what the clinic
// does before it, a box to tick).
#include <cstdint>
#include <optional>
#include <string>

#include "qva_algo/report/html.hpp"
#include "qva_algo/schedule/calendar.hpp"

namespace qva_algo::report::patient {

struct PatientOptions {
  std::string label;              // names the arch in the heading, e.g. "upper arch"
  std::optional<uint32_t> from;   // lowest aligner place kept (inclusive)
  std::optional<uint32_t> to;     // highest aligner place kept (inclusive)
  std::optional<schedule::Date> visit;
  text::Lang lang = text::Lang::En;
};

std::string patient_html(const schedule::Calendar& calendar, const PatientOptions& options);

}  // namespace qva_algo::report::patient
