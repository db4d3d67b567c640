/*
 * Carries the settings of one full export in and its outcome out, as two plain value types with
 * their JSON descriptions. read_full_params turns a JSON value into FullParams, which package::run
 * and run_cancellable take; base() copies the calendar settings out of it. Those runs return a
 * FullReport, which report_value turns back into JSON.
 */
#pragma once
// The parameters of the full export and the report it returns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/export/manifest.hpp"
#include "qva_algo/export/params.hpp"
#include "qva_model/settings.hpp"

namespace qva_algo::export_::package {

using manifest::Entry;
using manifest::PrintSummary;
using qva_model::Quality;

// The build plate of the Saturn 4 Ultra 16K inside its 4 mm nesting margin.
inline constexpr std::array<double, 3> kBuildPlateMm{203.68, 110.37, 220.0};

struct FullParams {
  std::string dir;
  std::optional<std::string> start_date;
  std::optional<uint32_t> interval_days;
  std::optional<Policy> policy;
  Lang lang = Lang::En;
  std::string title = "aligners";
  Workflow workflow = Workflow::Both;
  bool print_check = true;
  bool self_intersections = true;
  // Optional yet filled by default, like build_plate_mm below, so an emptied value differs from an
  // untouched one. The same two members of CheckOptions start empty, so these defaults reach a
  // print check only when copied there.
  std::optional<double> min_thickness_mm = 0.3;
  std::optional<std::array<double, 3>> build_plate_mm = kBuildPlateMm;
  bool report = true;
  bool embed_renders = true;
  std::optional<size_t> threads;
  std::optional<std::string> generated;
  // Three states, as for stamp: not given, false, true. Testing the optional itself asks only
  // whether a value was given, so a stored false still tests as true; read the value separately.
  std::optional<bool> shells;
  std::optional<Quality> quality;
  std::optional<double> voxel_mm;
  std::optional<bool> stamp;
  std::string stamp_code;
  std::optional<size_t> parallel;

  // The export parameters of the calendar plan, copied.
  Params base() const;
  // Doubles compare exactly, and a NaN in voxel_mm makes a copy unequal to its source.
  bool operator==(const FullParams&) const = default;
};

struct FullReport {
  std::string dir;
  std::vector<Entry> files;
  std::map<std::string, uint32_t> aligners;
  uint32_t total_aligners = 0;
  std::string start;
  std::string end;
  uint32_t total_days = 0;
  // Empty means no summary at all, which differs from a summary whose counts are 0.
  std::optional<PrintSummary> print_check;
  std::string meshes;
  std::vector<std::string> notes;
  uint64_t elapsed_ms = 0;
  // elapsed_ms takes part, so two otherwise identical exports compare unequal when their timings
  // differ.
  bool operator==(const FullReport&) const = default;
};

inline auto json_record(qv_json::Tag<FullParams>) {
  using namespace qv_json;
  using P = FullParams;
  // The fallbacks below come from this default-built object, so the member initialisers stay the
  // one place to change a default. A new member of built-in type needs an initialiser, or this
  // const object does not compile.
  const P d;
  return record<P>(
      "FullParams", field_or("dir", &P::dir, d.dir), field_or_empty("start_date", &P::start_date),
      field_or_empty("interval_days", &P::interval_days), field_or_empty("policy", &P::policy),
      field_or("lang", &P::lang, d.lang), field_or("title", &P::title, d.title),
      field_or("workflow", &P::workflow, d.workflow), field_or("print_check", &P::print_check, d.print_check),
      field_or("self_intersections", &P::self_intersections, d.self_intersections),
      field_or("min_thickness_mm", &P::min_thickness_mm, d.min_thickness_mm),
      field_or("build_plate_mm", &P::build_plate_mm, d.build_plate_mm), field_or("report", &P::report, d.report),
      field_or("embed_renders", &P::embed_renders, d.embed_renders), field_or_empty("threads", &P::threads),
      field_or_empty("generated", &P::generated), field_or_empty("shells", &P::shells),
      field_or_empty("quality", &P::quality), field_or_empty("voxel_mm", &P::voxel_mm),
      field_or_empty("stamp", &P::stamp), field_or("stamp_code", &P::stamp_code, d.stamp_code),
      field_or_empty("parallel", &P::parallel));
}

inline auto json_record(qv_json::Tag<FullReport>) {
  using namespace qv_json;
  using R = FullReport;
  // Members stand in declaration order, with dir before aligners; report_value is the form that
  // puts aligners first.
  return record_objects_only<R>(
      "FullReport", field("dir", &R::dir), field("files", &R::files), field("aligners", &R::aligners),
      field("total_aligners", &R::total_aligners), field("start", &R::start), field("end", &R::end),
      field("total_days", &R::total_days), field_or_empty("print_check", &R::print_check),
      field("meshes", &R::meshes), field("notes", &R::notes), field("elapsed_ms", &R::elapsed_ms));
}

// Null gives the defaults; unknown members are refused by name.
qv_json::Result<FullParams> read_full_params(const qv_json::Value& v);
qv_json::Value full_params_schema();
// The report as the output command returns it: members in byte order.
qv_json::Value report_value(const FullReport& r);

}  // namespace qva_algo::export_::package
