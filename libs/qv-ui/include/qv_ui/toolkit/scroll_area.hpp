#pragma once
// The scroll area: a child region that shows a window onto content larger
// than itself. It scrolls vertically, horizontally or both; the wheel over
// it (Shift turns it sideways), dragging or clicking its scroll bars, and
// keyboard focus moving to a widget out of sight move the content. The
// position is kept by the context under the area's id; the ids of the
// widgets inside stay as they are outside (focus requested by id from
// outside still finds them). Along a scrolled direction the content has
// unbounded room: content that must fill the area reads `view` instead.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "qv_ui/core/ui.hpp"

namespace qv_ui {

enum class ScrollAxes : uint8_t { Vertical, Horizontal, Both };

struct ScrollOutput {
  uint64_t id = 0;
  Rect rect;     // the whole area, scroll bars included
  Rect view;     // the part that shows content
  Vec2 offset;   // how far the content is scrolled
  Vec2 content;  // the size of the content
};

struct ScrollArea {
  std::string id;  // made into the area's id under the current salt stack
  ScrollAxes axes = ScrollAxes::Vertical;
  float max_height = std::numeric_limits<float>::infinity();
  // Scrolling content keeps the area at least this high (when vertical),
  // even where less room is left.
  float min_scrolled_height = 64;
  // Shorter content makes a shorter area; else the area takes its full height.
  bool shrink_height = true;
  // Narrower content makes a narrower area; else it takes the full width.
  bool shrink_width = false;

  ScrollOutput show(Ui& ui, const std::function<void(Ui&)>& body) const;
  // `rows` rows of `row_height` points; `body` lays out only the rows
  // [first, end) that can be seen, the scroll range covers all.
  ScrollOutput show_rows(Ui& ui, float row_height, size_t rows,
                         const std::function<void(Ui&, size_t first, size_t end)>& body) const;
};

// The space the scroll bars take beside the view while the content overflows.
inline constexpr float kScrollBarSpace = 10.0f;

}  // namespace qv_ui
