/*
 * Plans the wear calendars of the arches and writes the stage table as CSV. plan_calendars counts
 * the active stages per arch, takes the longest as the common total, and runs the scheduler once
 * per series that has aligners. stages_csv then joins those calendars with the tooth poses of
 * local_poses, one row per tooth and stage. start_dates runs the same planning for callers that
 * need just the dates.
 */
#include "qva_algo/export/plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace qva_algo::export_ {

std::string_view arch_name(Arch arch) { return arch == Arch::Upper ? "upper" : "lower"; }
std::string_view arch_code(Arch arch) { return arch == Arch::Upper ? "SUP" : "INF"; }
std::string_view arch_label(Arch arch, Lang lang) {
  if (lang == Lang::It) return arch == Arch::Upper ? "arcata superiore" : "arcata inferiore";
  return arch == Arch::Upper ? "upper arch" : "lower arch";
}

std::expected<Plan, ExportError> plan_calendars(const ExportInput& input, const Params& params,
                                                const Attachments& attachments, const schedule::Clock& clock) {
  const std::vector<qva_model::Stage> stages(input.stages.begin(), input.stages.end());
  Plan plan;
  // All counts must be known before the first calendar is built, because each calendar gets the
  // total over both arches. With 12 upper and 9 lower stages the total is 12. An arch with no
  // active stage gets no entry, and so no calendar, models or table rows.
  for (const ArchSeries& s : input.series) {
    const uint32_t n = schedule::active_stages(s.arch, stages);
    if (n > 0 && !plan.counts.contains(s.arch)) plan.counts.emplace(s.arch, n);
  }
  if (plan.counts.empty()) return std::unexpected(ExportError::no_aligners());
  for (const auto& [arch, n] : plan.counts) plan.total = std::max(plan.total, n);

  schedule::Params sp = schedule::Params::defaults();
  // The date is set here in either case, so the error branch below can dereference it.
  sp.start_date = params.start_date ? *params.start_date : schedule::Date::today(clock).to_iso();
  // Without a given interval the scheduler's own default stays.
  if (params.interval_days) sp.interval_days = *params.interval_days;
  sp.policy = params.policy.value_or(Policy::Fixed);
  sp.lang = params.lang;

  for (const ArchSeries& s : input.series) {
    if (!plan.counts.contains(s.arch)) continue;
    auto att = attachments.find(s.arch);
    schedule::Input in = schedule::input_from_stages(
        s.arch, stages, att == attachments.end() ? std::vector<std::string>{} : att->second);
    in.passive = true;
    in.n_total = plan.total;
    auto cal = schedule::run(in, sp, clock);
    if (!cal) {
      // A bad date gets its own error, which carries the text that was refused.
      if (cal.error().kind == schedule::ScheduleErrorKind::InvalidStartDate)
        return std::unexpected(ExportError::bad_start_date(*sp.start_date));
      // An interval or a length the schedule refuses.
      return std::unexpected(ExportError::build(cal.error().message()));
    }
    plan.calendars.insert_or_assign(s.arch, std::move(*cal));
  }
  return plan;
}

namespace {

constexpr double kDegrees = 57.29577951308232;

// Turns a quaternion into a rotation vector: the direction is the axis, the length is the angle in
// radians. For (0, 0, 0.7071, 0.7071), v is 0.7071, f is 2 * atan2(v, w) / v = 2.2214, and z * f
// is 1.5708, a quarter turn about z.
Vec3 rotation_vector(const qv_case::Quat& q0) {
  double x = q0[0], y = q0[1], z = q0[2], w = q0[3];
  const double len = std::sqrt(x * x + y * y + z * z + w * w);
  // Written as a negation so that NaN fails it too. A quaternion without a usable length counts as
  // no rotation.
  if (!(len > 0.0) || !std::isfinite(len)) {
    x = y = z = 0.0;
    w = 1.0;
  } else {
    x /= len, y /= len, z /= len, w /= len;
  }
  // q and -q are the same rotation. Making w positive picks the turn of at most 180 degrees; at
  // exactly half a turn w can't decide, so the largest component is made positive to give one
  // fixed answer.
  bool flip = w < 0.0;
  if (w == 0.0) {
    const double ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    const double big = ax >= ay && ax >= az ? x : (ay >= az ? y : z);
    flip = big < 0.0;
  }
  if (flip) x = -x, y = -y, z = -z, w = -w;
  const double v = std::sqrt(x * x + y * y + z * z);
  // No rotation has no axis, and the next line would divide by zero.
  if (v == 0.0) return {0.0, 0.0, 0.0};
  const double f = 2.0 * std::atan2(v, w) / v;
  return {x * f, y * f, z * f};
}

// A value that rounds to zero is written as zero, whatever its sign.
std::string f3(double v) {
  std::string t = fmt::format("{:.3f}", v);
  if (t == "-0.000") t.erase(0, 1);
  return t;
}

}  // namespace

std::string stages_csv(const ExportInput& input, const std::map<Arch, schedule::Calendar>& calendars) {
  std::string out =
      "arch,stage,aligner,tooth,mesial_mm,buccal_mm,extrusion_mm,torque_deg,tip_deg,rotation_deg,start,end\n";
  for (const ArchSeries& s : input.series) {
    auto cal = calendars.find(s.arch);
    if (cal == calendars.end()) continue;
    const schedule::Calendar& c = cal->second;
    std::set<Fdi> listed;
    // A tooth is listed for all stages once any stage of the input mentions it, so each tooth has
    // the same number of rows.
    for (const auto& st : input.stages)
      for (const auto& [tooth, pose] : st.poses)
        if (anatomy::arch_of(tooth) == s.arch) listed.insert(tooth);
    const std::vector<Fdi> present(listed.begin(), listed.end());
    // The poses of each stage are worked out once here and not again for every tooth. Index 0 is
    // the start, hence the extra element.
    std::vector<std::map<Fdi, Pose>> at(c.n_active + 1u);
    for (uint32_t j = 0; j <= c.n_active; ++j) at[j] = local_poses(input.stages, s.arch, j);
    for (Fdi tooth : anatomy::arch_sequence(present, s.arch)) {
      auto sg = s.md_signs.find(tooth);
      // Mirrors the first axis when the sign of the tooth is negative; a tooth without a sign
      // keeps its values. A mirror of that axis reverses the shift along it and the turns about
      // the other two, but not the turn about the axis itself. This is why torque below has no
      // sign factor.
      const double sign = sg != s.md_signs.end() && sg->second < 0 ? -1.0 : 1.0;
      for (uint32_t j = 0; j <= c.n_active; ++j) {
        auto p = at[j].find(tooth);
        // A tooth not yet mentioned at this stage is still at its start and gives a row of zeros.
        const Pose pose = p == at[j].end() ? Pose::identity() : p->second;
        const Vec3 r = rotation_vector(pose.q);
        std::string start, end;
        // Row j - 1 of the calendar belongs to stage j. Stage 0 has no row, so its two date
        // columns stay empty.
        if (j >= 1 && j - 1 < c.rows.size()) {
          start = c.rows[j - 1].start.to_iso();
          end = c.rows[j - 1].end.to_iso();
        }
        // The order of the arguments must follow the header line. The aligner number is the stage
        // plus the offset of the calendar: stage 2 with offset 3 is aligner 5.
        out += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{}\n", arch_name(s.arch), j, j + c.offset,
                           unsigned{tooth.get()}, f3(pose.t[0] * sign), f3(pose.t[1]), f3(pose.t[2]),
                           f3(-(r[0] * kDegrees)), f3(r[1] * kDegrees * sign), f3(r[2] * kDegrees * sign), start,
                           end);
      }
    }
  }
  return out;
}

// Keys are the arch and the aligner number, not the stage. The plan is made with no attachments,
// and a plan that fails gives an empty map without saying why.
std::map<std::pair<Arch, uint32_t>, schedule::Date> start_dates(const ExportInput& input, const Params& params,
                                                                const schedule::Clock& clock) {
  std::map<std::pair<Arch, uint32_t>, schedule::Date> out;
  auto plan = plan_calendars(input, params, {}, clock);
  if (!plan) return out;
  for (const auto& [arch, cal] : plan->calendars)
    for (const auto& row : cal.rows) out.insert_or_assign({arch, row.aligner}, row.start);
  return out;
}

}  // namespace qva_algo::export_
