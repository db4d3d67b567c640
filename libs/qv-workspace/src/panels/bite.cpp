/*
 * Draws the bite panel: the registration outcome, the list of bite scans with import and removal,
 * and the button that corrects penetration. The text functions turn a BiteRegistration into
 * translated lines, and results picks the detailed or the short form by the advanced setting. The
 * panel functions change nothing themselves; they read the case through host.state, which must not
 * be null, and pass requests to the host callbacks. Most callbacks are checked first, because a
 * host may leave them unset.
 */
#include "qv_workspace/panels/bite.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qva_model/bite_use.hpp"

#include "qv_workspace/panels/leaf.hpp"

namespace qv_workspace::bite {

// Formats with a fixed number of decimals and a point whatever the locale is. The largest double
// takes 309 digits before the point, so the buffer leaves room for sign, point and 89 decimals. If
// the text does not fit, the result is empty.
std::string mm(double value, unsigned decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, static_cast<int>(decimals));
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string();
}

// Splits a reason of the form code:scan:arch and fills the matching sentence with numbers from the
// registration. "few_teeth:A:upper" gives code few_teeth, scan A and the upper fit of that scan,
// whose n_teeth is inserted. The scan and arch parts may be absent. A code without a sentence is
// returned as it is, so a new reason still shows up.
std::string reason_text(std::string_view reason, const qva_model::BiteRegistration& reg) {
  std::string_view code = reason, scan, arch;
  if (auto a = reason.find(':'); a != std::string_view::npos) {
    code = reason.substr(0, a);
    scan = reason.substr(a + 1);
    if (auto b = scan.find(':'); b != std::string_view::npos) {
      arch = scan.substr(b + 1);
      scan = scan.substr(0, b);
    }
  }
  // Anything but "upper", including an absent arch, is read as lower.
  const bool upper = arch == "upper";
  // Stays null when no scan carries that name; the sentences below then show 0 instead of failing.
  const qva_model::BiteFit* fit = nullptr;
  for (const auto& f : reg.scans)
    if (f.scan == scan) {
      fit = upper ? &f.upper : &f.lower;
      break;
    }
  const std::string scan_text(scan);
  const std::string arch_text = leaf::t(upper ? "ws-bite-arch-upper" : "ws-bite-arch-lower");
  auto per_arch = [&](std::string_view key, std::string_view name, std::string value) {
    return leaf::tr_args(key, {{"scan", scan_text}, {"arch", arch_text}, {std::string(name), std::move(value)}});
  };
  if (code == "rms_above_good") return per_arch("ws-bite-why-rms", "rms", mm(fit ? fit->rms_mm : 0, 2));
  if (code == "few_teeth") return per_arch("ws-bite-why-teeth", "n", std::to_string(fit ? fit->n_teeth : 0));
  if (code == "low_coherence")
    return per_arch("ws-bite-why-coherence", "share", mm(fit ? 100 * fit->coherence : 0, 0));
  if (code == "scan_ignored") return leaf::tr_args("ws-bite-why-ignored", {{"scan", scan_text}});
  if (code == "full_arch_scan") return leaf::t("ws-bite-why-full-arch");
  if (code == "one_side_only") return leaf::t("ws-bite-why-one-side");
  if (code == "front_only") return leaf::t("ws-bite-why-front-only");
  if (code == "scans_disagree") return leaf::tr_args("ws-bite-why-disagree", {{"mm", mm(reg.agreement_mm.value_or(0), 2)}});
  if (code == "interpenetration") return leaf::tr_args("ws-bite-why-penetration", {{"mm", mm(reg.penetration_mm, 2)}});
  if (code == "arches_not_in_contact")
    return leaf::tr_args("ws-bite-why-open", {{"mm", mm(-reg.opening_at_contact_mm, 2)}});
  return std::string(code);
}

namespace {

namespace w = qv_ui::widgets;
using qv_case::ScanRole;

void line(qv_ui::Ui& ui, std::string_view text) { kit::caption(ui, text); }

bool has_role(const qv_case::Case& c, ScanRole role) {
  return std::any_of(c.scans.begin(), c.scans.end(), [&](const auto& s) { return s.role == role; });
}

// The pointers refer into c.scans, so they hold only while the case lives and its scan list is
// unchanged.
std::vector<const qv_case::Scan*> bite_scans(const qv_case::Case& c) {
  std::vector<const qv_case::Scan*> out;
  for (const auto& s : c.scans)
    if (s.role == ScanRole::Bite) out.push_back(&s);
  return out;
}

std::string sides_or_unknown(const std::vector<qva_model::BiteScanFit>& fits) {
  std::string s = scan_sides(fits);
  return s.empty() ? leaf::t("ws-bite-side-unknown") : s;
}

}  // namespace

// A missing side compares unequal to each word and ends as unknown, just like an unfamiliar one.
std::string side_word(const std::optional<std::string>& side) {
  if (side == "left") return leaf::t("ws-bite-side-left");
  if (side == "right") return leaf::t("ws-bite-side-right");
  if (side == "both") return leaf::t("ws-bite-side-both");
  return leaf::t("ws-bite-side-unknown");
}

// The set removes duplicates and sorts by the translated word, not by scan order: three scans on
// left, right and left give two words. Scans without a side are skipped, and if none has one the
// text is empty, which sides_or_unknown replaces.
std::string scan_sides(const std::vector<qva_model::BiteScanFit>& fits) {
  std::set<std::string> words;
  for (const auto& f : fits)
    if (f.side) words.insert(side_word(f.side));
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : ", ") + word;
  return out;
}

// Puts the summary first, then the correction, the reasons to check, one line per scan and the
// agreement between scans. Correction and agreement appear only when there is something to report.
std::vector<std::string> registration_lines(const qva_model::BiteRegistration& reg, qva_model::BiteMethod method,
                                            double correction_mm) {
  std::vector<std::string> out;
  // The count is passed twice: as the number to print and as "one" or "other", by which the
  // translation picks singular or plural.
  const size_t n = reg.scans.size();
  out.push_back(leaf::tr_args(method == qva_model::BiteMethod::ThreePoints ? "ws-bite-summary-points" : "ws-bite-summary",
                              {{"n", std::to_string(n)},
                               {"count", n == 1 ? "one" : "other"},
                               {"sides", sides_or_unknown(reg.scans)},
                               {"rms", mm(reg.max_rms_mm(), 3)},
                               {"penetration", mm(reg.penetration_mm, 2)}}));
  if (correction_mm > 0) out.push_back(leaf::tr_args("ws-bite-corrected", {{"mm", mm(correction_mm, 2)}}));
  for (const auto& r : reg.reasons) out.push_back(leaf::tr_args("ws-bite-to-check", {{"why", reason_text(r, reg)}}));
  for (const auto& f : reg.scans)
    out.push_back(leaf::tr_args("ws-bite-scan-line", {{"scan", f.scan},
                                                      {"side", side_word(f.side)},
                                                      {"rms_lower", mm(f.lower.rms_mm, 3)},
                                                      {"rms_upper", mm(f.upper.rms_mm, 3)},
                                                      {"teeth_lower", std::to_string(f.lower.n_teeth)},
                                                      {"teeth_upper", std::to_string(f.upper.n_teeth)},
                                                      {"area_lower", mm(f.lower.area_mm2, 0)},
                                                      {"area_upper", mm(f.upper.area_mm2, 0)}}));
  if (reg.agreement_mm) out.push_back(leaf::tr_args("ws-bite-agreement", {{"mm", mm(*reg.agreement_mm, 2)}}));
  return out;
}

std::string registration_line(const qva_model::BiteRegistration& reg) {
  return leaf::tr_args("ws-bite-simple-summary",
                       {{"n", std::to_string(reg.scans.size())}, {"sides", sides_or_unknown(reg.scans)}});
}

// Returns a copy, so the result stays valid when the case changes, unlike the pointers from
// bite_scans.
std::optional<qv_case::Scan> first_bite(const qv_case::Case& c) {
  for (const auto& s : c.scans)
    if (s.role == ScanRole::Bite) return s;
  return std::nullopt;
}

// Tells four situations apart: no bite, a bite registered without a report, a report without a
// registration, which is the virtual bite, and a registration with its verdict. The order of the
// tests matters, because each branch dereferences what the earlier ones found present.
void results(qv_ui::Ui& ui, const panels::Host& host) {
  const auto* s = host.aligners();
  if (!s) {
    line(ui, leaf::t("ws-bite-none"));
  } else if (!s->bite_report) {
    line(ui, leaf::t(s->bite_registered ? "ws-bite-unrecorded" : "ws-bite-none"));
  } else if (!s->bite_report->registration) {
    kit::warn_badge(ui, leaf::t("ws-bite-virtual"));
    kit::space(ui, 4);
    line(ui, leaf::t("ws-bite-virtual-detail"));
    if (s->bite_report->correction_mm > 0)
      line(ui, leaf::tr_args("ws-bite-corrected", {{"mm", mm(s->bite_report->correction_mm, 2)}}));
  } else {
    const auto& reg = *s->bite_report->registration;
    if (reg.verdict == qva_model::BiteVerdict::Good)
      w::badge_icon(ui, w::BadgeTone::Success, w::glyph::check, leaf::t("ws-bite-verdict-good"));
    else
      kit::warn_badge(ui, leaf::t("ws-bite-verdict-review"));
    kit::space(ui, 4);
    if (kit::advanced(ui))
      for (const auto& l : registration_lines(reg, s->bite_report->method, s->bite_report->correction_mm)) line(ui, l);
    else
      line(ui, registration_line(reg));
  }
  // This note is added below whichever result was shown, as it depends only on the scans in the
  // case.
  const auto& c = host.state->case_;
  if (!has_role(c, ScanRole::Upper) || !has_role(c, ScanRole::Lower)) {
    kit::space(ui, 4);
    line(ui, leaf::t("ws-bite-both-arches"));
  }
}

// Lists the scans numbered from 1, each with a remove button that is disabled while the host is
// busy.
void scan_rows(qv_ui::Ui& ui, const panels::Host& host, const std::vector<const qv_case::Scan*>& scans) {
  std::optional<qv_json::Uuid> clicked;
  const auto& pal = qv_ui::theme::colors(ui);
  for (size_t i = 0; i < scans.size(); ++i) {
    // The scan id keeps widget identities stable: after a removal the following rows move up but
    // keep their own state.
    ui.with_id_salt(scans[i]->id.to_string(), [&](qv_ui::Ui& u) {
      u.horizontal([&](qv_ui::Ui& row) {
        w::label(row, leaf::tr_args("ws-bite-scan-slot", {{"n", std::to_string(i + 1)}, {"name", scans[i]->source_name}}),
                 qv_ui::fonts::ui_weight(13, qv_ui::Weight::Regular), pal.text_primary);
        row.right_to_left([&](qv_ui::Ui& r) {
          if (w::icon_button_sized(r, w::glyph::x_circle, leaf::t("ws-scan-remove"), 20, !host.busy).clicked) clicked = scans[i]->id;
        });
      });
    });
  }
  // The request waits until all rows are drawn, since the pointers in scans would dangle if the
  // case changed during the loop.
  if (clicked && host.ask_remove_scan) host.ask_remove_scan(*clicked);
}

void params(qv_ui::Ui& ui, const panels::Host& host) {
  kit::caption(ui, leaf::t("ws-bite-scans-hint"));
  kit::space(ui, 6);
  const auto scans = bite_scans(host.state->case_);
  // Without bite scans the panel still works; the caption at the end then describes the virtual
  // run instead of the one from scans.
  if (scans.empty())
    w::label(ui, leaf::t("ws-bite-scans-none"), qv_ui::fonts::ui_weight(13, qv_ui::Weight::Regular),
             qv_ui::theme::colors(ui).text_primary);
  scan_rows(ui, host, scans);
  kit::space(ui, 6);
  if (w::Button(leaf::t("ws-bite-import")).with_enabled(!host.busy).show(ui).clicked) {
    if (host.busy) {
      if (host.toast) host.toast(ViewToast{2, "ws-toast-busy", std::nullopt, false});
    } else if (host.import_dialog) {
      host.import_dialog(ScanRole::Bite);
    }
  }
  kit::space(ui, 4);
  if (kit::advanced(ui)) kit::caption(ui, leaf::t(scans.empty() ? "ws-bite-run-virtual" : "ws-bite-run-scans"));
}

// The button names the measured penetration when a registration has one above zero, and otherwise
// keeps its general text. It needs both arches and an idle host.
void corrections(qv_ui::Ui& ui, const panels::Host& host) {
  kit::caption(ui, leaf::t("ws-bite-correct-hint"));
  kit::space(ui, 4);
  const auto* s = host.aligners();
  std::string text = leaf::t("ws-bite-correct");
  if (s && s->bite_report && s->bite_report->registration && s->bite_report->registration->penetration_mm > 0)
    text = leaf::tr_args("ws-bite-correct-mm", {{"mm", mm(s->bite_report->registration->penetration_mm, 2)}});
  const auto& c = host.state->case_;
  const bool on = has_role(c, ScanRole::Upper) && has_role(c, ScanRole::Lower) && !host.busy;
  if (w::Button(std::move(text)).with_enabled(on).show(ui).clicked && on && host.run_manual)
    host.run_manual("aligners.occlusion.bite-correct", qv_json::Value::object());
}

// Returns true once it has drawn the notice for a case with one arch, so the caller knows the
// panel is already filled. In other cases it draws nothing and returns false.
bool not_applicable(qv_ui::Ui& ui, const panels::Host& host) {
  const auto& c = host.state->case_;
  if (qva_model::bite_use(c, false) != qva_model::BiteUse::OneArch) return false;
  kit::space(ui, 10);
  w::badge_icon(ui, w::BadgeTone::Neutral, w::glyph::circle, leaf::t("ws-fn-not-applicable"));
  kit::space(ui, 8);
  kit::caption(ui, leaf::tr_args("ws-bite-one-arch", {{"arch", leaf::t(has_role(c, ScanRole::Upper) ? "ws-bite-arch-upper"
                                                                                                    : "ws-bite-arch-lower")}}));
  // Bite scans already in the case stay listed, so they can still be removed although the step
  // does not apply.
  const auto scans = bite_scans(c);
  if (!scans.empty()) {
    kit::space(ui, 8);
    scan_rows(ui, host, scans);
  }
  return true;
}

}  // namespace qv_workspace::bite
