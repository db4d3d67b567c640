#pragma once
// What every export plans: the active aligners of each arch, one wear
// calendar per arch spanning as many aligners as the longest arch, the
// stage table stages.csv and the start date of every aligner.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qva_algo/export/error.hpp"
#include "qva_algo/export/params.hpp"
#include "qva_algo/schedule/calendar.hpp"

namespace qva_algo::export_ {

using Attachments = std::map<Arch, std::vector<std::string>>;

struct Plan {
  std::map<Arch, uint32_t> counts;  // only arches with active aligners
  std::map<Arch, schedule::Calendar> calendars;
  uint32_t total = 0;
  bool operator==(const Plan&) const = default;
};

// "upper", "lower"; "SUP", "INF"; the arch label in the language.
std::string_view arch_name(Arch arch);
std::string_view arch_code(Arch arch);
std::string_view arch_label(Arch arch, Lang lang);

std::expected<Plan, ExportError> plan_calendars(const ExportInput& input, const Params& params,
                                                const Attachments& attachments,
                                                const schedule::Clock& clock = schedule::system_seconds);
std::string stages_csv(const ExportInput& input, const std::map<Arch, schedule::Calendar>& calendars);
// Never fails: a plan that fails gives an empty table.
std::map<std::pair<Arch, uint32_t>, schedule::Date> start_dates(
    const ExportInput& input, const Params& params, const schedule::Clock& clock = schedule::system_seconds);

}  // namespace qva_algo::export_
