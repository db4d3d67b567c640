// The four window commands: their catalogue entries and schemas, menu
// selection, the 3D view's switches, the window layout and the window
// screenshot.
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "qv_app/control/bridge.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_workspace/view/toolbar.hpp"
#include "params.hpp"

namespace qv_app::control {
namespace {

using qv_control::later;
using qv_control::prefixed;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSchemaUri = "https://json-schema.org/draft/2020-12/schema";

// Builds a closed object schema: members not listed are not allowed, and `required` is left out
// altogether when no parameter is mandatory.
Value schema(std::string_view title, Value properties, std::optional<Value> required = std::nullopt) {
  Value s{{"$schema", kSchemaUri},
          {"title", title},
          {"type", "object"},
          {"properties", std::move(properties)},
          {"additionalProperties", false}};
  if (required) s["required"] = std::move(*required);
  return s;
}

Value prop(std::string_view type, std::string_view description) {
  return Value{{"type", type}, {"description", description}};
}

using detail::fill;

// Success is an error with an empty message, which is why callers test message.empty(). The first
// member not in the list is named in the text. Call it only with an object, as both callers check
// first.
RpcError unknown_member(std::string_view id, const Value& params, std::initializer_list<std::string_view> known) {
  for (const auto& [k, v] : params.items())
    if (std::find(known.begin(), known.end(), k) == known.end())
      return RpcError::invalid(std::string(id) + ": unknown parameter `" + k + "`");
  return RpcError{};
}

using detail::whole_u32;

// A number narrowed to a finite 32-bit float.
std::expected<std::optional<float>, RpcError> opt_float(const Value& params, std::string_view name) {
  // Anything but an object counts as no parameters, and a missing or null member as not given; the
  // result is then an empty optional, not an error.
  if (!params.is_object()) return std::optional<float>();
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return std::optional<float>();
  if (!it->is_number()) return std::unexpected(RpcError::invalid(fill("parameter `{}` must be a number", name)));
  const float f = static_cast<float>(it->get<double>());
  // Checked after the narrowing: 1e39 is a finite double but too large for a float, so it is
  // refused here.
  if (!std::isfinite(f)) return std::unexpected(RpcError::invalid(fill("parameter `{}` must be a number", name)));
  return std::optional<float>(f);
}

Value num(float f) { return std::isfinite(f) ? Value(static_cast<double>(f)) : Value(nullptr); }

// Turns corners into origin and size: min (10, 20) and max (110, 70) give x 10, y 20, width 100
// and height 50.
Value layout_json(const qv_ui::Rect& r) {
  return Value{{"height", num(r.max.y - r.min.y)}, {"width", num(r.max.x - r.min.x)}, {"x", num(r.min.x)}, {"y", num(r.min.y)}};
}

}  // namespace

Value menu_select_params() {
  return schema("MenuSelectParams",
                Value{{"id", prop("string", "The menu entry: its id, or the id of the command its inspector runs (for "
                                            "example aligners.teeth.find).")}},
                Value::array({"id"}));
}

Value window_view_params() {
  Value view = prop("string", "Standard view of the camera.");
  view["enum"] = {"occlusal", "front", "left", "right", "back"};
  Value stage = prop("integer", "Stage shown on the timeline (0 = initial position; at most the last one).");
  stage["minimum"] = 0;
  Value model = prop("string",
                     "What an arch whose teeth were built shows: its scan or its 3D teeth (\"Scan\" and \"3D teeth\" of "
                     "the toolbar).");
  model["enum"] = {"scan", "teeth"};
  return schema(
      "WindowViewParams",
      Value{{"view", view},
            {"stage", stage},
            {"study", prop("boolean", "The \"Study models\" layer.")},
            {"target", prop("boolean", "The \"Final position\" layer (the ghost of the teeth at their final position).")},
            {"model", model},
            {"colours", prop("boolean", "The tooth colours toggle of the toolbar. Off when a project opens; the tooth "
                                        "brush turns it on while it is open and puts it back when it closes.")},
            {"marks", prop("boolean", "The tooth marks toggle of the toolbar. Off when a project opens.")},
            {"numbers", prop("boolean", "The tooth numbers toggle of the toolbar. Off when a project opens; the tooth "
                                        "brush turns it on while it is open and puts it back when it closes.")},
            {"contacts", prop("boolean", "The contact map toggle of the toolbar. Off when a project opens.")}});
}

Value window_layout_params() {
  Value w = prop("number", "Width of the inside of the window (points); give it with height.");
  w["exclusiveMinimum"] = 0;
  Value h = prop("number", "Height of the inside of the window (points); give it with width.");
  h["exclusiveMinimum"] = 0;
  // No member is required, and the schema alone does not tie width to height: window_layout
  // refuses one without the other.
  return schema("WindowLayoutParams",
                Value{{"width", w},
                      {"height", h},
                      {"menu", prop("number", "Width of the left menu (points), as a drag of its edge sets it: kept "
                                              "within its range, and saved.")},
                      {"inspector", prop("number", "Width of the inspector (points), as a drag of its edge sets it: "
                                                   "kept within its range, and saved.")}});
}

Value window_screenshot_params() {
  return schema("WindowScreenshotParams", Value{{"path", prop("string", "The PNG file to write (absolute path).")}},
                Value::array({"path"}));
}

std::vector<qv_module_api::CommandSpec> window_specs() {
  using qv_control::run_by_the_app;
  return {
      {"app.menu.select", "app-cmd-menu-select", "app-cmd-menu-select-doc", menu_select_params, run_by_the_app},
      {"app.window.screenshot", "app-cmd-window-screenshot", "app-cmd-window-screenshot-doc", window_screenshot_params,
       run_by_the_app},
      {"app.window.view", "app-cmd-window-view", "app-cmd-window-view-doc", window_view_params, run_by_the_app},
      {"app.window.layout", "app-cmd-window-layout", "app-cmd-window-layout-doc", window_layout_params, run_by_the_app},
  };
}

// Turns premultiplied colours into straight ones, in a copy with the same RGBA layout; no PNG
// encoding happens here. Each colour is multiplied by 255 / alpha, rounded by the added 0.5 and
// clamped. With alpha 128, a colour of 64 gives 64 * 1.992 + 0.5 = 128, while one of 200 would
// pass 255 and is held there.
std::vector<uint8_t> write_png(const WindowImage& image) {
  std::vector<uint8_t> out = image.rgba;
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    const uint8_t a = out[i + 3];
    // Alpha 0 would divide by zero, and at 255 the factor is 1, so both stay as they are.
    if (a == 0 || a == 255) continue;
    const float f = 255.0f / static_cast<float>(a);
    for (size_t c = 0; c < 3; ++c)
      out[i + c] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, static_cast<float>(out[i + c]) * f + 0.5f)));
  }
  return out;
}

namespace {

// The stage is the workspace's own timeline: the agent and the clinician see
// one stage.
std::expected<Value, std::string> apply_view(Workspace& ws, const qv_workspace::toolbar::WindowView& w) {
  // The toolbar collects its messages here. They are passed on after the call whether it succeeded
  // or not, so those of a refused request reach the workspace too.
  qv_workspace::toolbar::Toasts toasts;
  auto r = qv_workspace::toolbar::set_window_view(
      ws.view, *ws.current(), w, qv_workspace::toolbar::Timeline{ws.timeline.stage, ws.timeline.playing},
      [&ws](const qv_workspace::ViewState& v) { return ws.forced_to_scans(v); }, toasts);
  for (auto& vt : toasts) {
    qv_module_api::Toast toast;
    toast.level = static_cast<qv_module_api::ToastLevel>(std::min<uint8_t>(vt.level, 3));
    toast.text = vt.key;
    toast.detail = vt.detail;
    ws.toast(std::move(toast), vt.sticky);
  }
  return r;
}

}  // namespace

std::expected<Value, std::string> Bridge::window_state() {
  Workspace* ws = app_.workspace();
  if (!ws) return std::unexpected(std::string("no workspace"));
  // A request with no field set: it takes the same path as window_view and is made for the state
  // it returns.
  return apply_view(*ws, {});
}

// The id is checked before the workspace is looked up, so a missing id is reported even with no
// project open. An id that matches no entry is a parameter error; otherwise the answer carries
// what select_entry returned, not the text sent.
Outcome Bridge::menu_select(const Value& params) {
  auto id = qv_control::str_param(params, "id");
  if (!id) return id.error();
  auto ws = workspace();
  if (!ws) return ws.error();
  auto selected = (*ws)->select_entry(*id);
  if (!selected) return prefixed("app.menu.select", fill("no menu entry {}", *id), qv_control::kInvalidParams);
  return Value{{"selected", *selected}};
}

// Reads the parameters into w first and touches the workspace only at the end, so one bad value
// leaves the view unchanged even when the others were good. Parameters that are not an object are
// skipped, which makes the call a plain query of the state.
Outcome Bridge::window_view(const Value& params) {
  constexpr std::string_view kId = "app.window.view";
  qv_workspace::toolbar::WindowView w;
  if (params.is_object()) {
    auto bad = unknown_member(kId, params,
                              {"view", "stage", "study", "target", "model", "colours", "marks", "numbers", "contacts"});
    if (!bad.message.empty()) return bad;
    auto view = qv_control::opt_str_param(params, "view");
    if (!view) return view.error();
    w.view = *view;
    // Null counts as not given. A stage of 3 passes; -1 and 2.5 are refused by whole_u32.
    if (auto it = params.find("stage"); it != params.end() && !it->is_null()) {
      auto s = whole_u32(*it);
      if (!s) return RpcError::invalid("parameter `stage` must be a whole number from 0");
      w.stage = *s;
    }
    auto flag = [&](std::string_view name, std::optional<bool>& into) -> std::optional<RpcError> {
      auto b = qv_control::opt_bool_param(params, name);
      if (!b) return b.error();
      into = *b;
      return std::nullopt;
    };
    if (auto e = flag("study", w.study)) return *e;
    if (auto e = flag("target", w.target)) return *e;
    auto model = qv_control::opt_str_param(params, "model");
    if (!model) return model.error();
    w.model = *model;
    for (auto [name, into] : {std::pair{"colours", &w.colours}, std::pair{"marks", &w.marks},
                              std::pair{"numbers", &w.numbers}, std::pair{"contacts", &w.contacts}})
      if (auto e = flag(name, *into)) return *e;
  }
  auto ws = workspace();
  if (!ws) return ws.error();
  auto r = apply_view(**ws, w);
  if (!r) return prefixed(kId, r.error(), qv_control::kInvalidParams);
  return std::move(*r);
}

// Works in three steps: check the parameters, apply the panel widths and the size, then return a
// function that is polled until the layout has settled. Nothing is changed before the parameters
// have passed and both window and workspace are there. With no parameter at all it still repaints
// and reports the layout.
Outcome Bridge::window_layout(const Value& params) {
  constexpr std::string_view kId = "app.window.layout";
  if (params.is_object()) {
    auto bad = unknown_member(kId, params, {"width", "height", "menu", "inspector"});
    if (!bad.message.empty()) return bad;
  }
  auto width = opt_float(params, "width");
  if (!width) return width.error();
  auto height = opt_float(params, "height");
  if (!height) return height.error();
  if (width->has_value() != height->has_value()) return prefixed(kId, "give width and height together", qv_control::kInvalidParams);
  // Both are present or both absent by now, so looking at width alone is enough here and below.
  if (*width && (**width <= 0 || **height <= 0))
    return prefixed(kId, "width and height must be above 0", qv_control::kInvalidParams);
  auto menu = opt_float(params, "menu");
  if (!menu) return menu.error();
  auto inspector = opt_float(params, "inspector");
  if (!inspector) return inspector.error();
  if (!window_) return RpcError::host("the window has not drawn yet");
  auto got = workspace();
  if (!got) return got.error();
  Workspace* ws = *got;
  if (*menu || *inspector) {
    // A width not given keeps its current value. The widths are then read back from the workspace,
    // so what is remembered is what it holds after the call, not what was asked for.
    ws->set_panel_widths(menu->value_or(ws->panel_widths.menu), inspector->value_or(ws->panel_widths.inspector));
    app_.remember_panel_widths(ws->panel_widths.menu, ws->panel_widths.inspector);
  }
  const bool resize = width->has_value();
  const float w = width->value_or(0), h = height->value_or(0);
  if (resize) window_->set_inner_size(w, h);
  window_->repaint();
  struct State {
    Clock::time_point deadline;
    int settled = 0;
  };
  // Shared state, because the count of settled polls must last from one call of the returned
  // function to the next.
  auto st = std::make_shared<State>(State{Clock::now() + std::chrono::seconds(3), 0});
  return later([this, st, resize, w, h]() -> std::optional<Result> {
    const auto [cw, ch] = window_->content_size();
    const float diff = std::max(std::fabs(w - cw), std::fabs(h - ch));
    // Counts polls in a row with the content less than 1 point off the asked size; a miss starts
    // again from 0. Without a resize each poll counts.
    if (!resize || diff < 1.0f) ++st->settled;
    else st->settled = 0;
    // The answer waits for the third settled poll, which gives the rectangles read below time to
    // follow the new size. When the 3 seconds run out it answers anyway with the size reached, so
    // a window that cannot take the asked size does not block the command.
    if (st->settled <= 2 && Clock::now() < st->deadline) {
      window_->repaint();
      return std::nullopt;
    }
    // Looked up again: the project can be closed between two polls, and a pointer kept from the
    // first call could then dangle.
    Workspace* ws = app_.workspace();
    if (!ws) return Result(std::unexpected(RpcError::host("the workspace was closed")));
    return Result(Value{{"window", {{"height", num(ch)}, {"width", num(cw)}}},
                        {"menu", layout_json(ws->menu_rect)},
                        {"inspector", layout_json(ws->inspector_rect)},
                        {"view", layout_json(ws->view_rect)},
                        {"chosen", {{"inspector", num(ws->panel_widths.inspector)}, {"menu", num(ws->panel_widths.menu)}}},
                        {"overflow", {{"inspector", num(ws->inspector_extent)}, {"menu", num(ws->menu_extent)}}}});
  });
}

// Asks for the next frame's pixels, then polls for them up to a deadline of 5 seconds. The file is
// written in the poll that finds the image, and a wrong size or a failed write becomes the
// command's error.
Outcome Bridge::window_screenshot(const Value& params) {
  auto path = qv_control::str_param(params, "path");
  if (!path) return path.error();
  if (!window_) return RpcError::host("the window has not drawn yet");
  struct Channel {
    std::mutex mu;
    std::optional<WindowImage> image;
  };
  auto ch = std::make_shared<Channel>();
  // The callback holds only a weak reference: a frame that arrives after the command has ended is
  // dropped and does not keep the channel alive.
  std::weak_ptr<Channel> weak = ch;
  window_->screenshot_next_frame([weak](WindowImage img) {
    if (auto c = weak.lock()) {
      std::lock_guard lock(c->mu);
      c->image = std::move(img);
    }
  });
  window_->repaint();
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  return later([ch, deadline, text = *path]() -> std::optional<Result> {
    std::optional<WindowImage> img;
    {
      std::lock_guard lock(ch->mu);
      img = std::move(ch->image);
    }
    if (!img) {
      if (Clock::now() < deadline) return std::nullopt;
      return Result(std::unexpected(RpcError::host("the window gave no image (no GPU read-back)")));
    }
    // Four bytes a pixel, counted in 64 bits so that large sides do not wrap at 32: 1920 by 1080
    // needs 8294400.
    const uint64_t need = uint64_t(img->width) * 4 * img->height;
    if (img->width > qv_ui::harness::kMaxSide || img->height > qv_ui::harness::kMaxSide || img->rgba.size() < need)
      return Result(std::unexpected(RpcError::host("the window image has a wrong size")));
    img->rgba.resize(need);
    // The unqualified write_png is the alpha conversion above; the one in harness writes the file.
    qv_ui::harness::Image out{img->width, img->height, write_png(*img)};
    if (auto w = qv_ui::harness::write_png(out, text); !w)
      return Result(std::unexpected(RpcError::host(text + ": " + w.error().message())));
    return Result(Value{{"height", img->height}, {"path", text}, {"width", img->width}});
  });
}

}  // namespace qv_app::control
