#pragma once
// The About dialog ("Licence and notices"): version, copyright, the
// licence summary and, on request, the licence and notice documents or the
// component notices, all built into the program.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ui/core/ui.hpp"

namespace qv_app::about {

inline constexpr uint8_t kClosed = 255;

// The built-in documents.
std::string_view licence_document();
std::string_view notice_document();
std::string_view notices_document();
// The component notices split into lines once per process.
const std::vector<std::string_view>& notice_lines();
// The widest of them at the notices' 12 points, measured once per font
// (the view lays out only the rows in view, yet scrolls sideways as far as
// the widest row wherever it is scrolled).
float notices_width(const qv_ui::Ui& ui);
// Lines between "\n" or "\r\n"; a final break starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// Dialog width (560 on page 0, 820 with a document; at least 320; NaN
// gives the maximum) and document height (content height - 320, 160..560).
float width(float content_width, uint8_t page);
float document_height(float content_height);

// How one line of the licence view is shown.
struct LineStyle {
  enum class Kind : uint8_t { H1, H2, H3, Space, Text };
  Kind kind = Kind::Text;
  std::string_view text;
  bool operator==(const LineStyle&) const = default;
};
LineStyle line_style(std::string_view line);

// The dialog's content; the page the buttons leave.
uint8_t draw(qv_ui::Ui& ui, uint8_t page, float doc_height);

}  // namespace qv_app::about
