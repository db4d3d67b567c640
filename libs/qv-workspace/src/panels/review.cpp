/*
 * Turns review records into display text and draws the panel where a user settles them. The word
 * helpers build translation keys from each record's kind, values and detail JSON, and the two
 * drawing functions put the resulting strings on screen. The records are only read here: a click
 * in the corrections panel becomes a named command with JSON parameters, handed to the host once
 * drawing is finished. The chosen filter and the open record's key live in the panel state, so
 * they carry over from one draw to the next.
 */
#include "qv_workspace/panels/review.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "qv_i18n/i18n.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/scroll_area.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/panels/leaf.hpp"
#include "qva_algo/schedule/date.hpp"
#include "qv_json/member.hpp"

namespace qv_workspace::review {

using qv_case::ScanRole;
using qv_json::Value;
using qva_model::ReviewKind;
using qva_model::ReviewStatus;
namespace w = qv_ui::widgets;
namespace fonts = qv_ui::fonts;

namespace {

// Stored identifiers use underscores while translation keys use hyphens, so a value such as
// "check_numbering" becomes "check-numbering" before it is appended to a key prefix.
std::string dashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

using qv_json::member;
// A missing member or one that is not a number reads as 0.0, so the text built from it shows a
// zero rather than failing.
double number(const Value& v, std::string_view k) {
  const Value* m = member(v, k);
  return m && m->is_number() ? m->get<double>() : 0.0;
}
// Accepts whole, non-negative JSON numbers only. A missing member, a negative number or a
// floating-point one such as 3.0 gives nullopt, which lets a caller tell "absent" from a real 0.
std::optional<uint64_t> count(const Value& v, std::string_view k) {
  const Value* m = member(v, k);
  if (m && m->is_number_unsigned()) return m->get<uint64_t>();
  if (m && m->is_number_integer() && m->get<int64_t>() >= 0) return static_cast<uint64_t>(m->get<int64_t>());
  return std::nullopt;
}
// Folds the absent case into "0", for lines where a missing count and a zero count may read the
// same.
std::string count_text(const Value& v, std::string_view k) { return std::to_string(count(v, k).value_or(0)); }
std::string text(const Value& v, std::string_view k) {
  const Value* m = member(v, k);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Takes the name from the enum's JSON form, so the translation keys follow the serialised
// spelling. Yields an empty string if the conversion fails or gives something other than a string.
std::string kind_name(ReviewKind k) {
  auto v = qv_json::to_value(k);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// An empty decided value means nothing has been chosen yet, so the proposal stands in. The result
// refers into the record and must not outlive it.
const std::string& current_value(const ReviewRecord& r) { return r.decided.empty() ? r.proposed : r.decided; }

}  // namespace

// Falls back to the raw value when no translation exists for its key, so values without an entry
// in the catalogue stay readable instead of showing a key.
std::string value_words(std::string_view value) {
  const std::string key = "ws-rev-value-" + dashes(value);
  const std::string text = leaf::t(key);
  return qv_i18n::has(key) ? text : std::string(value);
}

// Tells whether titles must name the arch: with records from one arch only, the arch would add
// nothing to a title.
bool both_arches(std::span<const ReviewRecord> records) {
  bool up = false, low = false;
  for (const auto& r : records) {
    up = up || r.arch == ScanRole::Upper;
    low = low || r.arch == ScanRole::Lower;
  }
  return up && low;
}

// A tooth number takes precedence over the arch, since it already identifies the place. The arch
// is named only for records without a tooth, and only when both arches are present; otherwise the
// kind stands alone.
std::string title(const ReviewRecord& r, bool both) {
  const std::string kind = leaf::t("ws-rev-kind-" + dashes(kind_name(r.kind)));
  if (r.fdi) return leaf::tr_args("ws-rev-title-tooth", {{"kind", kind}, {"fdi", r.fdi->to_string()}});
  if (both)
    return leaf::tr_args("ws-rev-title-arch",
                         {{"kind", kind},
                          {"arch", leaf::t(r.arch == ScanRole::Upper ? "ws-setup-result-upper" : "ws-setup-result-lower")}});
  return kind;
}

std::string row_text(const ReviewRecord& r, bool both) { return title(r, both) + ": " + value_words(current_value(r)); }

// Only the "check_numbering" code has its own sentence, filled with the nearest type from the
// record's detail. Any other note is passed through word for word.
std::optional<std::string> note_words(const ReviewRecord& r) {
  if (!r.note) return std::nullopt;
  if (*r.note == "check_numbering")
    return leaf::tr_args("ws-rev-note-check-numbering", {{"type", value_words(text(r.detail, "nearest"))}});
  return *r.note;
}

// Splits a count of seconds into whole days and the remainder within the day, with no local time
// zone applied. For 90061 the day number is 1 and the remainder 3661, which prints as 01:01. The
// date is written day first, then month.
std::string utc_time(uint64_t seconds) {
  const auto day = qva_algo::schedule::Date::from_days(static_cast<int64_t>(seconds / 86400));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d %02" PRIu64 ":%02" PRIu64 " UTC", day.day, day.month, day.year,
                (seconds % 86400) / 3600, (seconds % 3600) / 60);
  return buf;
}

// A pending record shows its current value without a time. A settled one shows its status, the
// decided value and the time, which is left blank if none was recorded. Any status other than
// pending, accepted or rejected is worded as modified.
std::string decision_words(const ReviewRecord& r) {
  if (r.status == ReviewStatus::Pending)
    return leaf::tr_args("ws-rev-decision-pending", {{"value", value_words(current_value(r))}});
  const std::string_view status = r.status == ReviewStatus::Accepted   ? "ws-rev-status-accepted"
                                  : r.status == ReviewStatus::Rejected ? "ws-rev-status-rejected"
                                                                       : "ws-rev-status-modified";
  return leaf::tr_args("ws-rev-decision", {{"status", leaf::t(status)},
                                           {"value", value_words(r.decided)},
                                           {"when", r.decided_at ? utc_time(*r.decided_at) : std::string()}});
}

// The position in the array gives the meaning: entries 0 to 2 are lengths in mm, 3 to 5 angles in
// degrees, so the table order must match the order of the data. Shorter arrays are accepted and
// entries past the sixth are ignored.
std::vector<std::string> movement_words(const Value& movement) {
  static constexpr struct {
    std::string_view key, unit;
    unsigned decimals;
  } kParts[] = {{"ws-manual-mesial", "mm", 2}, {"ws-manual-buccal", "mm", 2}, {"ws-manual-extrusion", "mm", 2},
                {"ws-manual-torque", "°", 1},  {"ws-manual-tip", "°", 1},     {"ws-manual-rotation", "°", 1}};
  std::vector<std::string> out;
  if (!movement.is_array()) return out;
  for (size_t i = 0; i < 6 && i < movement.size(); ++i) {
    const Value& v = movement[i];
    // The same cut-off applies to lengths and angles, and to the size regardless of sign: -0.3 is
    // listed, 0.04 is left out. A skipped entry does not shift the others, because the label comes
    // from the index.
    if (!v.is_number() || std::abs(v.get<double>()) < 0.05) continue;
    out.push_back(leaf::t(kParts[i].key) + " " + signed_num(v.get<double>(), kParts[i].decimals) + " " +
                  std::string(kParts[i].unit));
  }
  return out;
}

// Each code is appended to the prefix exactly as stored, without the underscore conversion used
// for other keys, so the translation keys must match the codes' spelling. Entries that are not
// strings are skipped.
std::vector<std::string> problems(const Value& detail, std::string_view prefix) {
  std::vector<std::string> out;
  const Value* list = member(detail, "problems");
  if (!list || !list->is_array()) return out;
  for (const Value& p : *list)
    if (p.is_string()) out.push_back(leaf::t(std::string(prefix) + p.get<std::string>()));
  return out;
}

// Explains how the computed value was reached, one string per caption line. Which detail members
// are read depends on the kind; missing ones degrade to zeros or empty text, so an incomplete
// detail still gives lines. A new kind needs its own case here, or it returns no lines.
std::vector<std::string> method_lines(const ReviewRecord& r) {
  const Value& d = r.detail;
  std::vector<std::string> out;
  switch (r.kind) {
    case ReviewKind::Complexity: {
      // Static so that the reference below has something lasting to bind to when the detail has no
      // usable items object; every count then reads as 0.
      static const Value none = Value::object();
      const Value* items = member(d, "items");
      const Value& it = items && items->is_object() ? *items : none;
      out.push_back(leaf::tr_args("ws-rev-method-complexity", {{"score", num(number(d, "score"), 0)},
                                                               {"crowding", count_text(it, "crowding")},
                                                               {"rotations", count_text(it, "rotations")},
                                                               {"molar", count_text(it, "molar_movement")},
                                                               {"midline", count_text(it, "midline")},
                                                               {"diastema", count_text(it, "diastema")}}));
      break;
    }
    case ReviewKind::StagingPattern:
      out.push_back(leaf::tr_args("ws-rev-method-pattern", {{"distal", num(number(d, "distalization_mm"), 2)},
                                                            {"crowding", num(number(d, "crowding_mm"), 1)},
                                                            {"little", num(number(d, "little_mm"), 1)},
                                                            {"level", value_words(text(d, "level"))}}));
      break;
    case ReviewKind::AlignerSuitability: {
      out.push_back(leaf::tr_args("ws-rev-method-suitability", {{"discrepancy", signed_num(number(d, "discrepancy_mm"), 2)},
                                                                {"distal", num(number(d, "distal_mm"), 2)}}));
      for (auto& p : problems(d, "ws-rev-suitability-")) out.push_back(std::move(p));
      break;
    }
    case ReviewKind::MovementRisk: {
      std::string moves;
      const Value* m = member(d, "movement");
      // A missing movement is passed on as a null value, which is not an array and so gives no
      // words. The comma goes in front of each word except the first.
      for (const auto& word : movement_words(m ? *m : Value())) moves += (moves.empty() ? "" : ", ") + word;
      if (moves.empty()) moves = leaf::t("ws-rev-moves-none");
      // Absent and zero differ here: an aligner count of 0 is printed as "0", while a missing or
      // invalid count selects the unplanned wording.
      if (auto n = count(d, "aligners"))
        out.push_back(leaf::tr_args("ws-rev-method-risk", {{"moves", moves}, {"aligners", std::to_string(*n)}}));
      else
        out.push_back(leaf::tr_args("ws-rev-method-risk-unplanned", {{"moves", moves}}));
      bool any = false;
      if (const Value* flags = member(d, "flags"); flags && flags->is_array())
        for (const Value& f : *flags)
          if (f.is_string()) {
            out.push_back(leaf::t(form::flag_key(f.get<std::string>())));
            any = true;
          }
      // Depends on lines actually added, so a flags array that is empty or holds no strings still
      // ends with the "none" line.
      if (!any) out.push_back(leaf::t("ws-rev-risk-none"));
      break;
    }
    case ReviewKind::Attachment:
      out.push_back(leaf::t("ws-rev-method-attachment"));
      // The computed value itself selects the explanation, so each possible value needs a
      // translation under this prefix.
      out.push_back(leaf::t("ws-rev-attachment-" + dashes(r.computed)));
      break;
    case ReviewKind::Segmentation: {
      out.push_back(leaf::tr_args("ws-rev-method-segmentation", {{"md", num(number(d, "width_md"), 2)},
                                                                 {"typical_md", num(number(d, "typical_md"), 1)},
                                                                 {"bl", num(number(d, "width_bl"), 2)},
                                                                 {"typical_bl", num(number(d, "typical_bl"), 1)},
                                                                 {"height", num(number(d, "height"), 2)}}));
      for (auto& p : problems(d, "ws-rev-segmentation-")) out.push_back(std::move(p));
      break;
    }
    case ReviewKind::ToothType:
      out.push_back(leaf::tr_args("ws-rev-method-type", {{"assigned", value_words(r.computed)},
                                                         {"nearest", value_words(text(d, "nearest"))},
                                                         {"distance", num(number(d, "distance_nearest"), 2)},
                                                         {"assigned_distance", num(number(d, "distance_assigned"), 2)}}));
      break;
  }
  return out;
}

// Notes are counted whatever the status, so a record can count as decided and as noted too. Five
// records with two pending give 2 pending and 3 decided. No records gives no lines at all, and the
// notes line appears only when there is at least one.
std::vector<form::ResultLine> result_lines(std::span<const ReviewRecord> records) {
  if (records.empty()) return {};
  size_t pending = 0, notes = 0;
  for (const auto& r : records) {
    pending += r.status == ReviewStatus::Pending;
    notes += r.note.has_value();
  }
  std::vector<form::ResultLine> out{{leaf::tr_args("ws-rev-result", {{"pending", std::to_string(pending)},
                                                                     {"decided", std::to_string(records.size() - pending)}})}};
  if (notes) out.push_back({leaf::tr_args("ws-rev-result-notes", {{"n", std::to_string(notes)}}), false, true});
  return out;
}

// Returns positions in the given span rather than copies, in the original order; they hold only
// while the records stay unchanged. The tooth matters only for the last filter, where a missing or
// invalid number matches nothing.
std::vector<size_t> filtered(std::span<const ReviewRecord> records, Filter f, std::optional<uint8_t> tooth) {
  std::vector<size_t> out;
  const bool valid = tooth && qv_case::Fdi::is_valid(*tooth);
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    const bool keep = f == Filter::All                ? true
                      : f == Filter::Pending          ? r.status == ReviewStatus::Pending
                      : f == Filter::Notes            ? r.note.has_value()
                                                      : valid && r.fdi && r.fdi->get() == *tooth;
    if (keep) out.push_back(i);
  }
  return out;
}

Value decide_params(std::string_view key, std::string_view action) {
  return Value({{"key", std::string(key)}, {"action", std::string(action)}});
}
Value value_params(std::string_view key, std::string_view value) {
  return Value({{"key", std::string(key)}, {"value", std::string(value)}});
}

// Draws nothing when the host has no aligner data or its review is empty.
void results(qv_ui::Ui& ui, const panels::Host& host) {
  if (const auto* s = host.aligners()) form::show_result_lines(ui, result_lines(s->review));
}

// Without advanced mode only the button confirming unflagged records is drawn; the filter, list,
// detail and reset controls are added in advanced mode.
void corrections(qv_ui::Ui& ui, const panels::Host& host, panels::PanelState& st) {
  const bool advanced = kit::advanced(ui);
  const auto* s = host.aligners();
  if (!s || s->review.empty()) {
    kit::caption(ui, leaf::t("ws-rev-empty"));
    return;
  }
  const auto& records = s->review;
  const bool both = both_arches(records);
  const auto& pal = qv_ui::theme::colors(ui);
  const bool enabled = !host.busy;
  // Filled by whichever button is clicked and sent after drawing, so at most one command goes out
  // per pass. The name is held as a view, so it has to be a string literal or something else that
  // outlives the pass.
  std::optional<std::pair<std::string_view, Value>> send;
  if (advanced) {
    std::vector<std::string> labels{leaf::t("ws-rev-filter-all"), leaf::t("ws-rev-filter-pending"),
                                    leaf::t("ws-rev-filter-notes"), leaf::t("ws-rev-filter-tooth")};
    // The enum value doubles as the segment index, so the labels above must stay in the same order
    // as the filter's enumerators.
    size_t f = static_cast<size_t>(st.review_filter);
    ui.with_id_salt("qv-workspace-review-filter", [&](qv_ui::Ui& u) {
      w::segmented_impl(u, f, labels, 24, u.available().x);
    });
    if (f < 4 && static_cast<Filter>(f) != st.review_filter) {
      st.review_filter = static_cast<Filter>(f);
    }
    kit::space(ui, 6);
    // Computed after the segmented control has run, so a newly clicked filter already applies in
    // this pass.
    const auto shown = filtered(records, st.review_filter, host.selected_tooth);
    if (shown.empty()) {
      // Separates "no usable tooth is selected" from "the filter matched nothing", so the caption
      // can ask for a tooth only when that would help.
      const bool no_tooth = !host.selected_tooth || !qv_case::Fdi::is_valid(*host.selected_tooth);
      kit::caption(ui, leaf::t(st.review_filter == Filter::SelectedTooth && no_tooth ? "ws-rev-pick-tooth"
                                                                                     : "ws-rev-none-shown"));
    }
    // The list, at most 240 points high; longer lists scroll.
    qv_ui::ScrollArea{.id = "ws-rev-list", .max_height = 240}.show(ui, [&](qv_ui::Ui& list) {
      for (const size_t at : shown) {
        const auto& r = records[at];
        const std::string key = r.key();
        // Widget ids derive from the record key, not the row position, so a row keeps its identity
        // when filtering moves it.
        list.with_id_salt(key, [&](qv_ui::Ui& u) {
          u.horizontal([&](qv_ui::Ui& row) {
            const bool decided = r.status != ReviewStatus::Pending;
            // A settled status outranks a note: a decided record with a note gets the success
            // mark, and the warning mark is left for undecided ones.
            const std::string_view glyph = decided ? "\uE184" : r.note ? "\uE4E0" : "\uE18A";
            const auto colour = decided ? pal.status_success : r.note ? pal.status_warning : pal.text_secondary;
            w::label(row, glyph, fonts::icon(13), colour);
            if (w::Button(row_text(r, both)).with_full_width().with_selected(st.review_key == key).show(row).clicked) {
              st.review_key = key;
              // Also moves the host's tooth selection to the row's tooth, but only if it differs
              // and the host supplied a callback. Records without a tooth leave the selection
              // alone.
              if (r.fdi && host.selected_tooth != r.fdi->get() && host.select_tooth) host.select_tooth(r.fdi->get());
            }
          });
        });
        kit::space(list, 2);
      }
    });
    // Searches all records rather than the filtered rows, so the open detail stays visible when
    // the filter hides its row. If no record has the remembered key, no detail is drawn.
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const ReviewRecord& r) { return st.review_key && r.key() == *st.review_key; });
    if (it != records.end()) {
      const auto& r = *it;
      kit::space(ui, 8);
      w::hairline(ui);
      kit::space(ui, 6);
      kit::title(ui, title(r, both));
      kit::caption(ui, leaf::tr_args("ws-rev-computed", {{"value", value_words(r.computed)}}));
      for (const auto& line : method_lines(r)) kit::caption(ui, line);
      kit::caption(ui, leaf::tr_args("ws-rev-proposed", {{"value", value_words(r.proposed)}}));
      if (auto n = note_words(r)) kit::warn_badge(ui, *n);
      kit::wrapped(ui, decision_words(r), 12, pal.text_primary, true);
      kit::space(ui, 6);
      ui.with_id_salt("qv-workspace-review-detail", [&](qv_ui::Ui& u) {
        if (w::Button(leaf::t("ws-rev-confirm"), w::ButtonKind::Primary).with_full_width().with_enabled(enabled).show(u).clicked &&
            enabled)
          send = std::pair{"aligners.review.decide", decide_params(r.key(), "confirm")};
        kit::space(u, 6);
        w::label(u, leaf::t("ws-rev-choose"), fonts::medium(12), pal.text_secondary);
        for (const auto& option : r.options) {
          u.with_id_salt(option, [&](qv_ui::Ui& o) {
            bool clicked = false;
            o.horizontal([&](qv_ui::Ui& row) {
              clicked = w::radio_indicator(row, option == current_value(r), enabled).clicked;
              const auto l = w::label(row, value_words(option), fonts::ui_weight(12, qv_ui::Weight::Regular),
                                      pal.text_primary);
              // The label's interaction is evaluated first on purpose: with the operands swapped,
              // a click on the radio mark would short-circuit and skip the call. Either target
              // counts as a click.
              clicked = row.interact(l.rect, qv_ui::Sense::Click, row.make_id("label")).clicked || clicked;
            });
            // Choosing the value already shown does something only while the record is pending,
            // where it turns the proposal into an explicit choice. On a settled record it would
            // change nothing, so no command is sent.
            if (clicked && enabled && (option != current_value(r) || r.status == ReviewStatus::Pending))
              send = std::pair{"aligners.review.set-value", value_params(r.key(), option)};
          });
        }
        // Only a settled record can be reset; a pending one has no decision to withdraw.
        if (r.status != ReviewStatus::Pending) {
          kit::space(u, 4);
          if (w::Button(leaf::t("ws-rev-reset")).with_full_width().with_enabled(enabled).show(u).clicked && enabled)
            send = std::pair{"aligners.review.decide", decide_params(r.key(), "reset")};
        }
      });
    }
    kit::space(ui, 10);
    w::hairline(ui);
    kit::space(ui, 6);
    kit::title(ui, leaf::t("ws-rev-all"));
    kit::caption(ui, leaf::t("ws-rev-all-hint"));
    kit::space(ui, 4);
  }
  // Outside the advanced block, so bulk confirmation is offered in both modes. It covers the whole
  // review, whatever filter is active.
  ui.with_id_salt("qv-workspace-review-all", [&](qv_ui::Ui& u) {
    if (w::Button(leaf::t("ws-rev-confirm-unflagged")).with_full_width().with_enabled(enabled).show(u).clicked && enabled)
      send = std::pair{"aligners.review.bulk", Value({{"mode", "confirm_unflagged"}})};
    if (advanced) {
      kit::space(u, 4);
      if (w::Button(leaf::t("ws-rev-reset-all"), w::ButtonKind::Ghost).with_full_width().with_enabled(enabled).show(u).clicked &&
          enabled)
        send = std::pair{"aligners.review.bulk", Value({{"mode", "reset"}})};
    }
  });
  // Runs last because the code above holds references into the host's records, which a command
  // could change. Without a run callback the click is dropped.
  if (send && host.run) host.run(send->first, std::move(send->second));
}

}  // namespace qv_workspace::review
