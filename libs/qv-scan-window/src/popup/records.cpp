// The never-failing readers of the rig's JSON records and the number texts
// of the rig blocks.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "qv_scan_window/popup/turntable.hpp"
#include "qv_json/member.hpp"

namespace qv_scan_window::turntable {

using qv_json::Value;

namespace {

using qv_json::member;

// Any JSON number passes, whole or not, and is narrowed from double to float. A missing member or
// another type gives nullopt, so each caller picks its own fallback: 0 for a plain field, or an
// empty optional where "not reported" must stay distinct from zero.
std::optional<float> number(const Value& v, const char* name) {
  const Value* m = member(v, name);
  if (!m || !m->is_number()) return std::nullopt;
  return static_cast<float>(m->get<double>());
}

// A value held as a signed integer passes only from 0 up, so -1 gives nullopt instead of wrapping
// to a huge unsigned number.
std::optional<uint64_t> count(const Value& v, const char* name) {
  const Value* m = member(v, name);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  if (m->is_number_integer() && m->get<int64_t>() >= 0) return static_cast<uint64_t>(m->get<int64_t>());
  return std::nullopt;
}

// An oversized count is treated like a missing one rather than cut: 4294967296 would become 0 in
// the cast.
std::optional<uint32_t> count32(const Value& v, const char* name) {
  auto c = count(v, name);
  if (!c || *c > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(*c);
}

// Unlike count32, an oversized count stays at the top of the range: 5000000000 reads as
// 4294967295. A missing or unusable member reads as 0.
uint32_t saturated32(const Value& v, const char* name) {
  auto c = count(v, name);
  return c ? static_cast<uint32_t>(std::min<uint64_t>(*c, 0xFFFFFFFFull)) : 0;
}

std::optional<std::string> text(const Value& v, const char* name) {
  const Value* m = member(v, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Just a JSON true counts; a number 1 or a string "true" reads as false.
bool flag(const Value& v, const char* name) {
  const Value* m = member(v, name);
  return m && m->is_boolean() && m->get<bool>();
}

}  // namespace

// The largest deviation in either direction: {-0.4, 0.2} gives 0.4, and an empty list gives 0.
float QualityReport::loop_error() const {
  float m = 0;
  for (float e : loop_error_deg) m = std::max(m, std::fabs(e));
  return m;
}

PassSnap PassSnap::from_json(const Value& v) {
  PassSnap p;
  p.tilt_deg = number(v, "tilt_deg").value_or(0);
  p.stops = count(v, "stops").value_or(0);
  p.corrected_deg = number(v, "corrected_deg").value_or(0);
  p.corrected_mm = number(v, "corrected_mm").value_or(0);
  p.rescued_stops = count(v, "rescued_stops").value_or(0);
  p.rejected_stops = count(v, "rejected_stops").value_or(0);
  p.rejected = flag(v, "rejected");
  return p;
}

std::optional<ReconSnap> ReconSnap::from_json(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  ReconSnap r;
  r.resolution_mm = number(v, "resolution_mm");
  r.stops = count(v, "stops").value_or(0);
  // The member comes in two forms, a count or a boolean. True means that all stops were refined,
  // so stops must be read before this: 12 stops with true give 12. With neither form the field
  // keeps its default.
  if (auto c = count(v, "refined"))
    r.refined = *c;
  else if (flag(v, "refined"))
    r.refined = r.stops;
  r.mean_rms_before_mm = number(v, "mean_rms_before_mm");
  r.mean_rms_mm = number(v, "mean_rms_mm");
  r.vertices = count(v, "vertices").value_or(0);
  r.faces = count(v, "faces").value_or(0);
  r.seconds = number(v, "seconds");
  r.rejected_stops = count(v, "rejected_stops").value_or(0);
  r.rejected_passes = count(v, "rejected_passes").value_or(0);
  r.rescued_stops = count(v, "rescued_stops").value_or(0);
  // PassSnap::from_json has no failure result, so the list keeps the length and order of the
  // array.
  if (const Value* a = member(v, "pass_details"); a && a->is_array())
    for (const Value& e : *a) r.pass_details.push_back(PassSnap::from_json(e));
  r.warning = text(v, "warning");
  return r;
}

std::optional<FinishSnap> FinishSnap::from_json(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  FinishSnap f;
  f.islands_removed = count(v, "islands_removed").value_or(0);
  f.nonmanifold_fixed = count(v, "nonmanifold_fixed").value_or(0);
  f.holes_filled = count(v, "holes_filled").value_or(0);
  f.holes_left = count(v, "holes_left").value_or(0);
  f.faces_before = count(v, "faces_before").value_or(0);
  f.faces_after = count(v, "faces_after").value_or(0);
  f.max_error_mm = number(v, "max_error_mm");
  return f;
}

// Two things reject the whole record: steps that is missing or no 32-bit count, and a step beyond
// 32 bits. Other bad members just fall back to a default or stay empty.
std::optional<JobSnap> JobSnap::from_json(const Value& v) {
  auto steps = count32(v, "steps");
  if (!steps) return std::nullopt;
  JobSnap j;
  j.steps = *steps;
  if (member(v, "step")) {
    auto c = count(v, "step");
    if (c && *c > 0xFFFFFFFFull) return std::nullopt;
    j.step = c ? static_cast<uint32_t>(*c) : 1;
  } else {
    j.step = 1;
  }
  // Steps 4 with step 9 gives 4. The inner max keeps the upper bound at 1 or more when steps is 0,
  // because std::clamp needs low <= high.
  j.step = std::clamp<uint32_t>(j.step, 1, std::max<uint32_t>(j.steps, 1));
  const auto state = text(v, "state");
  // A paused job also counts as running, so running_of and Snapshot::moving still see it as live.
  // An absent state equals none of these strings and leaves both flags false.
  j.running = state == "running" || state == "paused";
  j.paused = state == "paused";
  if (state == "failed") j.failure = ScanFailure(text(v, "error").value_or("other"), text(v, "error_detail").value_or(""));
  j.tilt_deg = number(v, "tilt_deg");
  j.phase = text(v, "phase");
  if (const Value* c = member(v, "calibration"); c && c->is_object()) {
    CalReport r;
    r.rms_deg = number(*c, "rms_deg");
    r.rms_mm = number(*c, "rms_mm");
    r.pairs = count32(*c, "pairs").value_or(0);
    r.pairs_expected = count32(*c, "pairs_expected").value_or(0);
    r.angle_gain = number(*c, "angle_gain");
    j.calibration = r;
  }
  if (const Value* q = member(v, "quality"); q && q->is_object()) {
    QualityReport r;
    // Saturated, so an oversized stop count still reads as large, whereas an oversized pairs count
    // above drops to 0.
    r.stops = saturated32(*q, "stops");
    r.flagged_stops = saturated32(*q, "flagged_stops");
    r.frames = count(*q, "frames").value_or(0);
    r.fused = count(*q, "fused").value_or(0);
    r.mean_rms_mm = number(*q, "mean_rms_mm");
    // Entries that are not numbers are skipped, so a position in loop_error_deg need not match the
    // position in the source array.
    if (const Value* a = member(*q, "loop_error_deg"); a && a->is_array())
      for (const Value& e : *a)
        if (e.is_number()) r.loop_error_deg.push_back(static_cast<float>(e.get<double>()));
    r.warning = text(*q, "warning");
    j.quality = r;
  }
  // A value that is not an object leaves the report empty without failing the job.
  if (const Value* r = member(v, "reconstruction")) j.reconstruction = ReconSnap::from_json(*r);
  if (const Value* f = member(v, "finish")) j.finish = FinishSnap::from_json(*f);
  j.reconnects = saturated32(v, "reconnects");
  j.reconnecting = flag(v, "reconnecting");
  j.kept_stops = count32(v, "kept_stops");
  return j;
}

std::optional<JobSnap> JobSnap::running_of(const std::optional<JobSnap>& j) {
  if (j && j->running) return j;
  return std::nullopt;
}

std::optional<CalSnap> CalSnap::from_json(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  CalSnap c;
  c.turntable_id = text(v, "turntable_id");
  c.scanner_serial = text(v, "scanner_serial");
  // A string is parsed as a timestamp and a number is taken as seconds. A string that does not
  // parse leaves created empty; the count form is not tried after it.
  if (auto s = text(v, "created"))
    c.created = rfc3339_secs(*s);
  else
    c.created = count(v, "created");
  c.fit_rms_deg = number(v, "fit_rms_deg").value_or(0);
  c.fit_rms_mm = number(v, "fit_rms_mm").value_or(0);
  return c;
}

std::optional<TableInfo> TableInfo::from_json(const Value& v) {
  auto b = text(v, "backend"), id = text(v, "id");
  if (!b || !id) return std::nullopt;
  return TableInfo{*b, *id, text(v, "name").value_or("")};
}

TableSnap TableSnap::from_json(const Value& v) {
  TableSnap t;
  if (const Value* axes = member(v, "axes"); axes && axes->is_array()) {
    // The first tilt axis wins. Each bound falls back on its own, so an axis with just min_deg -10
    // gives -10 to 30.
    for (const Value& a : *axes) {
      if (text(a, "kind") == "tilt") {
        t.tilt_range = std::pair{number(a, "min_deg").value_or(-30), number(a, "max_deg").value_or(30)};
        break;
      }
    }
  }
  t.connected = flag(v, "connected");
  if (const Value* i = member(v, "info")) t.info = TableInfo::from_json(*i);
  t.rotate_deg = number(v, "rotate_deg");
  t.tilt_deg = number(v, "tilt_deg");
  t.busy = flag(v, "busy");
  t.calibration_outdated = flag(v, "calibration_outdated");
  return t;
}

// --- RFC 3339 -------------------------------------------------------------------

namespace {

// Takes an optional sign and then digits alone; an empty text or a lone sign gives nullopt. There
// is no overflow check, so pass short texts: the callers here cut out at most four characters.
std::optional<int64_t> whole(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return neg ? -v : v;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month lengths before it fixed.
  y -= m <= 2;
  // The y - 399 makes the division round down for negative years, so yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months are numbered from March = 0; April, number 1, gives (153 + 2) / 5 = 31 days before it.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The last term moves day 0 to 1970-01-01; 1970-01-02 comes out as 1.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<uint64_t> rfc3339_secs(std::string_view s) {
  // The length test must come first, as it makes the fixed positions here and the substrings below
  // valid.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' '))
    return std::nullopt;
  auto y = whole(s.substr(0, 4)), mo = whole(s.substr(5, 2)), d = whole(s.substr(8, 2));
  auto h = whole(s.substr(11, 2)), mi = whole(s.substr(14, 2)), se = whole(s.substr(17, 2));
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  // A fraction of a second is dropped, not rounded. If the text ends after it, the offset stays 0
  // and the time is read as UTC.
  size_t i = 19;
  while (i < s.size() && (s[i] == '.' || (s[i] >= '0' && s[i] <= '9'))) ++i;
  int64_t offset = 0;
  if (i < s.size()) {
    const char c = s[i];
    if (c == 'Z' || c == 'z') {
    } else if (c == '+' || c == '-') {
      if (s.size() - i < 6) return std::nullopt;
      auto oh = whole(s.substr(i + 1, 2)), om = whole(s.substr(i + 4, 2));
      if (!oh || !om) return std::nullopt;
      offset = *oh * 3600 + *om * 60;
      if (c == '-') offset = -offset;
    } else {
      return std::nullopt;
    }
  }
  // The offset is subtracted to get from local time to UTC: 1970-01-02T00:00:00+01:00 gives 86400
  // - 3600 = 82800.
  const int64_t secs = days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *se - offset;
  if (secs < 0) return std::nullopt;
  return static_cast<uint64_t>(secs);
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string deg(float v) {
  // Values that would print as zero become a plain 0, so -0.04 gives "0.0" without a minus sign.
  // The negated comparison also catches NaN.
  if (!(std::fabs(v) >= 0.05f)) v = 0;
  if (v < 0) return "\u2212" + fixed(-v, 1);
  return fixed(v, 1);
}

// Brings an angle into the range above -180 up to and including 180: 190 gives -170, -190 gives
// 170 and 540 gives 180.
float fold_deg(float v) {
  float r = std::fmod(v, 360.0f);
  if (r < 0) r += 360;
  if (r > 180) r -= 360;
  return r;
}

// Acquisition has no key of its own, so the caller gets nullopt. An unknown phase still gets a
// key, the "other" one.
std::optional<std::string> phase_key(std::string_view p) {
  static constexpr std::string_view kKnown[] = {"refine", "fuse", "extract", "clean", "fill-holes", "optimise"};
  if (p == "acquire") return std::nullopt;
  for (auto k : kKnown)
    if (k == p) return "scan-phase-" + std::string(k);
  return std::string("scan-phase-other");
}

}  // namespace qv_scan_window::turntable
