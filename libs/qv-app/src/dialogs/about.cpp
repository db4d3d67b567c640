#include "qv_app/dialogs/about.hpp"

#include <cmath>
#include <map>
#include <mutex>

#include <imgui.h>

#include "qv_app/app/app.hpp"
#include "qv_app/app/modal.hpp"
#include "qv_app_docs.hpp"
#include "qv_base/version.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/scroll_area.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_app::about {
namespace w = qv_ui::widgets;
namespace {

// An unknown name gives an empty text, so the dialog shows an empty page instead of failing.
std::string_view doc(std::string_view name) { return qv_app_docs::ftl_files().get(name).value_or(""); }

std::string family(const qv_ui::fonts::FontId& f) { return qv_ui::fonts::key(f.family); }

void document(qv_ui::Ui& ui, std::string_view text, const qv_ui::Palette& p) {
  for (std::string_view line : split_lines(text)) {
    const LineStyle s = line_style(line);
    switch (s.kind) {
      case LineStyle::Kind::H1: app::text(ui, s.text, 17, p.text_primary, true, family(qv_ui::fonts::bold(17))); break;
      case LineStyle::Kind::H2:
        app::text(ui, s.text, 15, p.text_primary, true, family(qv_ui::fonts::semibold(15)));
        break;
      case LineStyle::Kind::H3:
        app::text(ui, s.text, 13, p.text_primary, true, family(qv_ui::fonts::semibold(13)));
        break;
      case LineStyle::Kind::Space: app::space(ui, 4); break;
      case LineStyle::Kind::Text: app::text(ui, s.text, 13, p.text_secondary, true); break;
    }
  }
}

}  // namespace

std::string_view licence_document() { return doc("licence.md"); }
std::string_view notice_document() { return doc("notice.md"); }
std::string_view notices_document() { return doc("notices.md"); }

// Returns views into t, so the text must outlive them. A \r before the line end is dropped, an
// empty line is kept, and a newline at the very end adds no extra line: "a\r\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string_view> split_lines(std::string_view t) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t end = t.find('\n', pos);
    if (end == std::string_view::npos) end = t.size();
    std::string_view line = t.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// Split once and kept, since the rows are needed in each frame that shows the notices.
const std::vector<std::string_view>& notice_lines() {
  static const std::vector<std::string_view> lines = split_lines(notices_document());
  return lines;
}

float notices_width(const qv_ui::Ui& ui) {
  // Keyed by a glyph's width: another font (a test's, a scaled one) is
  // measured anew.
  static std::mutex m;
  static std::map<float, float> widest;
  const float key = ui.text_size_in("", "M", 12).x;
  std::lock_guard lock(m);
  // try_emplace adds an entry only for a new key, so the whole text is measured once per font
  // width and later frames just read the map.
  auto [it, fresh] = widest.try_emplace(key, 0.0f);
  if (fresh)
    for (std::string_view line : notice_lines()) it->second = std::max(it->second, ui.text_size_in("", line, 12).x);
  return it->second;
}

float width(float content_width, uint8_t page) { return app::dialog_width(content_width, page == 0 ? 560.0f : 820.0f); }

float document_height(float content_height) {
  // Tested first because clamp would hand NaN back.
  if (std::isnan(content_height)) return 560;
  // 320 points of the height are kept for the rest of the dialog: 700 gives 380, while 400 is
  // raised to 160 and 1000 is held at 560.
  return std::clamp(content_height - 320.0f, 160.0f, 560.0f);
}

// The space after the marks is part of the match, so "## A" is not taken for H1, and "#A" or "####
// A" is plain text. Blank lines become Space, and heading marks are cut from the returned view.
LineStyle line_style(std::string_view line) {
  if (line.starts_with("# ")) return {LineStyle::Kind::H1, line.substr(2)};
  if (line.starts_with("## ")) return {LineStyle::Kind::H2, line.substr(3)};
  if (line.starts_with("### ")) return {LineStyle::Kind::H3, line.substr(4)};
  if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) return {LineStyle::Kind::Space, {}};
  return {LineStyle::Kind::Text, line};
}

// Page 0 shows only the summary, 1 the licence and notice, 2 the third-party notices. The result
// is the page wanted for the next frame, equal to page when nothing was clicked.
uint8_t draw(qv_ui::Ui& ui, uint8_t page, float doc_h) {
  const qv_ui::Palette p = qv_ui::theme::colors(ui);
  ui.set_item_spacing(8);
  ui.horizontal([&](qv_ui::Ui& row) {
    app::text(row, "\uE604", 22, p.accent_amber_text, false, family(qv_ui::fonts::icon(22)));
    app::text(row, qv_i18n::tr("about-licence-title"), 18, p.text_primary, false, family(qv_ui::fonts::semibold(18)));
  });
  app::text(ui, qv_i18n::tr("app-name") + " " + std::string(qv_base::kVersion), 12, p.text_secondary, false,
            family(qv_ui::fonts::medium(12)));
  app::text(ui, qv_i18n::tr("about-copyright"), 13, p.text_primary);
  app::text(ui, qv_i18n::tr("about-licence-summary"), 13, p.text_secondary, true);
  if (page == 1 || page == 2) {
    app::space(ui, 4);
    w::sunken_frame(ui).show(ui, [&](qv_ui::Ui& f) {
      if (page == 1) {
        // Equal limits and no shrinking keep the box at doc_h however short the text is.
        qv_ui::ScrollArea{.id = "qv-about-licence", .max_height = doc_h, .min_scrolled_height = doc_h,
                          .shrink_height = false}
            .show(f, [&](qv_ui::Ui& v) {
              v.set_item_spacing(4);
              document(v, licence_document(), p);
              app::space(v, 8);
              w::hairline(v);
              app::space(v, 8);
              document(v, notice_document(), p);
            });
      } else {
        // Only the rows in view are laid out; long lines scroll sideways.
        const float row_h = f.text_size("Ag", 12).y;
        const auto& lines = notice_lines();
        qv_ui::ScrollArea{.id = "qv-about-notices", .axes = qv_ui::ScrollAxes::Both, .max_height = doc_h,
                          .min_scrolled_height = doc_h, .shrink_height = false}
            .show_rows(f, row_h, lines.size(), [&](qv_ui::Ui& v, size_t first, size_t end) {
              for (size_t i = first; i < end; ++i) app::text(v, lines[i], 12, p.text_secondary, false);
              // As wide as the widest row, in view or not.
              v.allocate_space({notices_width(v), 0});
            });
      }
    });
  }
  app::space(ui, 8);
  uint8_t next = page;
  ui.horizontal([&](qv_ui::Ui& row) {
    row.set_item_spacing(8);
    struct B {
      uint8_t page;
      std::string_view key, icon;
    };
    for (const B b : {B{1, "about-button-licence", "\uEB7A"}, B{2, "about-button-third-party", "\uE2F0"}}) {
      const auto kind = page == b.page ? w::ButtonKind::Primary : w::ButtonKind::Secondary;
      // The button of the open page leads back to 0, so it works as a switch.
      if (w::Button(qv_i18n::tr(b.key), kind).with_icon(b.icon).show(row).clicked) next = page == b.page ? 0 : b.page;
    }
    row.right_to_left([&](qv_ui::Ui& r) {
      if (w::Button(qv_i18n::tr("about-button-close"), w::ButtonKind::Ghost).with_icon("\uE4F6").show(r).clicked)
        next = kClosed;
    });
  });
  return next;
}

}  // namespace qv_app::about

namespace qv_app {

void QuorvexApp::about_dialog(qv_ui::Ui& root) {
  const qv_ui::Rect all = root.max_rect();
  uint8_t next = about_page;
  const bool close = app::modal(root, "qv-about", about::width(all.width(), about_page), [&](qv_ui::Ui& ui) {
    next = about::draw(ui, about_page, about::document_height(all.height()));
  });
  // A close from the modal wins over the page that draw chose in the same frame.
  about_page = close ? about::kClosed : next;
}

}  // namespace qv_app
