/*
 * Turns the treatment stages of one arch into dated rows and carries both the settings and the
 * result as JSON. Stage data enters through `input_from_stages`, which builds an `Input`; `run`
 * combines that with `Params` and a clock and gives back either a `Calendar` or a `ScheduleError`.
 * The queries `next_visit` and `day_of_stage` take a finished `Calendar` by const reference, so
 * they come after a successful `run`. No state is shared between calls: everything a step needs is
 * passed in.
 */
#pragma once
// The wear calendar of one arch: for every aligner its number, the day it
// is put in, its days of wear, whether it is passive, and what is done
// before it (attachments, interproximal reduction).
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_model/settings.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::schedule {

using qv_case::Fdi;
using staging::Q;

// The case settings' interval policy: "fixed", "adaptive".
using Policy = qva_model::IntervalPolicy;

// The report's text table uses this same enum, with one text column per language, so a further
// language needs an enumerator, a JSON word below and a column there.
enum class Lang : uint8_t { En, It };
constexpr auto json_enum(qv_json::Tag<Lang>) {
  return qv_json::enumeration<Lang>("Lang", {{Lang::En, "en"}, {Lang::It, "it"}});
}

struct Params {
  // Kept as text rather than as a `Date`, so a rejected value can be handed back unchanged in
  // `ScheduleError::text`.
  std::optional<std::string> start_date;
  uint32_t interval_days = 14;
  Policy policy = Policy::Fixed;
  double wear_hours = 22.0;
  Lang lang = Lang::En;

  // interval_days and wear_hours from the clinical defaults table.
  static Params defaults();
  bool operator==(const Params&) const = default;
};

struct IprEvent {
  double amount_mm = 0.0;
  uint32_t stage = 0;
  std::pair<Fdi, Fdi> between{qva_model::any_tooth(), qva_model::any_tooth()};
  bool operator==(const IprEvent&) const = default;
};

struct Input {
  std::vector<IprEvent> ipr;
  std::vector<std::string> attachments;
  bool passive = false;
  uint32_t n_total = 0;
  // Being a `std::map`, it is walked in ascending tooth order, whatever the order of insertion.
  std::map<Fdi, std::vector<Q>> movements;  // element k: the staging vector at stage k
  uint32_t n_active = 0;
  uint32_t offset = 0;
};

struct Row {
  uint32_t aligner = 0;
  uint32_t number = 0;
  bool passive = false;
  Date start;
  Date end;
  uint32_t days = 0;
  uint32_t first_day = 0;
  std::vector<std::string> todo;
  bool operator==(const Row&) const = default;
};

// Holds the wear hours and the policy but not the nominal interval; the length of each aligner's
// wear has to be read from its row's `days`.
struct Calendar {
  std::vector<Row> rows;
  uint32_t n_active = 0;
  uint32_t n_total = 0;
  Date start;
  uint32_t offset = 0;
  Date end;
  uint32_t total_days = 0;
  double wear_hours = 22.0;
  Policy policy = Policy::Fixed;
  bool operator==(const Calendar&) const = default;
};

enum class ScheduleErrorKind : uint8_t { InvalidStartDate, IntervalOutOfRange, WearHoursOutOfRange, TooManyAligners };

struct ScheduleError {
  ScheduleErrorKind kind = ScheduleErrorKind::InvalidStartDate;
  std::string text;   // the rejected start date
  // One double serves all three numeric kinds; it holds every `uint32_t` exactly, so a rejected
  // interval or count loses no digits.
  double value = 0.0;  // the rejected interval, wear hours or aligner count
  std::string message() const;
  bool operator==(const ScheduleError&) const = default;
};

// Most days per aligner and most aligners per calendar.
inline constexpr uint32_t kMaxIntervalDays = 366;
// At both limits a calendar spans 366 * 10000 = 3,660,000 days, far below what the 32-bit
// `total_days` can hold.
inline constexpr uint32_t kMaxAligners = 10000;

uint32_t active_stages(anatomy::Arch arch, const std::vector<qva_model::Stage>& stages);
Input input_from_stages(anatomy::Arch arch, const std::vector<qva_model::Stage>& stages,
                        std::vector<std::string> attachments);
std::vector<uint32_t> stage_intervals(const std::map<Fdi, std::vector<Q>>& movements, uint32_t n, Policy policy,
                                      uint32_t interval_days);
// The clock is a parameter so that a caller can supply a fixed time and get repeatable results.
std::expected<Calendar, ScheduleError> run(const Input& input, const Params& params,
                                           const Clock& clock = system_seconds);
std::optional<Date> next_visit(const Calendar& c, uint32_t aligner);
// The stage is a double, so positions between two whole stages can be asked for as well.
double day_of_stage(const Calendar& c, double stage);

// Found by argument-dependent lookup through the type inside `Tag`, so it has to stay in the
// namespace of `Row`.
inline auto json_record(qv_json::Tag<Row>) {
  using namespace qv_json;
  return record_objects_only<Row>("Row", field("aligner", &Row::aligner), field("number", &Row::number),
                                  field("passive", &Row::passive), field("start", &Row::start),
                                  field("end", &Row::end), field("days", &Row::days),
                                  field("first_day", &Row::first_day), field("todo", &Row::todo));
}
inline auto json_record(qv_json::Tag<Calendar>) {
  using namespace qv_json;
  using C = Calendar;
  return record_objects_only<C>("Calendar", field("rows", &C::rows), field("n_active", &C::n_active),
                                field("n_total", &C::n_total), field("start", &C::start),
                                field("offset", &C::offset), field("end", &C::end),
                                field("total_days", &C::total_days), field("wear_hours", &C::wear_hours),
                                field("policy", &C::policy));
}
inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  using P = Params;
  // The fallbacks 14, fixed, 22.0 and English repeat the member initialisers of `Params`; changing
  // one place alone would make a parsed empty object differ from a default-constructed `Params`.
  return record_objects_only<P>("Params", field_or_empty("start_date", &P::start_date),
                                field_or("interval_days", &P::interval_days, 14u),
                                field_or("policy", &P::policy, Policy::Fixed),
                                field_or("wear_hours", &P::wear_hours, 22.0), field_or("lang", &P::lang, Lang::En));
}
// Unknown properties refused; missing ones take the table's defaults.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

}  // namespace qva_algo::schedule
