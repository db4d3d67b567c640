#pragma once
// The input and the parameters shared by the plain and the full export.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/export/poses.hpp"
#include "qva_algo/schedule/calendar.hpp"

namespace qva_algo::export_ {

using schedule::Lang;
using schedule::Policy;

// The arches to export, in export order, and the stored stages; borrowed.
struct ExportInput {
  std::vector<ArchSeries> series;
  std::span<const qva_model::Stage> stages;
};

struct Params {
  std::string dir;
  std::optional<std::string> start_date;
  std::optional<uint32_t> interval_days;
  std::optional<Policy> policy;
  Lang lang = Lang::En;
  std::string title = "aligners";
  bool operator==(const Params&) const = default;
};

enum class Workflow : uint8_t { Both, Thermo, Direct };

constexpr auto json_enum(qv_json::Tag<Workflow>) {
  return qv_json::enumeration<Workflow>(
      "Workflow", {{Workflow::Both, "both"}, {Workflow::Thermo, "thermo"}, {Workflow::Direct, "direct"}});
}

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using P = Params;
  return record<P>("Params", field_or("dir", &P::dir, std::string()), field_or_empty("start_date", &P::start_date),
                   field_or_empty("interval_days", &P::interval_days), field_or_empty("policy", &P::policy),
                   field_or("lang", &P::lang, Lang::En), field_or("title", &P::title, std::string("aligners")));
}

// Null gives the defaults; unknown members are refused by name.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();
qv_json::Value workflow_schema();

}  // namespace qva_algo::export_
