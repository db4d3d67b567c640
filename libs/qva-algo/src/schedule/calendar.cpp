/*
 * Turns the staged tooth poses of one arch into a dated wear calendar. input_from_stages() reduces
 * the stages to a pose list for each tooth, the last active stage and the IPR steps; run() checks
 * the parameters, gets the days of each aligner from stage_intervals() and lays the rows end to
 * end. next_visit() and day_of_stage() read the finished Calendar. JSON parameters pass through
 * read_params() first, but their ranges are checked in run().
 */
#include "qva_algo/schedule/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../strict.hpp"
#include "qv_base/numtext.hpp"
#include "qv_base/text.hpp"
#include "qva_algo/evidence.hpp"
#include "qva_model/describe.hpp"

namespace qva_algo::schedule {

namespace {

bool in_arch(Fdi f, anatomy::Arch arch) { return anatomy::arch_of(f) == arch; }

// The pointers refer into stages, which must outlive them unchanged. Stages with equal index keep
// their input order.
std::vector<const qva_model::Stage*> ordered(const std::vector<qva_model::Stage>& stages) {
  std::vector<const qva_model::Stage*> out;
  for (const auto& s : stages) out.push_back(&s);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->index < b->index; });
  return out;
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

Params Params::defaults() {
  Params p;
  // The row is used only if it is a whole number that fits uint32_t: 14 and 14.0 pass, 14.5 and
  // NaN do not, and interval_days then keeps its initial value.
  if (const evidence::Param* row = evidence::param("interval_days")) {
    if (row->value.kind == evidence::ParamKind::Integer && row->value.int_value >= 0 &&
        row->value.int_value <= UINT32_MAX)
      p.interval_days = static_cast<uint32_t>(row->value.int_value);
    else if (row->value.kind == evidence::ParamKind::Float && row->value.real_value == std::floor(row->value.real_value) &&
             row->value.real_value >= 0 && row->value.real_value <= UINT32_MAX)
      p.interval_days = static_cast<uint32_t>(row->value.real_value);
  }
  p.wear_hours = evidence::param_f64("wear_hours").value_or(22.0);
  return p;
}

std::string ScheduleError::message() const {
  switch (kind) {
    case ScheduleErrorKind::InvalidStartDate:
      return "invalid start date " + qv_base::quoted(text) + ": expected YYYY-MM-DD";
    case ScheduleErrorKind::IntervalOutOfRange:
      return "the interval of " + qv_base::num_plain(value) + " days per aligner is outside 1-" +
             std::to_string(kMaxIntervalDays);
    case ScheduleErrorKind::WearHoursOutOfRange:
      return "the wear time of " + qv_base::num_plain(value) + " hours a day is outside (0, 24]";
    case ScheduleErrorKind::TooManyAligners:
      return "a calendar of " + qv_base::num_plain(value) + " aligners is longer than " + std::to_string(kMaxAligners);
  }
  return {};
}

// Highest stage index at which a tooth of the arch differs from its previous pose by more than
// 1e-9 in some component; the first pose is compared with zero. If a tooth moves at stages 1 and 2
// and stage 3 repeats the pose, the result is 2.
uint32_t active_stages(anatomy::Arch arch, const std::vector<qva_model::Stage>& stages) {
  uint32_t best = 0;
  std::map<Fdi, Q> last;
  for (const qva_model::Stage* s : ordered(stages))
    for (const auto& [f, pose] : s->poses) {
      if (!in_arch(f, arch)) continue;
      const Q q = staging::q_from_pose(pose);
      Q& kept = last[f];
      for (int i = 0; i < 6; ++i)
        if (std::abs(q[i] - kept[i]) > 1e-9) best = std::max(best, s->index);
      kept = q;
    }
  return best;
}

Input input_from_stages(anatomy::Arch arch, const std::vector<qva_model::Stage>& stages,
                        std::vector<std::string> attachments) {
  Input in;
  in.n_active = active_stages(arch, stages);
  const auto order = ordered(stages);
  for (const qva_model::Stage* s : order)
    for (const auto& [f, pose] : s->poses) {
      if (!in_arch(f, arch)) continue;
      // Stages without a pose for this tooth repeat its last one, or zero before the first: poses
      // at stages 0 and 3 give q0 q0 q0 q3. A second pose for the same index is ignored.
      std::vector<Q>& list = in.movements[f];
      while (list.size() < s->index) list.push_back(list.empty() ? Q{} : list.back());
      if (list.size() == s->index) list.push_back(staging::q_from_pose(pose));
    }
  for (auto& [f, list] : in.movements) {
    if (list.empty() || list.front() != Q{}) list.insert(list.begin(), Q{});
    // Entries past the last active stage are cut. Shorter lists stay short, as stage_intervals()
    // repeats their last entry.
    if (list.size() > static_cast<size_t>(in.n_active) + 1) list.resize(static_cast<size_t>(in.n_active) + 1);
  }
  for (const qva_model::Stage* s : order)
    for (const qva_model::IprStep& step : s->ipr)
      if (in_arch(step.between.first, arch)) in.ipr.push_back({step.amount_mm, s->index, step.between});
  in.attachments = std::move(attachments);
  return in;
}

// The adaptive policy gives 14 days if some tooth moves by more than 1e-6 in a watched component
// between entries a - 1 and a, otherwise 7. Component 2 is watched for every tooth, 3 to 5 only
// from position 4 on, and 0 and 1 never count. interval_days serves the fixed policy alone.
std::vector<uint32_t> stage_intervals(const std::map<Fdi, std::vector<Q>>& movements, uint32_t n, Policy policy,
                                      uint32_t interval_days) {
  if (policy == Policy::Fixed || n == 0) return std::vector<uint32_t>(n, interval_days);
  std::vector<uint32_t> out;
  for (uint32_t a = 1; a <= n; ++a) {
    bool long_one = false;
    for (const auto& [f, list] : movements) {
      if (list.empty()) continue;
      const size_t m = list.size();
      // With 3 entries and a = 4 both indices clamp to 2, so a tooth past the end of its list
      // counts as still.
      const Q& cur = list[std::min<size_t>(m - 1, a)];
      const Q& prev = list[std::min<size_t>(m - 1, a - 1)];
      Q d;
      for (int i = 0; i < 6; ++i) d[i] = std::abs(cur[i] - prev[i]);
      if (anatomy::position(f) < 4)
        long_one = long_one || d[2] > 1e-6;
      else
        long_one = long_one || d[2] > 1e-6 || d[3] > 1e-6 || d[4] > 1e-6 || d[5] > 1e-6;
    }
    out.push_back(long_one ? 14 : 7);
  }
  return out;
}

std::expected<Calendar, ScheduleError> run(const Input& input, const Params& params, const Clock& clock) {
  Date start;
  if (params.start_date) {
    auto d = Date::parse(*params.start_date);
    if (!d) return std::unexpected(ScheduleError{ScheduleErrorKind::InvalidStartDate, *params.start_date, 0.0});
    start = *d;
  } else {
    start = Date::today(clock);
  }
  // Zero days would end every aligner the day before it starts.
  if (params.interval_days < 1 || params.interval_days > kMaxIntervalDays)
    return std::unexpected(ScheduleError{ScheduleErrorKind::IntervalOutOfRange, {}, double(params.interval_days)});
  // Written as a negated range so that NaN is refused too.
  if (!(params.wear_hours > 0.0 && params.wear_hours <= 24.0))
    return std::unexpected(ScheduleError{ScheduleErrorKind::WearHoursOutOfRange, {}, params.wear_hours});
  const uint32_t n = input.passive ? std::max(input.n_total, input.n_active) : input.n_active;
  if (n > kMaxAligners)
    return std::unexpected(ScheduleError{ScheduleErrorKind::TooManyAligners, {}, double(n)});
  std::vector<uint32_t> days = stage_intervals(input.movements, input.n_active, params.policy, params.interval_days);
  // Passive aligners take over the days of the last active one: with 10 active of 12, aligners 11
  // and 12 copy aligner 10. With no active aligner there is nothing to copy and interval_days
  // applies.
  const uint32_t fill = days.empty() ? params.interval_days : days.back();
  days.resize(n, fill);

  Calendar c;
  uint32_t first = 0;
  for (uint32_t a = 1; a <= n; ++a) {
    Row r;
    r.aligner = a;
    r.number = input.offset + a;
    r.passive = a > input.n_active;
    r.days = days[a - 1];
    r.first_day = first;
    r.start = start.add_days(first);
    // The end day is itself worn: 7 days from day 0 end on day 6, and the next row starts on day
    // 7.
    r.end = r.start.add_days(static_cast<int64_t>(r.days) - 1);
    // Attachments are listed on the first aligner, and not at all in a calendar that starts with
    // an offset.
    if (a == 1 && input.offset == 0 && !input.attachments.empty()) {
      std::string list;
      for (const std::string& t : input.attachments) list += (list.empty() ? "" : ", ") + t;
      r.todo.push_back((params.lang == Lang::It ? "applicare gli attachment (" : "bond the attachments (") + list + ")");
    }
    for (const IprEvent& e : input.ipr)
      if (e.stage == a)
        r.todo.push_back("IPR " + e.between.first.to_string() + "|" + e.between.second.to_string() + " " +
                         two_decimals(e.amount_mm) + " mm");
    first += r.days;
    c.rows.push_back(std::move(r));
  }
  c.n_active = input.n_active;
  c.n_total = n;
  c.start = start;
  c.offset = input.offset;
  c.total_days = first;
  // The day after the last worn one, the same date that next_visit() gives for the last row.
  c.end = start.add_days(first);
  c.wear_hours = params.wear_hours;
  c.policy = params.policy;
  return c;
}

// aligner counts from 1 within this calendar, without the offset. 0 is read as the first row and a
// number past the end as the last.
std::optional<Date> next_visit(const Calendar& c, uint32_t aligner) {
  if (c.rows.empty()) return std::nullopt;
  const size_t k = std::clamp<size_t>(aligner, 1, c.rows.size());
  return c.rows[k - 1].end.add_days(1);
}

// Maps a fractional stage to days since the start. With 7 days for each row, x = 2.5 is halfway
// through the third: 14 + 7 * 0.5 = 17.5. A whole x is the end of its row, so 2 gives 14. Beyond
// the last row its pace goes on: 3 rows and x = 4 give 28. Zero, negative and NaN give 0.
double day_of_stage(const Calendar& c, double x) {
  if (!(x > 0.0) || c.rows.empty()) return 0.0;
  const double k = std::min(std::ceil(x), static_cast<double>(c.rows.size()));
  const Row& r = c.rows[static_cast<size_t>(k) - 1];
  return static_cast<double>(r.first_day) + static_cast<double>(r.days) * (x - (k - 1.0));
}

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  if (auto e = detail::check_fields(v, {"start_date", "interval_days", "policy", "wear_hours", "lang"}))
    return std::unexpected(*e);
  if (!v.is_object()) return std::unexpected(qv_json::invalid_type(v, "struct Params"));
  auto r = qv_json::read<Params>(v);
  if (!r) return r;
  // A missing key gets the default from the evidence table, not the plain initial value of the
  // struct; a given value is kept even if run() will refuse it.
  const Params d = Params::defaults();
  if (!v.contains("interval_days")) r->interval_days = d.interval_days;
  if (!v.contains("wear_hours")) r->wear_hours = d.wear_hours;
  return r;
}

qv_json::Value params_schema() {
  using qv_json::Value;
  // These are the defaults that read_params() fills in, so the schema shows what a missing key
  // gets.
  const Params d = Params::defaults();
  Value policy = qva_model::enum_schema_of("How the days of wear of each aligner are chosen.",
                                           {{"fixed", "Every aligner for the same number of days."},
                                            {"adaptive", "7 or 14 days, depending on the movements of the aligner."}},
                                           false);
  Value lang = qva_model::enum_schema_of("Language of the text of the calendar.", {{"en", "English."}, {"it", "Italian."}},
                                         false);
  Value props = {
      {"start_date",
       {{"type", {"string", "null"}},
        {"description", "Delivery date of the first aligner, `YYYY-MM-DD` (default today)."},
        {"default", nullptr}}},
      {"interval_days",
       {{"type", "integer"},
        {"format", "uint32"},
        {"minimum", 0},
        {"maximum", 4294967295u},
        {"description", "Days of wear of each aligner (fixed policy; also the fallback)."},
        {"default", d.interval_days}}},
      {"policy", {{"$ref", "#/$defs/Policy"}, {"description", "Interval policy."}, {"default", "fixed"}}},
      {"wear_hours",
       {{"type", "number"}, {"format", "double"}, {"description", "Hours of wear per day."}, {"default", d.wear_hours}}},
      {"lang", {{"$ref", "#/$defs/Lang"}, {"description", "Language of the text."}, {"default", "en"}}},
  };
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the calendar."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", {{"Policy", policy}, {"Lang", lang}}}};
}

}  // namespace qva_algo::schedule
