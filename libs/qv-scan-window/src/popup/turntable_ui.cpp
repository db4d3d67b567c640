// The turntable panel, the calibration block, the automatic-scan block and
// its confirmation, with the helpers they compute from.
#include <charconv>
#include <cmath>
#include <utility>

#include "popup/kit.hpp"
#include "qv_base/text.hpp"
#include "qv_scan_window/popup.hpp"

namespace qv_scan_window::turntable {

using qv_json::Value;

// An index past the fifth entry gives 0.10 mm instead of reading beyond the table, so a bad
// selection still yields a usable resolution.
float resolution_of(size_t index) { return index < 5 ? kResolutions[index] : 0.10f; }

std::string tilts_text(std::span<const float> tilts) {
  std::string out;
  for (size_t i = 0; i < tilts.size(); ++i) {
    char buf[32];
    // to_chars writes the shortest text that reads back as the same float and ignores the locale,
    // so 7.5 becomes "7.5" with a point. It adds no terminating zero, hence the append up to
    // r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, tilts[i]);
    if (i) out += ", ";
    out.append(buf, r.ptr);
  }
  return out;
}

namespace {
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never scanned again; when the
  // replacement is empty it resumes at the same spot. The pattern must not be empty, since it
  // would match everywhere and the loop would not end.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}
}  // namespace

// Reads a single angle and returns nothing unless the whole item is a number within the limits,
// both ends included. Typographic minus and degree signs are normalised first, so "−12.5°" gives
// -12.5.
std::optional<float> parse_tilts(std::string_view item, float min_deg, float max_deg) {
  std::string s(item);
  replace_all(s, "\u2212", "-");
  replace_all(s, "\u00B0", "");
  // Trimming comes after the degree sign is removed, so the space left by "10 °" goes too.
  // from_chars accepts neither leading blanks nor a plus sign, which is why both are stripped by
  // hand.
  std::string_view v = qv_base::trim_ascii(s);
  while (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  // The end pointer check rejects trailing text: "10x" parses as 10 but stops before the x.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  const float f = static_cast<float>(d);
  // from_chars accepts "nan", and NaN fails both range comparisons, so only the isfinite test
  // turns it away.
  if (!std::isfinite(f) || f < min_deg || f > max_deg) return std::nullopt;
  return f;
}

// Presets 0 and 1 return fixed lists without looking at the limits; any other preset parses the
// typed text. An empty result means the text can't be used, and auto_ui then shows the error and
// keeps the start button disabled.
std::optional<std::vector<float>> TableUi::tilts(float min_deg, float max_deg) const {
  if (preset == 0) return std::vector<float>(std::begin(kArch), std::end(kArch));
  if (preset == 1) return std::vector<float>{0};
  std::vector<float> out;
  std::string_view rest = tilts_text;
  while (true) {
    const size_t cut = rest.find_first_of(",;");
    std::string_view piece = qv_base::trim_ascii(rest.substr(0, cut));
    // Blank pieces are skipped, so "-20, -10;; 0," yields -20, -10 and 0. One bad or out-of-range
    // piece rejects the whole list rather than silently dropping a tilt. Order and duplicates are
    // kept.
    if (!piece.empty()) {
      auto v = parse_tilts(piece, min_deg, max_deg);
      if (!v) return std::nullopt;
      out.push_back(*v);
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // Text made only of blanks and separators counts as unusable, so a custom scan has at least one
  // tilt.
  if (out.empty()) return std::nullopt;
  return out;
}

// Builds the parameters of "scan.auto" from the panel's settings. Stop-and-capture is chosen only
// with a matching calibration and mode 0; otherwise the scan is continuous, whatever mode was
// picked earlier. Only the fields of the chosen mode are added.
Value TableUi::auto_params(std::span<const float> tilts, bool calibrated) const {
  Value list = Value::array();
  for (float t : tilts) list.push_back(double(t));
  Value p{{"tilts_deg", list},
          {"rotation_deg", double(rotation_deg)},
          {"resolution_mm", double(resolution_of(resolution))},
          {"finish", finish},
          {"refine", refine}};
  if (calibrated && mode == 0) {
    p["mode"] = "stop-and-capture";
    p["step_deg"] = double(stop_step_deg);
    const float r = std::round(stop_frames);
    // The range is settled before the cast, because converting an out-of-range float to an integer
    // is undefined. NaN and values rounding to zero or less give 0, and 2.6 gives 3. As a float
    // the upper literal is 4294967296, so each smaller float fits in 32 bits.
    uint64_t frames = !(r > 0) ? 0 : (r >= 4294967295.0f ? 4294967295ull : static_cast<uint64_t>(r));
    p["frames_per_stop"] = frames;
  } else {
    p["mode"] = "continuous";
    p["deg_per_s"] = double(speed_deg_s);
  }
  return p;
}

// Replaces both lists from a device listing. A missing or wrongly typed key leaves its list empty,
// and devices that from_json can't read are skipped.
void TableUi::listed(const Value& out) {
  devices.clear();
  if (out.is_object() && out.contains("devices") && out["devices"].is_array())
    for (const Value& d : out["devices"])
      if (auto i = TableInfo::from_json(d)) devices.push_back(*i);
  backends.clear();
  if (out.is_object() && out.contains("backends") && out["backends"].is_array())
    for (const Value& b : out["backends"]) {
      // Keeps only backends that explicitly report "available": false. A missing or non-boolean
      // flag is not treated as a failure, so no warning row appears for it.
      if (!b.is_object() || !b.contains("available") || !b["available"].is_boolean() || b["available"].get<bool>())
        continue;
      Backend e;
      if (b.contains("id") && b["id"].is_string()) e.id = b["id"].get<std::string>();
      if (b.contains("error_code") && b["error_code"].is_string()) e.error_code = b["error_code"].get<std::string>();
      backends.push_back(e);
    }
  // Prefers the first device whose backend isn't "sim", replacing the earlier selection. If there
  // is none, the old index is kept but clamped to the new list, or set to 0 when the list is
  // empty.
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].backend != "sim") {
      selected = i;
      break;
    }
  selected = devices.empty() ? 0 : std::min(selected, devices.size() - 1);
}

// Points the selection at the table that was just connected, matched by id. A table absent from
// the list is appended so that the selection has an entry to refer to; a result that can't be read
// changes nothing.
void TableUi::connected(const Value& out) {
  if (!out.is_object() || !out.contains("turntable")) return;
  auto info = TableInfo::from_json(out["turntable"]);
  if (!info) return;
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].id == info->id) {
      selected = i;
      return;
    }
  devices.push_back(*info);
  selected = devices.size() - 1;
}

std::string backend_name(std::string_view id) {
  const std::string key = "turntable-backend-" + std::string(id);
  std::string s = t(key);
  // Getting the key itself back is taken to mean there is no text for this backend, so the raw id
  // is shown.
  return s == key ? std::string(id) : s;
}

std::optional<std::string> speed_hint(float v, float f) {
  // The negated comparisons also catch NaN, and the 0.5 fps floor keeps the division away from
  // zero.
  if (!(f >= 0.5f) || !(v / f > 2.5f)) return std::nullopt;
  return tr_a("turntable-speed-hint",
              {{"fps", fixed(f, 1)}, {"deg", fixed(v / f, 1)}, {"speed", fixed(std::max(2 * f, 2.0f), 0)}});
}

// Both residuals must meet a grade's limits, so the worse one decides: 0.8 degrees with 1.5 mm is
// Fair, and 2.0 degrees with 2.1 mm is Poor. Two zeros are treated as no measurement, not as a
// perfect fit.
std::optional<Grade> grade(const CalSnap& c) {
  const float d = c.fit_rms_deg, m = c.fit_rms_mm;
  if (d == 0 && m == 0) return std::nullopt;
  if (d <= 1.0f && m <= 1.0f) return Grade::Good;
  if (d <= 2.5f && m <= 2.0f) return Grade::Fair;
  return Grade::Poor;
}

// Integer division rounds down, and hours run on until two full days: 172799 s shows as 47 hours
// and 172800 s as 2 days. The days text therefore never has to say 1.
std::string calibrated_ago(uint64_t s) {
  if (s <= 59) return t("turntable-cal-now");
  if (s <= 3599) return tr_n("turntable-cal-minutes", std::to_string(s / 60));
  if (s >= 172800) return tr_n("turntable-cal-days", std::to_string(s / 86400));
  return tr_n("turntable-cal-hours", std::to_string(s / 3600));
}

uint64_t age_secs(std::optional<uint64_t> created, int64_t now) {
  // An unknown creation time, a negative clock or a creation time in the future all give age 0.
  // Testing these first keeps the unsigned subtraction from wrapping round to a huge age.
  if (!created || now < 0 || uint64_t(now) < *created) return 0;
  return uint64_t(now) - *created;
}

}  // namespace qv_scan_window::turntable

namespace qv_scan_window::popup {

using qv_json::Value;
using turntable::JobSnap;
namespace w = qv_ui::widgets;
using w::BadgeTone;
using w::ButtonKind;

// Returns the stored calibration only if it fits the current table and scanner. The panel's grade
// and the choice between starting a scan at once and asking first both rest on this result.
std::optional<turntable::CalSnap> matching(const Snapshot& s) {
  if (!s.calibration) return std::nullopt;
  const auto& c = *s.calibration;
  const auto& info = s.table.info;
  // The table test is strict: either both sides have an id and they agree, or neither has one. An
  // id known on one side only is a mismatch.
  const bool table = (!c.turntable_id && !info) || (c.turntable_id && info && *c.turntable_id == info->id);
  const auto& dev = s.status.device;
  // The scanner test is lenient: if either serial is unknown it passes, and only two known,
  // different serials rule the calibration out.
  const bool scanner = !c.scanner_serial || !dev || !dev->serial || *dev->serial == *c.scanner_serial;
  if (table && scanner) return c;
  return std::nullopt;
}

namespace {

// A true result also proves that the optional holds a job, so callers can dereference it after
// this check.
bool running(const std::optional<JobSnap>& j) { return j && j->running; }

void calibration_progress(qv_ui::Ui& ui, const JobSnap& job) {
  const std::string text = job.reconnecting
                               ? t("turntable-reconnecting")
                               : tr_n("turntable-cal-progress", std::to_string(job.step) + " / " + std::to_string(job.steps));
  kit::progress(ui, text, job);
  if (job.reconnects != 0) kit::reconnect_warning(ui, job.reconnects);
}

void calibration_report(qv_ui::Ui& ui, const turntable::CalReport& r) {
  if (r.rms_deg && r.rms_mm)
    caption(ui, tr_a("turntable-cal-residuals",
                     {{"deg", turntable::fixed(*r.rms_deg, 2)}, {"mm", turntable::fixed(*r.rms_mm, 2)}}));
  // Zero expected pairs means there is no ratio worth showing, so the line is left out.
  if (r.pairs_expected != 0)
    caption(ui, tr_a("turntable-cal-pairs",
                     {{"pairs", std::to_string(r.pairs)}, {"expected", std::to_string(r.pairs_expected)}}));
  if (r.angle_gain) caption(ui, tr_a("turntable-cal-gain", {{"gain", turntable::fixed(*r.angle_gain, 3)}}));
}

}  // namespace

// Draws the panel from the snapshot and queues requests in acts instead of carrying them out. The
// snapshot decides what is shown and enabled, while the user's choices live in table and persist
// between calls.
void ScanUi::table_rows(qv_ui::Ui& ui, const Snapshot& snap, bool steps_busy, bool auto_processing, bool adv,
                        std::vector<Act>& acts) {
  auto& tu = table;
  const auto& ts = snap.table;
  const auto& pal = qv_ui::theme::colors(ui);
  // Table info that remains without a connection marks a lost link, as opposed to no table having
  // been connected.
  const bool dropped = ts.info && !ts.connected;
  const bool rig_job = running(snap.auto_job) || running(snap.calibration_job);
  // This comes down to either running job reporting that it is reconnecting.
  const bool reconnecting = (running(snap.auto_job) && snap.auto_job->reconnecting) ||
                            (!(running(snap.auto_job) && snap.auto_job->reconnecting) && running(snap.calibration_job) &&
                             snap.calibration_job->reconnecting);
  // Manual moves need both the scan steps and the rig jobs to be idle, so that a hand move doesn't
  // disturb a running job.
  const bool hand = !steps_busy && !rig_job;

  // Device row.
  ui.horizontal([&](qv_ui::Ui& row) {
    row.set_item_spacing(8);
    std::string current = t("turntable-no-device");
    if (ts.info)
      current = ts.info->name;
    else if (tu.selected < tu.devices.size())
      current = tu.devices[tu.selected].name;
    std::vector<std::string> names;
    for (const auto& d : tu.devices) names.push_back(d.name);
    // The width leaves 40 units for the refresh button but doesn't fall below 80. The choice is
    // locked while a table is connected or dropped, because the name shown then comes from the
    // table info and not from the selection.
    if (auto c = kit::combo(row, "qv-scan-turntable", std::max(row.available().x - 40, 80.0f), current, names,
                            !ts.connected && !dropped && !steps_busy, open_combo))
      tu.selected = *c;
    qv_ui::Response r = w::icon_button(row, "\uE094", t("turntable-refresh"));
    if (r.clicked && row.enabled() && !steps_busy && !ts.connected)
      acts.push_back(Act::run("turntable.devices", Value{{"timeout_s", 5.0}}));
  });
  for (const auto& b : tu.backends) {
    kit::space(ui, 4);
    ui.horizontal([&](qv_ui::Ui& row) {
      row.set_item_spacing(4);
      kit::text(row, "\uE2CE", qv_ui::fonts::icon(12), pal.text_secondary);
      const std::string why = b.error_code ? t(ScanFailure(*b.error_code, "").key()) : t("scan-err-other");
      caption(row, turntable::backend_name(b.id) + ": " + why);
    });
  }
  kit::space(ui, 6);
  ui.horizontal_wrapped([&](qv_ui::Ui& row) {
    row.set_item_spacing(10);
    if (ts.connected) {
      if (kit::button(row, t("turntable-disconnect"), "\uE946", ButtonKind::Secondary, !steps_busy && !rig_job))
        acts.push_back(Act::run("turntable.disconnect"));
    } else {
      // Connecting is blocked while a job is reconnecting by itself. A dropped table can be
      // reconnected even with an empty device list, since its backend and id come from the table
      // info; otherwise a listed device is required.
      bool enabled = !steps_busy && ((dropped || reconnecting) ? !reconnecting : !tu.devices.empty());
      if (kit::button(row, t("turntable-connect"), "\uEB5A", ButtonKind::Secondary, enabled)) {
        Value p = nullptr;
        if (ts.info && dropped)
          p = Value{{"backend", ts.info->backend}, {"device", ts.info->id}};
        else if (tu.selected < tu.devices.size())
          p = Value{{"backend", tu.devices[tu.selected].backend}, {"device", tu.devices[tu.selected].id}};
        acts.push_back(Act::run("turntable.connect", p));
      }
    }
    const bool auto_paused = snap.auto_job && snap.auto_job->paused;
    // The order sets the priority: reconnecting hides dropped, and dropped hides off. A busy table
    // reads as ready while the automatic job is paused or processing.
    if (reconnecting)
      w::badge_icon(row, BadgeTone::Warning, "\uE4E0", t("turntable-state-reconnecting"));
    else if (!ts.connected && dropped)
      w::badge_icon(row, BadgeTone::Danger, "\uE4F8", t("turntable-state-dropped"));
    else if (!ts.connected)
      w::badge_icon(row, BadgeTone::Neutral, "\uE18A", t("turntable-state-off"));
    else if (ts.busy && !auto_paused && !auto_processing)
      w::badge_icon(row, BadgeTone::Warning, "\uE4E0", t("turntable-state-moving"));
    else
      w::badge_icon(row, BadgeTone::Info, "\uE18C", t("turntable-state-ready"));
  });
  if (ts.connected) {
    if (adv) {
      kit::space(ui, 6);
      ui.horizontal_wrapped([&](qv_ui::Ui& row) {
        row.set_item_spacing(14);
        if (ts.rotate_deg)
          kit::text(row, tr_n("turntable-rotation", turntable::deg(turntable::fold_deg(*ts.rotate_deg))),
                    qv_ui::fonts::medium(13), pal.text_secondary);
        if (ts.tilt_range && ts.tilt_deg)
          kit::text(row, tr_n("turntable-tilt-now", turntable::deg(*ts.tilt_deg)), qv_ui::fonts::medium(13),
                    pal.text_secondary);
      });
    }
    // An automatic job hides the manual controls even if the panel is open. When the panel is
    // closed or hidden this way, the branch below shows calibration progress; when it is open,
    // calibration_block does so, and the bar isn't drawn twice.
    if (tu.open && !running(snap.auto_job)) {
      if (adv) {
        kit::space(ui, 8);
        kit::enabled_scope(ui, hand, [&](qv_ui::Ui& h) {
          kit::slider(h, t("turntable-step"), tu.step_deg, {1, 360}, 1, 0, "°", 45);
          h.horizontal_wrapped([&](qv_ui::Ui& row) {
            const float half = (row.available().x - row.item_spacing()) / 2;
            // Turning is relative (by_deg, with the sign giving the direction), while tilt further
            // down is sent as an absolute angle (to_deg).
            if (kit::button(row, t("turntable-turn-back"), "\uE038", ButtonKind::Secondary, hand, false, half))
              acts.push_back(Act::run("turntable.move", Value{{"axis", "rotate"}, {"by_deg", -double(tu.step_deg)}}));
            if (kit::button(row, t("turntable-turn-on"), "\uE036", ButtonKind::Secondary, hand, false, half))
              acts.push_back(Act::run("turntable.move", Value{{"axis", "rotate"}, {"by_deg", double(tu.step_deg)}}));
          });
          if (ts.tilt_range) {
            kit::space(h, 6);
            // std::clamp is undefined when the upper bound is below the lower one, so the upper
            // bound is raised to at least the lower.
            tu.tilt_deg = std::clamp(tu.tilt_deg, ts.tilt_range->first, std::max(ts.tilt_range->first, ts.tilt_range->second));
            kit::slider(h, t("turntable-tilt"), tu.tilt_deg, {ts.tilt_range->first, ts.tilt_range->second}, 0.1f, 1, "°", 0);
            if (kit::button(h, t("turntable-tilt-apply"), "\uE7BC", ButtonKind::Secondary, hand, true))
              acts.push_back(Act::run("turntable.move", Value{{"axis", "tilt"}, {"to_deg", double(tu.tilt_deg)}}));
          }
          kit::space(h, 6);
          bool commit = false;
          kit::slider(h, t("turntable-speed"), tu.speed_deg_s, {2, 60}, 1, 0, t("turntable-speed-unit"), 8, &commit);
          // The speed is sent only when the slider sets commit, while the hint below follows the
          // slider's current value.
          if (commit) acts.push_back(Act::run("turntable.speed", Value{{"axis", "rotate"}, {"deg_per_s", double(tu.speed_deg_s)}}));
          if (auto hint = turntable::speed_hint(tu.speed_deg_s, snap.status.fps)) caption(h, *hint);
        });
      }
      kit::space(ui, 6);
      ui.horizontal_wrapped([&](qv_ui::Ui& row) {
        // Stop asks only that the scan steps are idle, so it stays available during a calibration
        // job, when Home and the manual moves are disabled.
        if (kit::button(row, t("turntable-stop"), "\uE46C", ButtonKind::Secondary, !steps_busy))
          acts.push_back(Act::run("turntable.stop"));
        if (kit::button(row, t("turntable-home"), "\uE2C6", ButtonKind::Ghost, hand))
          acts.push_back(Act::run("turntable.home"));
      });
      calibration_block(ui, snap, steps_busy, adv, acts);
    } else if (running(snap.calibration_job)) {
      kit::space(ui, 6);
      calibration_progress(ui, *snap.calibration_job);
    }
  } else {
    if (reconnecting) {
      kit::space(ui, 6);
      kit::warning_line(ui, t("turntable-reconnecting"));
    }
    // A running job keeps its progress visible without a connection, since calibration_block isn't
    // drawn in this branch.
    if (running(snap.calibration_job)) {
      kit::space(ui, 6);
      calibration_progress(ui, *snap.calibration_job);
    }
  }
}

void ScanUi::calibration_block(qv_ui::Ui& ui, const Snapshot& snap, bool steps_busy, bool adv, std::vector<Act>& acts) {
  kit::space(ui, 12);
  kit::sub_heading(ui, "turntable-cal-title");
  caption(ui, t("turntable-cal-hint"));
  kit::space(ui, 6);
  const auto match = matching(snap);
  const auto& cj = snap.calibration_job;
  // A finished job that carries a report counts as fresh. In the advanced view its report replaces
  // the stored residuals, which would otherwise appear twice.
  const bool fresh = cj && !cj->running && cj->calibration;
  if (!snap.calibration) {
    w::badge_icon(ui, BadgeTone::Neutral, "\uE18A", t("turntable-cal-none"));
  } else if (!match) {
    kit::warning_line(ui, t("turntable-cal-other"));
  } else {
    const auto g = turntable::grade(*match);
    const bool outdated = snap.table.calibration_outdated;
    // unix_now, when set, replaces the system clock as the source of the current time.
    const int64_t now = unix_now ? unix_now() : int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                                           std::chrono::system_clock::now().time_since_epoch())
                                                           .count());
    ui.horizontal_wrapped([&](qv_ui::Ui& row) {
      w::badge_icon(row, BadgeTone::Success, "\uE182", turntable::calibrated_ago(turntable::age_secs(match->created, now)));
      // An outdated calibration shows that badge instead of its quality, but the hint for a poor
      // fit further down can still appear, also outside the advanced view.
      if (outdated)
        w::badge_icon(row, BadgeTone::Danger, "\uE4F8", t("turntable-cal-outdated"));
      else if (adv && g) {
        if (*g == turntable::Grade::Good) w::badge_icon(row, BadgeTone::Success, "\uE182", t("turntable-cal-quality-good"));
        if (*g == turntable::Grade::Fair) w::badge_icon(row, BadgeTone::Warning, "\uE4E0", t("turntable-cal-quality-fair"));
        if (*g == turntable::Grade::Poor) w::badge_icon(row, BadgeTone::Danger, "\uE4F8", t("turntable-cal-quality-poor"));
      }
    });
    if (outdated) {
      kit::space(ui, 4);
      kit::warning_line(ui, t("turntable-cal-outdated-hint"));
    }
    if (g) {
      if (adv && !fresh) {
        kit::space(ui, 4);
        caption(ui, tr_a("turntable-cal-residuals", {{"deg", turntable::fixed(match->fit_rms_deg, 2)},
                                                     {"mm", turntable::fixed(match->fit_rms_mm, 2)}}));
      }
      if (*g == turntable::Grade::Poor) {
        kit::space(ui, 4);
        kit::warning_line(ui, t("turntable-cal-poor-hint"));
      }
    }
  }
  if (fresh && adv) {
    kit::space(ui, 4);
    calibration_report(ui, *cj->calibration);
  }
  kit::space(ui, 6);
  if (running(cj)) {
    calibration_progress(ui, *cj);
    // Returning here leaves out the button while a job runs. It also leaves focus_calibrate set,
    // so a pending request to reveal the button waits until the button is drawn again.
    return;
  }
  using qv_scanner::ScanState;
  const ScanState st = snap.status.state;
  if (st == ScanState::Idle) {
    caption(ui, t("turntable-cal-needs"));
    kit::space(ui, 4);
  }
  const bool enabled = (st == ScanState::Connected || st == ScanState::Stopped) && !steps_busy;
  const std::string label = t(snap.calibration ? "turntable-recalibrate" : "turntable-calibrate");
  // "Calibrate first": the button is brought to the middle of the steps'
  // view and takes the keyboard focus (the id the toolkit's button makes
  // from its label).
  const bool reveal = std::exchange(table.focus_calibrate, false);
  if (reveal) ui.ctx().request_focus(ui.make_id("qv-button:" + label));
  qv_ui::widgets::Button b(label, ButtonKind::Secondary);
  b.icon = "\uE1D6";
  b.enabled = enabled && ui.enabled();
  // The enabled state is copied out first because show consumes the button through std::move.
  const bool can = b.enabled;
  const qv_ui::Response r = std::move(b).show(ui);
  if (reveal) ui.scroll_to(r.rect, qv_ui::ScrollAlign::Center);
  if (r.clicked && can) acts.push_back(Act::run("turntable.calibrate"));
}

// Shows one of three views: progress while an automatic job runs, a note when no table is
// connected, or the settings with the start button. The first two return early, so the settings
// code can rely on a connected table and no running automatic job.
void ScanUi::auto_ui(qv_ui::Ui& ui, const Snapshot& snap, bool steps_busy, bool adv, bool acquisition_next,
                     std::vector<Act>& acts) {
  using qv_scanner::ScanState;
  auto& tu = table;
  const ScanState st = snap.status.state;
  if (running(snap.auto_job)) {
    const JobSnap& j = *snap.auto_job;
    // A job without a phase counts as acquiring. Once the scanner reports Stopped, the phase text
    // and this block's stop button take over, even if the phase still says "acquire".
    const bool turning = (!j.phase || *j.phase == "acquire") && st != ScanState::Stopped;
    std::string text;
    if (j.reconnecting)
      text = t("turntable-reconnecting");
    else if (turning)
      text = tr_a("scan-auto-progress", {{"step", std::to_string(j.step)},
                                         {"steps", std::to_string(j.steps)},
                                         {"tilt", turntable::deg(j.tilt_deg.value_or(0))}});
    else {
      const auto key = j.phase ? turntable::phase_key(*j.phase) : std::nullopt;
      text = tr_a("scan-auto-phase", {{"what", t(key.value_or("scan-phase-other"))},
                                      {"step", std::to_string(j.step)},
                                      {"steps", std::to_string(j.steps)}});
    }
    kit::progress(ui, text, j);
    kit::space(ui, 4);
    caption(ui, t(turning ? "scan-auto-hint" : "scan-auto-phase-hint"));
    if (!turning) {
      kit::space(ui, 6);
      if (kit::button(ui, t("scan-stop"), "\uE46C", ButtonKind::Secondary, true)) acts.push_back(Act::run("turntable.stop"));
    }
    if (j.reconnects != 0) kit::reconnect_warning(ui, j.reconnects);
    return;
  }
  if (!snap.table.connected) {
    caption(ui, t("scan-auto-needs"));
    if (snap.auto_job && !steps_busy) kit::auto_report(ui, *snap.auto_job);
    return;
  }
  // The fallback range only fills in the arguments: without a tilt range the preset is forced to 1
  // below, which gives the single tilt 0 and ignores the limits.
  const auto limits = snap.table.tilt_range.value_or(std::pair{-30.0f, 30.0f});
  const bool calibrated = matching(snap).has_value();
  const bool enabled = (st == ScanState::Connected || st == ScanState::Stopped) && !running(snap.calibration_job) && !steps_busy;
  // Declared outside the scope because the start button further down needs the result.
  std::optional<std::vector<float>> tilts;
  kit::enabled_scope(ui, enabled, [&](qv_ui::Ui& c) {
    if (snap.table.tilt_range) {
      const std::string options[] = {tr_n("scan-auto-arch", "5"), t("scan-auto-quick"), t("scan-auto-custom")};
      kit::segmented(c, tu.preset, options);
      kit::space(c, 6);
    } else {
      tu.preset = 1;
    }
    // Evaluated after the preset control, so a preset changed in this pass already counts for the
    // error and the start button.
    tilts = tu.tilts(limits.first, limits.second);
    if (tu.preset == 2) {
      std::optional<std::string> error;
      if (!tilts)
        error = tr_a("scan-auto-tilts-error", {{"min", turntable::deg(limits.first)}, {"max", turntable::deg(limits.second)}});
      // While the controls are disabled, the field edits this throwaway copy, so the stored text
      // can't change.
      std::string copy = tu.tilts_text;
      w::text_input(c, t("scan-auto-tilts"), c.enabled() ? tu.tilts_text : copy, "-20, -10, 0, 10, 20", std::nullopt,
                    error ? std::optional<std::string_view>(*error) : std::nullopt);
      kit::space(c, 6);
    }
    kit::slider(c, t("scan-auto-rotation"), tu.rotation_deg, {30, 720}, 15, 0, "°", 360);
    // Capture controls.
    kit::space(c, 6);
    if (!calibrated) {
      caption(c, t("scan-auto-uncalibrated-hint"));
    } else {
      const std::string modes[] = {t("scan-auto-mode-stop"), t("scan-auto-mode-continuous")};
      kit::segmented(c, tu.mode, modes);
      if (tu.mode == 0 && adv) {
        kit::space(c, 6);
        kit::slider(c, t("scan-auto-stop-step"), tu.stop_step_deg, {2, 45}, 0.5f, 1, "°", 7.5f);
        kit::space(c, 6);
        kit::slider(c, t("scan-auto-stop-frames"), tu.stop_frames, {1, 10}, 1, 0, "", 3);
        kit::space(c, 4);
        caption(c, t("scan-auto-stop-hint"));
      }
    }
    kit::space(c, 10);
    kit::sub_heading(c, "scan-quality-settings");
    // The quality settings can be edited only for a calibrated stop-and-capture scan. auto_params
    // still sends their current values for a continuous one.
    const bool live = calibrated && tu.mode == 0;
    kit::enabled_scope(c, live, [&](qv_ui::Ui& q) { quality_ui(q, true); });
    if (!live) {
      kit::space(c, 4);
      caption(c, t("scan-quality-needs-stops"));
    }
  });
  kit::space(ui, 6);
  if (kit::button(ui, t("scan-auto-start"), "\uE3D2", acquisition_next ? ButtonKind::Primary : ButtonKind::Secondary,
                  enabled && tilts.has_value())) {
    // The parameters are fixed at the moment of the click. With a matching calibration they are
    // queued at once; without one they wait in pending_auto until auto_confirm gets an answer.
    Value p = tu.auto_params(*tilts, calibrated);
    if (calibrated)
      acts.push_back(Act::run("scan.auto", p));
    else
      tu.pending_auto = p;
  }
  kit::space(ui, 4);
  caption(ui, t("scan-auto-hint"));
  if (snap.auto_job && !steps_busy && !running(snap.calibration_job)) kit::auto_report(ui, *snap.auto_job);
}

// Edits the same table fields that auto_params reads, so a change here applies to the next scan
// started.
void ScanUi::quality_ui(qv_ui::Ui& ui, bool show_finish) {
  auto& tu = table;
  caption(ui, t("scan-quality-resolution"));
  kit::space(ui, 2);
  std::vector<std::string> labels;
  // The labels follow the order of kResolutions, so the selected segment is directly the index
  // that resolution_of expects.
  for (float r : turntable::kResolutions) labels.push_back(turntable::fixed(r, 2));
  kit::segmented(ui, tu.resolution, labels);
  kit::space(ui, 2);
  caption(ui, tr_n("scan-quality-resolution-mm", turntable::fixed(turntable::resolution_of(tu.resolution), 2)));
  kit::space(ui, 6);
  kit::toggle(ui, tu.refine, t("scan-quality-refine"));
  kit::space(ui, 2);
  caption(ui, t("scan-quality-refine-hint"));
  if (show_finish) {
    kit::space(ui, 6);
    kit::toggle(ui, tu.finish, t("scan-quality-finish"));
    kit::space(ui, 2);
    caption(ui, t("scan-quality-finish-hint"));
  }
}

// The dialog stays up as long as pending_auto holds parameters, so each outcome below must clear
// it. The buttons only set flags, and the outcome is applied after the dialog has been drawn.
void ScanUi::auto_confirm(qv_ui::Ui& root, std::vector<Act>& acts) {
  if (!table.pending_auto) return;
  bool calibrate = false, anyway = false;
  const bool dismissed = kit::modal(root, "qv-scan-auto-confirm", 440, 24, [&](qv_ui::Ui& w) {
    const auto& pal = qv_ui::theme::colors(w);
    kit::text(w, t("scan-auto-confirm-title"), qv_ui::fonts::semibold(18), pal.text_primary);
    kit::space(w, 8);
    kit::wrapped(w, t("scan-auto-confirm-body"), 13, pal.text_secondary);
    kit::space(w, 16);
    w.horizontal([&](qv_ui::Ui& row) {
      calibrate = kit::button(row, t("scan-auto-confirm-calibrate"), "\uE1D6", ButtonKind::Primary, true);
      anyway = kit::button(row, t("scan-auto-confirm-anyway"), std::nullopt, ButtonKind::Secondary, true);
    });
  });
  if (anyway) {
    Value p = *table.pending_auto;
    // Marks the user's consent in the waiting parameters; the rest goes out as it was when start
    // was pressed.
    p["allow_uncalibrated"] = true;
    acts.push_back(Act::run("scan.auto", p));
    table.pending_auto.reset();
  } else if (calibrate) {
    table.pending_auto.reset();
    // The panel has to be open for calibration_block to be drawn, and that block is what acts on
    // focus_calibrate. The waiting scan is dropped, so the user must press start again after
    // calibrating.
    table.open = true;
    table.focus_calibrate = true;
  } else if (dismissed) {
    table.pending_auto.reset();
  }
}

namespace turntable_view {}  // the heading is in the steps panel

}  // namespace qv_scan_window::popup
