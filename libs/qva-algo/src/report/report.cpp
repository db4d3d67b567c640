/*
 * Assembles the full treatment report as one HTML page, and also produces the print check results
 * as JSON. report_html passes a single Page through the section functions, which append markup to
 * its body in reading order and register the studies they cite. The reference list is built from
 * those registered keys, so it has to run after the sections that cite. The movement table rests
 * on tooth_rows, which turns the stage poses gathered by local_poses into per-tooth totals, step
 * ranges and largest steps. A report without a state still renders, with an empty state in its
 * place.
 */
#include "qva_algo/report/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "qva_algo/diagnosis/edit.hpp"
#include "qva_algo/evidence.hpp"
#include "qva_algo/staging/vectors.hpp"

namespace qva_algo::report {

namespace {

using anatomy::Arch;
using html::date;
using html::esc;
using html::head;
using html::num;
using qv_case::ScanRole;
using text::fmt;
using text::tr;

// Degrees per radian; the last three parts of a staging vector are scaled by it for display.
constexpr double kDeg = 57.29577951308232;

bool in_arch(Fdi t, Arch arch) { return t.is_upper() == (arch == Arch::Upper); }

double norm3(double a, double b, double c) { return std::sqrt(a * a + b * b + c * c); }

// Reference keys of the evidence table for each cited subject; a subject
// whose study the table does not hold is cited with nothing.
namespace refs {
// An empty list like this one makes cite_after print nothing, so the sentence before it stands
// without a citation.
const std::vector<std::string_view> wear_compliance = {};
const std::vector<std::string_view> interval = {"alnadawi2021", "haouili2020"};
const std::vector<std::string_view> complexity = {};
const std::vector<std::string_view> extraction = {};
const std::vector<std::string_view> space = {"little1975"};
const std::vector<std::string_view> bolton = {"bolton1958"};
const std::vector<std::string_view> ipr_site = {};
const std::vector<std::string_view> ipr_limits = {"zachrisson2007"};
const std::vector<std::string_view> staging = {"simon2014"};
const std::vector<std::string_view> shell = {"edelmann2020"};
}  // namespace refs

// Carries the language, the growing body and the cited keys through the sections. The << operator
// appends text unchanged, so whatever is not markup must be escaped first; t does that for
// catalogue texts, while fmt and tr results need their own esc where they may hold special
// characters.
class Page {
 public:
  explicit Page(Lang lang) : lang_(lang) {}
  Lang lang() const { return lang_; }
  std::string& body() { return body_; }
  Page& operator<<(std::string_view s) {
    body_ += s;
    return *this;
  }
  std::string t(std::string_view key) const { return esc(tr(lang_, key)); }
  std::string num(double v, int d) const { return html::num(lang_, v, d); }

  // Registers the keys for the reference list and returns the citation in parentheses. Keys are
  // stored as own strings, once each and in the order of first use. A key the evidence table does
  // not hold is registered too, but left out of the printed citation, and methods_and_references
  // drops it again.
  std::string cite(const std::vector<std::string_view>& keys) {
    for (std::string_view k : keys)
      if (std::find(cites_.begin(), cites_.end(), k) == cites_.end()) cites_.emplace_back(k);
    std::vector<std::string_view> known;
    for (std::string_view k : keys)
      if (evidence::reference(k)) known.push_back(k);
    return "(" + esc(evidence::cite(known)) + ")";
  }
  // " " and the citation, or nothing when the subject has no entry.
  std::string cite_after(const std::vector<std::string_view>& keys) {
    return keys.empty() ? std::string() : " " + cite(keys);
  }
  const std::vector<std::string>& cites() const { return cites_; }

 private:
  Lang lang_;
  std::string body_;
  std::vector<std::string> cites_;
};

std::string arch_word(const Page& p, Arch a) { return p.t(a == Arch::Upper ? "rpt-upper" : "rpt-lower"); }
// Scan roles other than upper and lower have no arch; callers then leave the cell blank.
std::optional<Arch> arch_of(ScanRole r) {
  if (r == ScanRole::Upper) return Arch::Upper;
  if (r == ScanRole::Lower) return Arch::Lower;
  return std::nullopt;
}

// The evidence table wins; the fallback applies when it gives no number for the key.
double default_of(std::string_view key, double fallback) { return evidence::param_f64(key).value_or(fallback); }

// The four case fields are escaped before fmt fills them in, because the resulting line is
// appended without a further esc.
void header(Page& p, const ReportInput& in) {
  p << "<h1>" << p.t("rpt-title") << "</h1><div class=\"note\">"
    << fmt(p.lang(), "rpt-case-line", {esc(in.title), esc(in.patient_code), esc(in.generated), esc(in.version)})
    << "</div><p class=\"disc\">" << p.t("rpt-disclaimer") << "</p>";
}

void summary(Page& p, const ReportInput& in, const qva_model::AlignersState& st) {
  const Lang lang = p.lang();
  p << "<h2>" << p.t("rpt-summary") << "</h2><div class=\"box\">";
  for (const auto& [arch, c] : in.calendars) {
    // Both counts are unsigned, so a plain subtraction would wrap around if the active count were
    // larger. With 14 in total and 12 active this gives 2; with fewer in total than active it
    // gives 0.
    const uint32_t passive = c.n_total > c.n_active ? c.n_total - c.n_active : 0;
    p << "<b>" << arch_word(p, arch) << ":</b> "
      << fmt(lang, "rpt-active", {std::to_string(c.n_active), std::to_string(passive)}) << " &nbsp; ";
  }
  if (!in.calendars.empty()) {
    const schedule::Calendar& c = in.calendars.begin()->second;
    // The total shown is the longest arch, not the sum: 14 and 18 aligners give 18. Duration, end
    // date, wear hours and change policy are read from the first calendar in the map.
    uint32_t longest = 0;
    for (const auto& [a, k] : in.calendars) longest = std::max(longest, k.n_total);
    const std::string change = c.policy == schedule::Policy::Fixed
                                   ? esc(fmt(lang, "rpt-policy-fixed", {std::to_string(st.settings.interval_days)}))
                                   : p.t("rpt-policy-adaptive");
    p << "<br><b>" << p.t("rpt-total") << ":</b> " << std::to_string(longest) << " &nbsp; <b>" << p.t("rpt-duration")
      << ":</b> " << fmt(lang, "rpt-days", {std::to_string(c.total_days)}) << " ("
      << p.num(c.total_days / 30.44, 1) << " " << p.t("rpt-months") << ", " << p.t("rpt-until") << " "
      << date(lang, c.end) << ") &nbsp; <b>" << p.t("rpt-change") << ":</b> " << change;
    p << "<br><b>" << p.t("rpt-wear") << ":</b> " << fmt(lang, "rpt-hours", {p.num(c.wear_hours, 0)})
      << p.cite_after(refs::wear_compliance);
    p << "<br><span class=\"note\">" << p.t("rpt-interval-note") << p.cite_after(refs::interval) << "</span>";
  }
  if (st.diagnosis.complexity_score)
    p << "<br><b>" << p.t("rpt-complexity") << ":</b> " << p.num(*st.diagnosis.complexity_score, 0)
      << p.cite_after(refs::complexity);
  const char* wf = in.workflow == Workflow::Both     ? "rpt-wf-both"
                   : in.workflow == Workflow::Thermo ? "rpt-wf-thermo"
                                                     : "rpt-wf-direct";
  p << "<br><b>" << p.t("rpt-production") << ":</b> " << p.t(wf) << "</div>";
}

// The heading appears when at least one picture exists. The alt texts are passed unescaped because
// png_img escapes them; using p.t here would escape them twice.
void views(Page& p, const Renders& r) {
  if (!r.occlusal && !r.frontal) return;
  p << "<h2>" << p.t("rpt-renders") << "</h2><p>";
  if (r.occlusal) p << html::png_img(*r.occlusal, tr(p.lang(), "rpt-occlusal"));
  if (r.frontal) p << html::png_img(*r.frontal, tr(p.lang(), "rpt-frontal"));
  p << "</p>";
}

// Prints one row per diagnosed arch, with values changed by hand marked by a star, then the notes
// and the Bolton figures. Without arches a short note replaces the section and the function
// returns early, so the Bolton line is skipped as well.
void diagnosis_section(Page& p, const qva_model::AlignersState& st) {
  const auto& d = st.diagnosis;
  p << "<h2>" << p.t("rpt-diagnosis") << "</h2>";
  if (d.arches.empty()) {
    p << "<p class=\"note\">" << p.t("rpt-no-diagnosis") << "</p>";
    return;
  }
  const double threshold = default_of("extraction_threshold", 8.0);
  p << "<table>"
    << head(p.lang(), {"<rpt-arch", "rpt-available", "rpt-required", "rpt-discrepancy", "rpt-little",
                       "rpt-largest-space", "rpt-midline", "rpt-catcat"});
  bool any_edit = false;
  for (const auto& [role, space] : d.arches) {
    const qva_model::ArchEdits e = d.edits_of(role);
    const bool edited = !e.is_empty();
    const double disc = d.discrepancy_mm(role).value_or(0.0);
    const double little = d.little_index_mm(role).value_or(0.0);
    uint32_t points = 0;
    // For an arch with edits the score is worked out again from the state, and the stored score is
    // the fallback. An unedited arch takes the stored score directly, or 0 when it has no details.
    if (edited) {
      points = diagnosis::edit::effective_score(st, role).value_or(d.details.contains(role) ? d.details.at(role).catcat_score : 0);
    } else if (auto it = d.details.find(role); it != d.details.end()) {
      points = it->second.catcat_score;
    }
    auto mark = [](bool b) { return b ? " *" : ""; };
    // A lack of space is a negative discrepancy, hence the minus sign. With a threshold of 8, -8.5
    // marks the row and adds the extraction line, while exactly -8 and a surplus of 9 do not.
    const bool beyond = -disc > threshold;
    const auto a = arch_of(role);
    p << (beyond ? "<tr class=\"warn\">" : "<tr>") << "<td class=\"l\">" << (a ? arch_word(p, *a) : std::string())
      << "</td><td>" << p.num(space.available_mm, 2) << "</td><td>" << p.num(space.required_mm, 2) << "</td><td>"
      << p.num(disc, 2) << mark(e.discrepancy_mm.has_value()) << "</td><td>" << p.num(little, 2)
      << mark(e.little_index_mm.has_value()) << "</td><td>" << p.num(d.largest_space_mm(role), 2)
      << mark(e.largest_space_mm.has_value()) << "</td><td>" << p.num(d.midline_offset_mm(role), 2)
      << mark(e.midline_offset_mm.has_value()) << "</td><td>" << std::to_string(points) << mark(edited)
      << "</td></tr>";
    // The extra row spans the whole table, so its colspan of 8 has to follow the number of
    // headings passed to head.
    if (beyond)
      p << "<tr class=\"bad\"><td class=\"l\" colspan=\"8\">"
        << esc(fmt(p.lang(), "rpt-extraction", {p.num(threshold, 0)})) << p.cite_after(refs::extraction)
        << "</td></tr>";
  }
  // Looks through the edits themselves and not through the rows above, so an edit for an arch
  // without a row also brings up the note.
  for (const auto& [role, e] : d.edits) any_edit = any_edit || !e.is_empty();
  p << "</table><div class=\"note\">" << p.t("rpt-space-note") << p.cite_after(refs::space) << "</div>";
  if (any_edit) p << "<div class=\"note\">" << p.t("rpt-by-hand-note") << "</div>";
  if (d.bolton_overall || d.bolton_anterior) {
    std::string parts;
    if (d.bolton_overall) parts = fmt(p.lang(), "rpt-bolton-overall", {p.num(*d.bolton_overall, 1)});
    if (d.bolton_anterior)
      parts += (parts.empty() ? "" : "; ") + fmt(p.lang(), "rpt-bolton-anterior", {p.num(*d.bolton_anterior, 1)});
    p << "<p><b>" << p.t("rpt-bolton") << "</b>" << p.cite_after(refs::bolton) << ": " << esc(parts) << ". "
      << p.t("rpt-bolton-note") << "</p>";
  }
}

// Prints the setup counts and one table row per contact in the setup's reduction list. The stages
// are consulted just to tell before which aligner a contact is first reduced.
void setup_and_ipr(Page& p, const qva_model::AlignersState& st) {
  p << "<h2>" << p.t("rpt-setup") << "</h2><div class=\"box\">"
    << esc(fmt(p.lang(), "rpt-setup-line",
               {std::to_string(st.setup.poses.size()), std::to_string(st.setup.locked.size())}));
  p << "</div><h2>" << p.t("rpt-ipr") << "</h2>";
  if (st.setup.ipr.empty()) {
    p << "<p>" << p.t("rpt-no-ipr") << "</p>";
    return;
  }
  std::vector<const qva_model::Stage*> sorted;
  for (const auto& s : st.stages) sorted.push_back(&s);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->index < b->index; });
  // Maps a contact to the lowest stage index that reduces it. minmax puts the two teeth in a fixed
  // order, so 11|12 and 12|11 share one key; walking the stages by rising index and using
  // try_emplace keeps the earliest entry.
  std::map<std::pair<Fdi, Fdi>, uint32_t> first;
  for (const auto* s : sorted)
    for (const auto& step : s->ipr)
      first.try_emplace(std::minmax(step.between.first, step.between.second), s->index);
  const double warn = default_of("ipr_site_warning", 0.2);
  p << "<table>" << head(p.lang(), {"<rpt-contact", "rpt-total-mm", "rpt-per-surface", "rpt-before-aligner", "<rpt-notes"});
  for (const auto& step : st.setup.ipr) {
    const auto [a, b] = step.between;
    const auto it = first.find(std::minmax(a, b));
    // The comparison is strict, so an amount equal to the limit gets no warning. The note is
    // escaped here in part and holds a finished citation, so the row inserts it as it stands.
    const std::string note = step.amount_mm > warn ? esc(fmt(p.lang(), "rpt-ipr-warn", {p.num(warn, 2)})) +
                                                         p.cite_after(refs::ipr_site)
                                                   : std::string();
    // The amount is shared evenly by the two touching surfaces: 0.30 mm is listed as 0.15 per
    // surface. A contact that no stage reduces shows a dash instead of an aligner number.
    p << "<tr><td class=\"l\">" << a.to_string() << "|" << b.to_string() << "</td><td>" << p.num(step.amount_mm, 2)
      << "</td><td>" << p.num(step.amount_mm * 0.5, 2) << "</td><td>"
      << (it == first.end() ? std::string("-") : std::to_string(it->second)) << "</td><td class=\"l\">" << note
      << "</td></tr>";
  }
  p << "</table><div class=\"note\">"
    << esc(fmt(p.lang(), "rpt-ipr-limits", {p.num(default_of("ipr_surface", 0.25), 2)}))
    << p.cite_after(refs::ipr_limits) << "</div>";
}

void attachments_section(Page& p, const ReportInput& in) {
  p << "<h2>" << p.t("rpt-attachments") << "</h2>";
  bool any = false;
  // The map can hold arches with an empty list, so testing the map for emptiness would not do; it
  // would open a list without items.
  for (const auto& [a, l] : in.attachments) any = any || !l.empty();
  if (!any) {
    p << "<p>" << p.t("rpt-no-attachments") << "</p>";
    return;
  }
  p << "<ul>";
  for (const auto& [a, l] : in.attachments) {
    if (l.empty()) continue;
    std::string joined;
    for (size_t i = 0; i < l.size(); ++i) joined += (i ? ", " : "") + l[i];
    p << "<li><b>" << arch_word(p, a) << ":</b> " << esc(joined) << "</li>";
  }
  p << "</ul>";
}

void movements(Page& p, const ReportInput& in, const qva_model::AlignersState& st) {
  p << "<h2>" << p.t("rpt-movements") << "</h2>";
  for (const auto& [arch, c] : in.calendars) {
    p << "<h3>" << arch_word(p, arch) << "</h3><table>"
      << head(p.lang(), {"rpt-tooth", "rpt-mesial", "rpt-buccal", "rpt-extrusion", "rpt-torque", "rpt-tip",
                         "rpt-rotation", "rpt-aligners", "rpt-max-step"});
    // Steps are counted up to the last active aligner, so passive ones do not enter the table.
    for (const ToothRow& r : tooth_rows(st.stages, arch, c.n_active, in.md_signs)) {
      p << "<tr><td>" << r.fdi.to_string() << "</td>";
      // The six values must stay in the order of the headings. The first three are lengths in
      // millimetres with two decimals, the others are angles in degrees with one.
      for (size_t i = 0; i < 6; ++i) p << "<td>" << p.num(r.movement[i], i < 3 ? 2 : 1) << "</td>";
      // tooth_rows leaves first at 0 for a tooth that does not move, which is possible because
      // steps are numbered from 1. Such a tooth shows a dash, others a range such as 3-9.
      const std::string al =
          r.first != 0 ? std::to_string(r.first) + "-" + std::to_string(r.last) : std::string("-");
      p << "<td>" << al << "</td><td>" << p.num(r.max_step_mm, 2) << " / " << p.num(r.max_step_deg, 1)
        << "</td></tr>";
    }
    p << "</table>";
  }
}

void staging_section(Page& p, const qva_model::AlignersState& st) {
  const auto& s = st.settings.staging;
  const Lang lang = p.lang();
  p << "<h2>" << p.t("rpt-staging") << "</h2><div class=\"box\">"
    << esc(fmt(lang, "rpt-staging-limits",
               {p.num(s.step_linear_mm, 2), p.num(s.step_vertical_mm, 2), p.num(s.step_rotation_deg, 1),
                p.num(s.step_rotation_round_deg, 1), p.num(s.step_angular_deg, 1), p.num(s.max_crown_step_mm, 2)}))
    << p.cite_after(refs::staging) << " ";
  using qva_model::StagingPattern;
  // The start value covers a pattern that matches no case below, so pat is set on every path.
  const char* pat = "rpt-pat-auto";
  switch (s.pattern) {
    case StagingPattern::Auto: pat = "rpt-pat-auto"; break;
    case StagingPattern::Proportional: pat = "rpt-pat-proportional"; break;
    case StagingPattern::MaxVelocity: pat = "rpt-pat-maxvelocity"; break;
    case StagingPattern::SequentialDistal: pat = "rpt-pat-sequential"; break;
    case StagingPattern::Structured: pat = "rpt-pat-structured"; break;
  }
  p << "<br>" << p.t("rpt-pattern") << ": " << p.t(pat) << ". ";
  if (s.collision_check) p << esc(fmt(lang, "rpt-collision", {p.num(s.collision_tol_mm, 2)}));
  // Collisions left in the state are listed whether or not the check is switched on; that switch
  // controls just the sentence about the tolerance.
  for (const auto& [role, list] : st.staging_collisions)
    for (const auto& c : list) {
      const std::string arch = tr(lang, c.a.is_upper() ? "rpt-upper" : "rpt-lower").data();
      // Three depths are passed in this order: the full penetration, the part beyond the
      // allowance, and the allowance. For 0.08 mm with 0.05 allowed they are 0.08, 0.03 and 0.05.
      p << "<br><span class=\"bad\">"
        << esc(fmt(lang, "rpt-collision-left",
                   {arch, std::to_string(c.stage), c.a.to_string(), c.b.to_string(), p.num(c.penetration_mm, 2),
                    p.num(c.penetration_mm - c.allowed_mm, 2), p.num(c.allowed_mm, 2)}))
        << "</span>";
    }
  using qva_model::TrimMode;
  const char* trim = st.trim.mode == TrimMode::Equator     ? "rpt-trim-equator"
                     : st.trim.mode == TrimMode::Straight  ? "rpt-trim-straight"
                     : st.trim.mode == TrimMode::Scalloped ? "rpt-trim-scalloped"
                                                           : "rpt-trim-smooth";
  p << "<br>"
    << esc(fmt(lang, "rpt-shell-line",
               {p.num(st.settings.shell_thickness_mm, 2), p.num(st.settings.clearance_mm, 2),
                std::string(tr(lang, trim))}))
    << p.cite_after(refs::shell) << "</div>";
}

// Prints a full calendar per arch. The tasks of a row are joined first and escaped as one string,
// and passive aligners get the muted row style plus a word after their number.
void calendars(Page& p, const ReportInput& in) {
  for (const auto& [arch, c] : in.calendars) {
    p << "<h2>" << p.t("rpt-calendar") << " - " << arch_word(p, arch) << "</h2><table>"
      << head(p.lang(), {"rpt-aligner", "<rpt-from", "<rpt-to", "rpt-days-col", "<rpt-before"});
    for (const auto& r : c.rows) {
      std::string todo;
      for (size_t i = 0; i < r.todo.size(); ++i) todo += (i ? "; " : "") + r.todo[i];
      p << (r.passive ? "<tr class=\"note\">" : "<tr>") << "<td>" << std::to_string(r.number)
        << (r.passive ? " (" + p.t("pat-passive") + ")" : std::string()) << "</td><td class=\"l\">"
        << date(p.lang(), r.start) << "</td><td class=\"l\">" << date(p.lang(), r.end) << "</td><td>"
        << std::to_string(r.days) << "</td><td class=\"l\">" << esc(todo) << "</td></tr>";
    }
    p << "</table>";
  }
}

// Splits the seconds into whole days for the date and a remainder for the time, dropping the
// seconds. For 93784 the day number is 1 and the remainder 7384, which prints as 02:03.
std::string decision_time(Lang lang, uint64_t secs) {
  const auto d = schedule::Date::from_days(static_cast<int64_t>(secs / 86400));
  const uint64_t rest = secs % 86400;
  char hm[16];
  std::snprintf(hm, sizeof hm, "%02u:%02u", unsigned(rest / 3600), unsigned(rest % 3600 / 60));
  return date(lang, d) + " " + hm + " UTC";
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a new kind. The return after it catches a value outside the listed ones.
const char* kind_key(qva_model::ReviewKind k) {
  using K = qva_model::ReviewKind;
  switch (k) {
    case K::Complexity: return "rpt-rk-complexity";
    case K::StagingPattern: return "rpt-rk-staging-pattern";
    case K::AlignerSuitability: return "rpt-rk-aligner-suitability";
    case K::MovementRisk: return "rpt-rk-movement-risk";
    case K::Attachment: return "rpt-rk-attachment";
    case K::Segmentation: return "rpt-rk-segmentation";
    case K::ToothType: return "rpt-rk-tooth-type";
  }
  return "rpt-rk-complexity";
}

const char* status_key(qva_model::ReviewStatus s) {
  using S = qva_model::ReviewStatus;
  switch (s) {
    case S::Pending: return "rpt-rs-pending";
    case S::Accepted: return "rpt-rs-accepted";
    case S::Rejected: return "rpt-rs-rejected";
    case S::Modified: return "rpt-rs-modified";
  }
  return "rpt-rs-pending";
}

// Lists the review items with their computed, proposed and decided values; without items the
// section is left out. Pending rows are highlighted, and pending plus decided add up to the number
// of items, since decided counts whatever is not pending.
void review_section(Page& p, const qva_model::AlignersState& st) {
  if (st.review.empty()) return;
  const Lang lang = p.lang();
  using S = qva_model::ReviewStatus;
  size_t pending = 0, decided = 0, noted = 0;
  for (const auto& r : st.review) {
    pending += r.status == S::Pending;
    decided += r.status != S::Pending;
    noted += r.note.has_value();
  }
  p << "<h2>" << p.t("rpt-review") << "</h2><p class=\"note\">"
    << esc(fmt(lang, "rpt-review-note", {std::to_string(pending), std::to_string(decided), std::to_string(noted)}))
    << "</p><table>"
    << head(lang, {"<rpt-rev-kind", "rpt-rev-subject", "<rpt-rev-computed", "<rpt-rev-proposed",
                   "<rpt-rev-decision", "<rpt-rev-notes"});
  for (const auto& r : st.review) {
    std::string subject;
    // A tooth is the more precise subject and wins over the arch; an item with neither leaves the
    // cell empty.
    if (r.fdi) {
      subject = r.fdi->to_string();
    } else if (auto a = arch_of(r.arch)) {
      subject = std::string(tr(lang, *a == Arch::Upper ? "rpt-upper" : "rpt-lower"));
    }
    std::string d(tr(lang, status_key(r.status)));
    if (!r.decided.empty()) d += ": " + review_value(lang, r.decided);
    if (r.decided_at) d += " (" + decision_time(lang, *r.decided_at) + ")";
    std::string m;
    // This one note is a code word that becomes a translated sentence naming the nearest match.
    // Other notes are printed as written. When the detail has no nearest string, the empty word
    // passes through review_value and stays empty.
    if (r.note && *r.note == "check_numbering") {
      std::string nearest;
      if (r.detail.is_object() && r.detail.contains("nearest") && r.detail["nearest"].is_string())
        nearest = r.detail["nearest"].get<std::string>();
      m = fmt(lang, "rpt-rn-check-numbering", {review_value(lang, nearest)});
    } else if (r.note) {
      m = *r.note;
    }
    std::vector<std::string_view> known;
    for (const auto& k : r.refs)
      if (const auto* ref = evidence::reference(k)) known.push_back(ref->key);
    // The test for an empty list matters because cite writes its parentheses even around nothing.
    // Calling cite also registers these keys for the reference list.
    const std::string c = known.empty() ? std::string() : p.cite(known);
    p << (r.status == S::Pending ? "<tr class=\"warn\">" : "<tr>") << "<td class=\"l\">" << p.t(kind_key(r.kind))
      << "</td><td>" << esc(subject) << "</td><td class=\"l\">" << esc(review_value(lang, r.computed))
      << "</td><td class=\"l\">" << esc(review_value(lang, r.proposed)) << "</td><td class=\"l\">" << esc(d)
      << "</td><td class=\"l\">" << esc(m) << (!m.empty() && !c.empty() ? " - " : "") << c << "</td></tr>";
  }
  p << "</table>";
}

// Shows the first 16 characters of the hash; substr returns a shorter string whole, so an empty
// hash gives an empty cell.
void files_section(Page& p, const ReportInput& in) {
  p << "<h2>" << p.t("rpt-files") << "</h2><table>" << head(p.lang(), {"<rpt-file", "<rpt-kind", "rpt-bytes", "<rpt-hash"});
  for (const auto& f : in.files)
    p << "<tr><td class=\"l\">" << esc(f.name) << "</td><td class=\"l\">" << esc(f.kind) << "</td><td>"
      << std::to_string(f.bytes) << "</td><td class=\"l\">" << esc(f.blake3.substr(0, 16)) << "</td></tr>";
  p << "</table>";
}

// Prints a summary line, coloured by whether a file failed, and then one row per checked file. An
// empty list of checks gives a note, so 0 of 0 is not shown as a success.
void printcheck_section(Page& p, const ReportInput& in) {
  p << "<h2>" << p.t("rpt-printcheck") << "</h2>";
  if (in.checks.empty()) {
    p << "<p class=\"note\">" << p.t("rpt-no-printcheck") << "</p>";
    return;
  }
  size_t failed = 0;
  for (const auto& c : in.checks) failed += !c.check.ok;
  const size_t n = in.checks.size();
  p << (failed == 0 ? "<p class=\"ok\">" : "<p class=\"bad\">")
    << esc(fmt(p.lang(), "rpt-printcheck-sum", {std::to_string(n - failed), std::to_string(n)})) << "</p><table>"
    << head(p.lang(), {"<rpt-file", "rpt-volume", "rpt-size", "rpt-thickness", "<rpt-result"});
  for (const auto& fc : in.checks) {
    const auto& c = fc.check;
    // Holds finished markup: the good case wraps a translated word in a span, the other escapes
    // the joined problem texts. It must therefore not be escaped again in the row.
    std::string result;
    if (c.ok) {
      result = "<span class=\"ok\">" + p.t("rpt-printable") + "</span>";
    } else {
      std::string joined;
      const auto texts = c.problem_texts(p.lang());
      for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "; " : "") + texts[i];
      result = esc(joined);
    }
    p << (c.ok ? "<tr>" : "<tr class=\"bad\">") << "<td class=\"l\">" << esc(fc.name) << "</td><td>"
      << p.num(c.volume_mm3 / 1000.0, 2) << "</td><td>" << p.num(c.size_mm[0], 1) << " x " << p.num(c.size_mm[1], 1)
      << " x " << p.num(c.size_mm[2], 1) << "</td><td>"
      << (c.min_thickness_mm ? p.num(*c.min_thickness_mm, 2) : std::string("-")) << "</td><td class=\"l\">"
      << result << "</td></tr>";
  }
  p << "</table>";
}

void notes_section(Page& p, const ReportInput& in) {
  if (in.notes.empty()) return;
  p << "<h2>" << p.t("rpt-file-notes") << "</h2><ul class=\"note\">";
  for (const auto& n : in.notes) p << "<li>" << esc(n) << "</li>";
  p << "</ul>";
}

// Reads the keys gathered by the earlier sections, so a section that cites after this call would
// be missing from the list.
void methods_and_references(Page& p) {
  p << "<h2>" << p.t("rpt-methods") << "</h2><div class=\"note\">" << p.t("rpt-methods-text") << "</div>";
  p << "<h2>" << p.t("rpt-references") << "</h2><ol class=\"note\">";
  std::vector<const evidence::Ref*> list;
  for (const auto& k : p.cites())
    if (const auto* r = evidence::reference(k)) list.push_back(r);
  auto lower = [](std::string_view s) {
    std::string o(s);
    for (char& c : o) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return o;
  };
  // Sorts by authors without regard to ASCII case, then by year. Being stable, the sort leaves
  // entries equal in both in the order they were first cited.
  std::stable_sort(list.begin(), list.end(), [&](const auto* a, const auto* b) {
    const std::string la = lower(a->authors), lb = lower(b->authors);
    return la != lb ? la < lb : a->year < b->year;
  });
  for (const auto* r : list) p << "<li>" << esc(r->full()) << "</li>";
  p << "</ol>";
}

}  // namespace

// Gives the pose of each tooth of the arch as it stands at stage s. Stages up to and including s
// are applied by rising index and later poses overwrite earlier ones, so a tooth that a stage does
// not mention keeps its last pose. With poses at stages 0 and 3, asking for 2 returns the one from
// 0, and asking for 5 the one from 3.
std::map<Fdi, qv_case::Pose> local_poses(const std::vector<qva_model::Stage>& stages, Arch arch, uint32_t s) {
  std::vector<const qva_model::Stage*> sorted;
  for (const auto& st : stages)
    if (st.index <= s) sorted.push_back(&st);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->index < b->index; });
  std::map<Fdi, qv_case::Pose> out;
  for (const auto* st : sorted)
    for (const auto& [t, pose] : st->poses)
      if (in_arch(t, arch)) out[t] = pose;
  return out;
}

// Builds one row per tooth that has a pose in some stage, in the order arch_sequence gives. Entry
// s of vs holds the vectors at stage s, from 0 to n, so step j compares entries j - 1 and j and
// the table needs n + 1 entries.
std::vector<ToothRow> tooth_rows(const std::vector<qva_model::Stage>& stages, Arch arch, uint32_t n,
                                 const std::map<Fdi, int8_t>& md_signs) {
  std::vector<Fdi> present;
  {
    std::set<Fdi> seen;
    for (const auto& st : stages)
      for (const auto& [t, pose] : st.poses)
        if (in_arch(t, arch) && seen.insert(t).second) present.push_back(t);
  }
  const std::vector<Fdi> teeth = anatomy::arch_sequence(present, arch);
  std::vector<std::map<Fdi, staging::Q>> vs;
  vs.reserve(size_t{n} + 1);
  for (uint32_t s = 0; s <= n; ++s) {
    std::map<Fdi, staging::Q> m;
    for (const auto& [t, pose] : local_poses(stages, arch, s)) m[t] = staging::q_from_pose(pose);
    vs.push_back(std::move(m));
  }
  auto v_of = [&](uint32_t s, Fdi t) {
    const auto it = vs[s].find(t);
    // A tooth without a pose up to this stage counts as a value-initialised vector, so its first
    // pose shows up as a step.
    return it == vs[s].end() ? staging::Q{} : it->second;
  };
  std::vector<ToothRow> rows;
  for (Fdi t : teeth) {
    ToothRow r;
    r.fdi = t;
    for (uint32_t j = 1; j <= n; ++j) {
      const auto a = v_of(j - 1, t), b = v_of(j, t);
      const double mm = norm3(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
      // Combines the three angle differences as the root of their squares: 0.3, 0.4 and 0 degrees
      // give 0.5.
      const double deg = norm3(b[3] - a[3], b[4] - a[4], b[5] - a[5]) * kDeg;
      // Differences at or below these limits do not count as movement, so they cannot stretch the
      // aligner range. last follows the latest moving step, while first is set once.
      if (mm > 1e-6 || deg > 1e-4) {
        r.last = j;
        if (r.first == 0) r.first = j;
      }
      if (mm > r.max_step_mm) r.max_step_mm = mm;
      if (deg > r.max_step_deg) r.max_step_deg = deg;
    }
    const auto f = v_of(n, t);
    const auto it = md_signs.find(t);
    const double g = it == md_signs.end() ? 1.0 : static_cast<double>(it->second);
    // The totals come from the vector at stage n itself, not from a difference to stage 0. The
    // sign from md_signs flips parts 0, 4 and 5, so 1.2 with sign -1 becomes -1.2, and a tooth
    // without an entry keeps its values. Part 3 is negated whatever the sign.
    r.movement = {f[0] * g, f[1], f[2], -f[3] * kDeg, f[4] * kDeg * g, f[5] * kDeg * g};
    rows.push_back(r);
  }
  return rows;
}

std::string print_check_json(const std::vector<FileCheck>& checks, const std::optional<printcheck::Vec3d>& plate_mm,
                             std::optional<double> min_thickness_mm, Lang lang) {
  using qv_json::Value;
  // JSON has no notation for NaN or infinity, so such numbers are written as null.
  auto real = [](double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); };
  Value files = Value::array();
  Value failed = Value::array();
  uint64_t passed = 0;
  for (const FileCheck& f : checks) {
    Value texts = Value::array();
    for (const auto& t : f.check.problem_texts(lang)) texts.push_back(t);
    files.push_back(Value{{"arch", f.arch == Arch::Upper ? "upper" : "lower"},
                          {"check", printcheck::to_json(f.check)},
                          {"kind", f.kind},
                          {"name", f.name},
                          {"ok", f.check.ok},
                          {"problems_text", std::move(texts)},
                          {"stage", f.stage}});
    if (f.check.ok) {
      ++passed;
    } else {
      // Failed files are listed by name and passed ones just counted, so the count and the length
      // of the list add up to the checked total.
      failed.push_back(f.name);
    }
  }
  Value out = Value::object();
  // A plate or thickness that was not given stays in the output as null, so the keys are present
  // in either case.
  out["build_plate_mm"] =
      plate_mm ? Value::array({real((*plate_mm)[0]), real((*plate_mm)[1]), real((*plate_mm)[2])}) : Value(nullptr);
  out["files"] = std::move(files);
  out["min_thickness_mm"] = min_thickness_mm ? real(*min_thickness_mm) : Value(nullptr);
  out["summary"] = Value{{"checked", checks.size()}, {"failed", std::move(failed)}, {"passed", passed}};
  return qv_json::dump(out, qv_json::Style::Pretty);
}

// Translates a stored word through a key with dashes: max_velocity is looked up as
// rpt-rv-max-velocity. When the lookup hands back the key itself, the word is returned unchanged.
// The result is not escaped, so callers do that before printing.
std::string review_value(Lang lang, std::string_view word) {
  if (word.empty()) return {};
  std::string key = "rpt-rv-" + std::string(word);
  std::replace(key.begin(), key.end(), '_', '-');
  const std::string_view t = tr(lang, key);
  return t == key ? std::string(word) : std::string(t);
}

std::string report_html(const ReportInput& in) {
  // Stands in when no state is given, so the sections can take a reference without testing for
  // null and print their texts for missing data.
  static const qva_model::AlignersState kEmpty;
  const qva_model::AlignersState& st = in.state ? *in.state : kEmpty;
  Page p(in.lang);
  header(p, in);
  summary(p, in, st);
  views(p, in.renders);
  diagnosis_section(p, st);
  setup_and_ipr(p, st);
  attachments_section(p, in);
  movements(p, in, st);
  staging_section(p, st);
  calendars(p, in);
  review_section(p, st);
  files_section(p, in);
  printcheck_section(p, in);
  notes_section(p, in);
  // Has to stay after the sections above, because they fill the list of citations it prints.
  methods_and_references(p);
  return html::page(in.lang, tr(in.lang, "rpt-title"), p.body());
}

}  // namespace qva_algo::report
