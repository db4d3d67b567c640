/*
 * Draws the print window as a full-screen ImGui modal around one centred card and turns clicks
 * into acts. Each frame show polls the running work, opens or closes the modal, lays out the card
 * through contents and hands the collected acts to apply once drawing is over. The left column
 * holds the inputs: printer, resin, parts and, in advanced mode, the fine settings. The right
 * column follows phase_, with progress while work runs and plates, estimates and save buttons once
 * a job is prepared. The advanced sliders are the exception to the acts: they write to the members
 * directly and report it afterwards.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>

#include "qv_base/text.hpp"
#include "qv_module_api/ui.hpp"
#include "qv_print_window/messages.hpp"
#include "qv_print_window/popup/popup.hpp"
#include "qv_print_window/view/view.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_print_window {

using qv_ui::Rect;
using qv_ui::Ui;
using qv_ui::Vec2;
namespace fonts = qv_ui::fonts;
namespace w = qv_ui::widgets;
namespace act = view::act;

namespace {

// ImGui hashes this name with the current window's ID stack, so opening, testing, beginning and
// closing the popup must happen at the same ID level.
constexpr const char* kPopupId = "qv-print-popup";
constexpr std::string_view kPrinter = "\uE3DC", kStack = "\uE466", kCross = "\uE4F6", kDrop = "\uE210",
                           kCaretRight = "\uE13A", kCaretLeft = "\uE138", kFloppy = "\uE248", kCube = "\uE1DA";

// The toolkit context as the module interface reads its switches.
class Switches final : public qv_module_api::UiContext {
 public:
  explicit Switches(qv_ui::Context& c) : c_(c) {}
  std::optional<bool> temp_bool(qv_module_api::UiId id) const override { return c_.temp_bool(id.hash); }
  void set_temp_bool(qv_module_api::UiId id, bool v) override { c_.set_temp_bool(id.hash, v); }

 private:
  qv_ui::Context& c_;
};

// Queued and Sent share a tone, so only the badge text tells them apart. With no default in the
// switch the compiler can warn about a status left out; the last return covers a value outside the
// enum.
w::BadgeTone tone_of(PartStatus s) {
  switch (s) {
    case PartStatus::Missing: return w::BadgeTone::Neutral;
    case PartStatus::Queued:
    case PartStatus::Sent: return w::BadgeTone::Info;
    case PartStatus::Printed: return w::BadgeTone::Success;
    case PartStatus::Failed: return w::BadgeTone::Danger;
    case PartStatus::Reprint: return w::BadgeTone::Warning;
  }
  return w::BadgeTone::Neutral;
}

const char* status_key(PartStatus s) {
  switch (s) {
    case PartStatus::Missing: return "print-status-missing";
    case PartStatus::Queued: return "print-status-queued";
    case PartStatus::Sent: return "print-status-sent";
    case PartStatus::Printed: return "print-status-printed";
    case PartStatus::Failed: return "print-status-failed";
    case PartStatus::Reprint: return "print-status-reprint";
  }
  return "print-status-missing";
}

void space(Ui& ui, float h) { ui.allocate_space({0, h}); }

// Closes the popup from outside its begin and end calls, where CloseCurrentPopup cannot be used.
// Found at index 1 of 3, the stack is cut back to one entry, which closes this popup and those
// opened above it but keeps the one below.
void close_imgui_popup() {
  ImGuiContext& g = *GImGui;
  const ImGuiID id = ImGui::GetID(kPopupId);
  for (int n = 0; n < g.OpenPopupStack.Size; ++n)
    if (g.OpenPopupStack[n].PopupId == id) {
      ImGui::ClosePopupToLevel(n, true);
      return;
    }
}

// A label in a font, with a colour.
qv_ui::Response text(Ui& ui, std::string_view s, fonts::FontId f, qv_ui::Color c) { return w::label(ui, s, f, c); }

}  // namespace

// Needs calling while the window is closed too: poll runs before the open_ test, and a popup whose
// window was closed elsewhere is removed here.
void PrintPopup::show(Ui& ui) {
  poll();
  // Running work causes no input events. Without this request poll and the progress bar would wait
  // for the next mouse move.
  if (busy() || dialog_pending()) ui.ctx().request_repaint_after(std::chrono::milliseconds(50), "qv-print-window");
  // Must precede every ImGui call below, since they act on the current context.
  ImGui::SetCurrentContext(ui.ctx().imgui());
  // open_ is the wanted state, modal_shown_ what ImGui was last told. When they differ, the popup
  // still has an entry on ImGui's stack.
  if (!open_) {
    if (modal_shown_) close_imgui_popup();
    modal_shown_ = false;
    return;
  }
  Switches sw(ui.ctx());
  const bool advanced = qv_module_api::advanced_ui(sw);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The card takes 92% of the width up to 1040, less 32 for a margin of 16 on either side. A
  // display 1000 wide leaves 920 - 32 = 888, one 1920 wide 1040 - 32 = 1008.
  const float iw = std::min(0.92f * display.x, 1040.0f) - 32.0f;
  const float ih = std::min(0.90f * display.y, 760.0f) - 32.0f;
  // Also brings the popup back if ImGui closed it while open_ is still set.
  if (!ImGui::IsPopupOpen(kPopupId)) ImGui::OpenPopup(kPopupId);
  modal_shown_ = true;
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(display);
  // Without padding, border or rounding the popup's inner area equals the display, so screen
  // coordinates need no offset. The three values are popped before the early return to keep the
  // style stack balanced.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const bool shown = ImGui::BeginPopupModal(kPopupId, nullptr,
                                            ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar(3);
  // EndPopup may be called only when the begin call returned true.
  if (!shown) return;
  // The window paints its own backdrop. ImGui dims behind the topmost modal
  // only when the frame is rendered, with the style's colour of that moment
  // (a colour pushed here is popped by then) at a strength that grows with
  // each frame's time: the window greyed a little more with every repaint.
  GImGui->DimBgRatio = 0.0f;
  // Clicks are only recorded here. Acting at once could replace rows_, resin_ or phase_ while the
  // layout code still holds references into them.
  view::Acts acts;
  {
    const Rect screen{{0, 0}, {display.x, display.y}};
    Ui root(ui.ctx(), screen, qv_ui::Direction::TopDown, false, 0, ui.painter());
    const uint64_t id = root.make_id(kPopupId);
    qv_ui::Response backdrop = root.interact(screen, qv_ui::Sense::Hover, id);
    root.describe(backdrop, qv_ui::Role::Window, t("print-title"), true);
    root.painter().rect_filled(screen, 0, qv_ui::Color::from_straight(0, 0, 0, 120));
    const Vec2 size{iw + 32, ih + 32};
    const Rect card{{(display.x - size.x) / 2, (display.y - size.y) / 2},
                    {(display.x + size.x) / 2, (display.y + size.y) / 2}};
    root.child(card, [&](Ui& c) {
      w::Frame f = w::card_frame(c);
      f.inner_margin = 16;
      f.show(c, [&](Ui& in) {
        const Rect r = Rect::from_min_size(in.available_rect().min, {iw, ih});
        in.child(r, [&](Ui& body) { contents(body, advanced, acts); });
        in.advance_past(r);
      });
    });
  }
  ImGuiContext& g = *GImGui;
  // Escape belongs to the topmost popup. With another one open above, the key is not even
  // consumed, because topmost is tested first.
  const bool topmost = g.OpenPopupStack.Size > 0 && g.OpenPopupStack.back().Window == g.CurrentWindow;
  if (topmost && ui.ctx().consume_shortcut({{}, qv_ui::Key::Escape})) acts.push_back(act::Close{});
  apply(std::move(acts));
  // The popup must be closed before EndPopup, while it is still the current one. Clearing
  // modal_shown_ stops the next frame from closing it again.
  if (!open_) {
    ImGui::CloseCurrentPopup();
    modal_shown_ = false;
  }
  ImGui::EndPopup();
}

void PrintPopup::contents(Ui& ui, bool advanced, view::Acts& acts) {
  const auto& p = qv_ui::theme::colors(ui);
  ui.horizontal([&](Ui& row) {
    row.set_item_spacing(8);
    const float hh = qv_ui::tokens().size.icon_button;
    // Centres text on the height of the close button: a text 20 high in a row of 32 starts 6 down.
    // The child covers the whole remaining row, so the row is advanced by hand, by the label's
    // real width and the button height.
    auto centred = [&](std::string_view s, fonts::FontId f) {
      const Vec2 ts = row.text_size_in(fonts::key(f.family), s, f.size);
      const Rect a = row.available_rect();
      row.child({{a.min.x, a.min.y + (hh - ts.y) / 2}, a.max}, qv_ui::Direction::LeftToRight, [&](Ui& c) {
        qv_ui::Response r = text(c, s, f, p.text_primary);
        row.advance_past({r.rect.min, {r.rect.max.x, a.min.y + hh}});
      });
    };
    centred(kPrinter, fonts::icon(20));
    centred(t("print-title"), fonts::semibold(18));
    row.right_to_left([&](Ui& r) {
      if (w::icon_button(r, kCross, t("print-close")).clicked) acts.push_back(act::Close{});
    });
  });
  space(ui, 8);
  w::hairline(ui);
  space(ui, 8);
  const Rect rest = ui.available_rect();
  const float H = rest.height();
  // The left column is 360 wide, followed by a gap of 16, a divider of 1 and another 16. With 1008
  // available the right column starts at 393 and gets 615.
  const Rect lr{rest.min, {rest.min.x + 360, rest.min.y + H}};
  ui.child(lr, [&](Ui& c) { left(c, advanced, H, acts); });
  const Rect dr{{lr.max.x + 16, rest.min.y}, {lr.max.x + 17, rest.min.y + H}};
  ui.child(dr, [&](Ui& c) { w::divider_v(c, H); });
  const Rect rr{{dr.max.x + 16, rest.min.y}, {rest.max.x, rest.min.y + H}};
  ui.child(rr, [&](Ui& c) { right(c, advanced, acts); });
  ui.advance_past(rest);
}

void PrintPopup::left(Ui& ui, bool advanced, float height, view::Acts& acts) {
  // Only the sections scroll. The 76 held back keep the prepare button and its hint in view: a
  // height of 600 leaves 524 for scrolling.
  view::scroll_area(ui, "qv-print-left", std::max(height - 76, 80.0f), [&](Ui& s) {
    view::disabled(s, busy(), [&](Ui& d) {
      printer_section(d);
      resin_section(d, acts);
      // The sliders edit resin_ in place, so they need one to exist and give way to an open form.
      if (advanced && resin_ && !form_) advanced_sections(d, acts);
      parts_section(d, acts);
    });
  });
  space(ui, 8);
  const bool any = std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.chosen; });
  const bool enabled = resin_ && !form_ && !busy() && any;
  if (w::Button(t("print-prepare"), w::ButtonKind::Primary)
          .with_icon(kStack)
          .with_full_width()
          .with_enabled(enabled)
          .show(ui)
          .clicked)
    acts.push_back(act::Prepare{});
  if (busy()) return;
  // Only the first obstacle is named. With neither a resin nor a chosen part, the hint is about
  // the resin.
  const char* hint = !resin_ ? "print-hint-no-resin" : form_ ? "print-hint-form-open" : !any ? "print-hint-no-parts" : nullptr;
  if (hint) {
    space(ui, 4);
    caption(ui, t(hint));
  }
}

void PrintPopup::printer_section(Ui& ui) {
  view::section(ui, "print-printer");
  const auto& p = qv_ui::theme::colors(ui);
  w::sunken_frame(ui).show(ui, [&](Ui& in) {
    text(in, profile_.machine_name, fonts::semibold(13), p.text_primary);
    if (profile_.machine)
      caption(in, tr("print-printer-profile",
                     {{"profile", profile_.machine->name}, {"c", view::shortest(profile_.machine->tank_target_c)}}));
    caption(in, t("print-printer-usb"));
    in.allocate_space({in.available().x, 0});
  });
}

// Acts name a row by its index in rows_. Such an index holds only until rows_ changes, which is
// why show applies the acts in the same frame.
void PrintPopup::parts_section(Ui& ui, view::Acts& acts) {
  view::section(ui, "print-parts");
  const auto& p = qv_ui::theme::colors(ui);
  if (rows_.empty()) {
    caption(ui, t("print-parts-none"));
    return;
  }
  const size_t n = size_t(std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.chosen; }));
  caption(ui, tr("print-parts-chosen", {{"n", std::to_string(n)}, {"of", std::to_string(rows_.size())}}));
  ui.horizontal_wrapped([&](Ui& row) {
    row.set_item_spacing(12);
    if (w::link(row, t("print-parts-missing")).clicked && row.enabled()) acts.push_back(act::ChooseMissing{});
    if (w::link(row, t("print-parts-all")).clicked && row.enabled()) acts.push_back(act::ChooseAll{true});
    if (w::link(row, t("print-parts-none-chosen")).clicked && row.enabled()) acts.push_back(act::ChooseAll{false});
  });
  space(ui, 6);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row& r = rows_[i];
    // Salting with the index keeps widget ids apart when two parts carry the same label.
    ui.with_id_salt("row-" + std::to_string(i), [&](Ui& u) {
      u.horizontal([&](Ui& row) {
        const Rect a = row.available_rect();
        // Leaves 120 for the badge, though the label keeps at least 80: a row 360 wide gives a box
        // of 240.
        const Rect box = Rect::from_min_size(a.min, {std::max(a.width() - 120, 80.0f), 24});
        row.child(box, qv_ui::Direction::LeftToRight, [&](Ui& b) {
          if (r.path) {
            bool chosen = r.chosen;
            if (w::checkbox(b, chosen, r.label).changed && b.enabled()) acts.push_back(act::Choose{i, chosen});
          } else {
            // A part without a file gets no checkbox; the indent of 26 matches that of the note
            // below.
            b.allocate_space({26, 0});
            w::on_hover_text(b, text(b, r.label, fonts::semibold(13), p.text_disabled), t("print-part-no-file"));
          }
        });
        row.advance_past(box);
        row.right_to_left([&](Ui& rt) { w::badge(rt, tone_of(r.status), t(status_key(r.status))); });
      });
      if (!r.path)
        u.horizontal([&](Ui& row) {
          row.allocate_space({26, 0});
          row.child(row.available_rect(), [&](Ui& c) { caption(c, t("print-part-no-file")); });
          row.allocate_space({0, 16});
        });
    });
  }
}

// Shows one of three states, tested in this order: the open form, a notice that no resin is set,
// or a summary. An open form wins even when a resin is set.
void PrintPopup::resin_section(Ui& ui, view::Acts& acts) {
  view::section(ui, "print-resin");
  const auto& p = qv_ui::theme::colors(ui);
  if (form_) {
    if (auto a = form_->show(ui, profile_, resin_.has_value())) acts.push_back(std::move(*a));
    return;
  }
  if (!resin_) {
    w::badge(ui, w::BadgeTone::Warning, t("print-resin-none"));
    space(ui, 4);
    caption(ui, t("print-resin-none-body"));
    space(ui, 6);
    if (w::Button(t("print-resin-enter")).with_icon(kDrop).show(ui).clicked && ui.enabled())
      acts.push_back(act::OpenForm{});
    return;
  }
  text(ui, resin_->name, fonts::semibold(13), p.text_primary);
  caption(ui, tr("print-resin-summary", {{"layer", view::shortest(float(resin_->layer_um) / 1000.0f)},
                                         {"exposure", view::shortest(resin_->exposure_s)},
                                         {"bottom", std::to_string(resin_->bottom_layers)},
                                         {"bottom_exposure", view::shortest(resin_->bottom_exposure_s)}}));
  space(ui, 2);
  if (w::link(ui, t("print-resin-change")).clicked && ui.enabled()) acts.push_back(act::OpenForm{});
}

// Writes to resin_ and the millimetre members while drawing, then reports it with one
// SettingsChanged, however many sliders moved.
void PrintPopup::advanced_sections(Ui& ui, view::Acts& acts) {
  bool changed = false;
  if (resin_) {
    view::section(ui, "print-adv-settings");
    resin::Resin& r = *resin_;
    // The slider works on a millimetre copy, 50 um being 0.05. layer_um is written back only on a
    // change, so merely drawing cannot shift it by rounding.
    float layer = float(r.layer_um) / 1000.0f;
    if (w::labeled_slider(ui, t("print-form-layer"), layer,
                          {float(profile_.layer_min_um) / 1000.0f, float(profile_.layer_max_um) / 1000.0f}, 0.01f, 2,
                          "mm", 0.05f)
            .changed) {
      r.layer_um = form::to_um(layer);
      changed = true;
    }
    float bottom = float(r.bottom_layers);
    if (w::labeled_slider(ui, t("print-form-bottom-layers"), bottom, {0, 20}, 1, 0, "", 4).changed) {
      // Rounded and clamped before the cast, since converting a double outside the range of
      // uint32_t is undefined: 4.6 becomes 5 and -1 becomes 0.
      const double b = std::round(double(bottom));
      r.bottom_layers = b <= 0 ? 0u : b >= 4294967295.0 ? 4294967295u : uint32_t(b);
      changed = true;
    }
    // With |= the slider is drawn every time. Written as changed || slider, it would vanish in a
    // frame in which an earlier one moved.
    changed |= w::labeled_slider(ui, t("print-form-bottom-exposure"), r.bottom_exposure_s, {1, 120}, 0.1f, 1, "s", 30)
                   .changed;
    changed |= w::labeled_slider(ui, t("print-form-rest"), r.rest_s, {0, 10}, 0.1f, 1, "s", 1).changed;
  }
  view::section(ui, "print-adv-supports");
  changed |= w::labeled_slider_mm(ui, t("print-adv-tip"), tip_mm, {0.1f, 1.0f}, 0.35f).changed;
  changed |= w::labeled_slider_mm(ui, t("print-adv-shaft"), shaft_mm, {0.4f, 3.0f}, 1.0f).changed;
  changed |= w::labeled_slider_mm(ui, t("print-adv-raft"), raft_mm, {0.0f, 3.0f}, 1.0f).changed;
  view::section(ui, "print-adv-plate");
  changed |= w::labeled_slider_mm(ui, t("print-adv-gap"), gap_mm, {1.0f, 10.0f}, 3.0f).changed;
  changed |= w::labeled_slider_mm(ui, t("print-adv-margin"), margin_mm, {1.0f, 15.0f}, 4.0f).changed;
  if (changed) acts.push_back(act::SettingsChanged{});
}

void PrintPopup::right(Ui& ui, bool advanced, view::Acts& acts) {
  const auto& p = qv_ui::theme::colors(ui);
  // Ready and Saving both carry the job, so the plates stay visible during a save. The shared
  // pointer keeps them alive for the frame, which the raw plate pointer below relies on.
  std::shared_ptr<const work::Prepared> prepared;
  if (auto* r = std::get_if<phase::Ready>(&phase_)) prepared = r->prepared;
  if (auto* s = std::get_if<phase::Saving>(&phase_)) prepared = s->prepared;
  const size_t count = prepared ? prepared->plates.size() : 0;
  // plate_ may exceed the current job, so it is clamped: 4 with three plates shows index 2. The
  // zero test comes first because count - 1 would wrap.
  const size_t shown = count == 0 ? 0 : std::min<uint64_t>(plate_, count - 1);
  ui.horizontal([&](Ui& row) {
    const std::string head = count == 0 ? t("print-plate")
                                        : tr("print-plate-n", {{"n", std::to_string(shown + 1)},
                                                               {"of", std::to_string(count)}});
    text(row, head, fonts::semibold(14), p.text_primary);
    if (count >= 2)
      row.right_to_left([&](Ui& r) {
        const float side = qv_ui::tokens().size.icon_button;
        // The enabled flags of the two arrows also guard the index: shown - 1 would wrap at the
        // first plate, and shown + 1 would pass the last.
        if (w::icon_button_sized(r, kCaretRight, t("print-plate-next"), side, shown + 1 < count).clicked)
          acts.push_back(act::SetPlate{shown + 1});
        if (w::icon_button_sized(r, kCaretLeft, t("print-plate-prev"), side, shown > 0).clicked)
          acts.push_back(act::SetPlate{shown - 1});
      });
  });
  space(ui, 6);
  const work::Plate* plate = count ? &prepared->plates[shown] : nullptr;
  view::plate_view(ui, profile_, plate, std::max(ui.available().y - 230, 140.0f));
  space(ui, 10);
  for (const auto& key : profile_.warnings()) {
    if (key != "print-profile-not-validated") continue;
    w::badge(ui, w::BadgeTone::Warning, t("print-profile-not-validated"));
    space(ui, 4);
    text_block(ui, t("print-profile-not-validated-body"), {13, fonts::Family::proportional()}, p.text_primary);
    space(ui, 8);
  }
  if (auto* pr = std::get_if<phase::Preparing>(&phase_)) {
    const auto v = pr->worker.progress();
    progress(ui, v.step, v.fraction, acts);
  } else if (auto* s = std::get_if<phase::Saving>(&phase_)) {
    const auto v = s->worker.progress();
    progress(ui, v.step, v.fraction, acts);
  }
  // Without a job the message is all there is to show; otherwise it is drawn at the end of the
  // scroll area.
  if (!prepared) {
    message_view(ui);
    return;
  }
  view::scroll_area(ui, "qv-print-right", std::max(ui.available().y, 0.0f), [&](Ui& s) {
    fitting_view(s, *prepared);
    space(s, 8);
    if (plate) view::estimates(s, *plate);
    if (count > 1) view::totals(s, prepared->plates);
    if (plate) {
      space(s, 6);
      view::preheat(s, *plate);
    }
    space(s, 10);
    // Saving is possible only from Ready, so a second save cannot start on top of a running one or
    // an open dialog.
    const bool can_save = std::holds_alternative<phase::Ready>(phase_) && !dialog_;
    if (w::Button(t("print-save"), w::ButtonKind::Primary)
            .with_icon(kFloppy)
            .with_full_width()
            .with_enabled(can_save)
            .show(s)
            .clicked)
      acts.push_back(act::SaveFiles{});
    space(s, 4);
    caption(s, t("print-save-help"));
    if (advanced) {
      space(s, 8);
      if (w::Button(t("print-save-models"), w::ButtonKind::Secondary)
              .with_icon(kCube)
              .with_full_width()
              .with_enabled(can_save)
              .show(s)
              .clicked)
        acts.push_back(act::SaveModels{});
    }
    message_view(s);
  });
}

void PrintPopup::progress(Ui& ui, work::Step step, float fraction, view::Acts& acts) {
  const auto& p = qv_ui::theme::colors(ui);
  std::string s;
  switch (step.kind) {
    case work::StepKind::Reading: s = t("print-step-reading"); break;
    case work::StepKind::Placing: s = t("print-step-placing"); break;
    case work::StepKind::Layers:
      s = tr("print-step-layers", {{"n", std::to_string(step.n)}, {"of", std::to_string(step.of)}});
      break;
    case work::StepKind::Saving: s = t("print-step-saving"); break;
  }
  text_block(ui, s, {13, fonts::Family::proportional()}, p.text_primary);
  space(ui, 6);
  // Placing gets no fraction, because prepare reports one fixed value for that whole step. Other
  // fractions are clamped to 0 to 1.
  const std::optional<float> f =
      step.kind == work::StepKind::Placing ? std::nullopt : std::optional<float>(std::clamp(fraction, 0.0f, 1.0f));
  w::progress_bar(ui, f, ui.available().x);
  space(ui, 8);
  if (w::Button(t("print-cancel")).with_icon(kCross).show(ui).clicked) acts.push_back(act::Cancel{});
}

// Names the parts whose fitting was guessed rather than taken from a model. Labels come from the
// present rows_, so a part whose row is gone is shown by its id.
void PrintPopup::fitting_view(Ui& ui, const work::Prepared& prepared) {
  std::vector<std::string> guessed;
  for (const auto& [id, src] : prepared.fitting) {
    if (src != work::FittingSource::Guessed) continue;
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == id; });
    guessed.push_back(it != rows_.end() ? it->label : id);
  }
  if (guessed.empty()) {
    caption(ui, t("print-fitting-model"));
    return;
  }
  std::string joined;
  for (const auto& g : guessed) joined += (joined.empty() ? "" : ", ") + g;
  w::badge(ui, w::BadgeTone::Warning, t("print-fitting-guessed"));
  space(ui, 4);
  text_block(ui, t("print-fitting-guessed-body"), {13, fonts::Family::proportional()},
             qv_ui::theme::colors(ui).text_primary);
  caption(ui, tr("print-fitting-guessed-parts", {{"parts", joined}}));
}

void PrintPopup::message_view(Ui& ui) {
  if (!message_) return;
  const auto& p = qv_ui::theme::colors(ui);
  const fonts::FontId body{13, fonts::Family::proportional()};
  space(ui, 12);
  if (std::holds_alternative<message::Cancelled>(*message_)) {
    w::badge(ui, w::BadgeTone::Neutral, t("print-cancelled"));
  } else if (auto* f = std::get_if<message::Failed>(&*message_)) {
    w::badge(ui, w::BadgeTone::Danger, t("print-failed"));
    space(ui, 4);
    text_block(ui, t(f->failure.key()), body, p.text_primary);
    caption(ui, f->failure.detail);
  } else if (auto* s = std::get_if<message::Saved>(&*message_)) {
    w::badge(ui, w::BadgeTone::Success, t("print-saved"));
    space(ui, 4);
    const std::string n = std::to_string(s->files.size()), folder = view::folder_of(s->files);
    text_block(ui, tr(s->models ? "print-saved-models" : "print-saved-files", {{"n", n}, {"folder", folder}}), body,
               p.text_primary);
    // File names need not be valid UTF-8, hence the lossy conversion before drawing.
    for (const auto& f : s->files)
      caption(ui, f.has_filename() ? qv_base::utf8_lossy(f.filename().string()) : std::string());
    // save_each leaves older plate files in place and lists them, so the user learns here that the
    // folder holds more than this save.
    if (!s->leftovers.empty()) {
      std::string list;
      for (const auto& l : s->leftovers) list += (list.empty() ? "" : ", ") + l;
      space(ui, 4);
      text_block(ui, tr("print-saved-leftovers", {{"files", list}}), body, p.status_warning);
    }
    if (!s->models) {
      space(ui, 6);
      caption(ui, t("print-next-steps"));
      caption(ui, t("print-after"));
    }
  }
}

}  // namespace qv_print_window
