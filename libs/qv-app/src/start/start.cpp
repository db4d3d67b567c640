#include "qv_app/start/start.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "qv_app/config/config.hpp"
#include "qv_app/app/app.hpp"
#include "qv_app/loader.hpp"
#include "qv_app/logging/logging.hpp"
#include "qv_app/modules/modules.hpp"
#include "qv_app/pacing/pacing.hpp"
#include "qv_auth_client/browser.hpp"
#include "qv_auth_client/client.hpp"
#include "qv_auth_client/store.hpp"
#include "qv_base/text.hpp"
#include "qv_base/version.hpp"
#include "qv_app/control/bridge.hpp"
#include "qv_app/control/glfw_link.hpp"
#include "qv_app/control/quorvex.hpp"
#include "qv_control/server.hpp"
#include "qv_control/token.hpp"
#include "qv_diagnostics/layer/layer.hpp"
#include "qv_diagnostics/service/service.hpp"
#include "qv_app/screens/system_info.hpp"
#include "qv_ui/core/gl_renderer.hpp"
#include "qv_ui/core/ui.hpp"
#include "qv_ui/glfw/window.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_viewport/render/gl_gpu.hpp"
#include "qv_viewport/view/widget.hpp"
#include "qv_print_window/popup/popup.hpp"
#include "qv_workspace/shell.hpp"

namespace qv_app::start {
namespace {

using app::AppDeps;

constexpr std::string_view kTarget = "quorvex";
using qv_diagnostics::layer::log;

std::string quoted(std::string_view s) { return qv_base::quoted(s, qv_base::QuotedNul::unicode); }

qv_ui::ThemePreference theme_of(config::ThemePref t) {
  switch (t) {
    case config::ThemePref::Light: return qv_ui::ThemePreference::Light;
    case config::ThemePref::System: return qv_ui::ThemePreference::System;
    default: return qv_ui::ThemePreference::Dark;
  }
}

// The desktop window as the application object sees it: close requests
// are granted only at the end of a frame that did not cancel them.
class GlfwPort final : public app::WindowPort {
 public:
  explicit GlfwPort(qv_ui::glfw::Window& w) : w_(w) {}
  bool close_requested() override {
    granted_ = w_.should_close();
    return granted_;
  }
  void cancel_close() override {
    granted_ = false;
    w_.set_should_close(false);
  }
  void request_close() override {
    w_.set_should_close(true);
    w_.repaint_after(qv_ui::Duration(0), "close");
  }
  void set_clipboard(std::string_view t) override { w_.set_clipboard(t); }
  bool open_url(std::string_view url) override { return app::open_with_xdg(url); }
  void repaint() override { w_.repaint_after(qv_ui::Duration(0), "background"); }
  // True once a frame saw the close request and let it stand.
  bool granted() const { return granted_ && w_.should_close(); }

 private:
  qv_ui::glfw::Window& w_;
  bool granted_ = false;
};

// The print window as the workspace drives it: opened on a print output,
// its saved files reported back as print events.
class PrintLink final : public qv_workspace::workspace::PrintWindow {
 public:
  // Save asks where (a USB stick, as the window says), starting in the
  // export folder, rather than writing into the export folder unasked; the
  // folder dialog is the program's own dialog seam.
  explicit PrintLink(std::shared_ptr<qv_ui::FileDialogs> dialogs)
      : popup_{qv_print_window::resin::ResinStore::standard(), qv_print_window::PopupEnv{std::move(dialogs), nullptr}} {
    popup_.folder_dialogs = true;
  }
  void poll() override { popup_.poll(); }
  std::vector<qv_workspace::workspace::PrintEvent> take_events() override {
    std::vector<qv_workspace::workspace::PrintEvent> out;
    for (auto& e : popup_.take_events()) out.push_back({std::move(e.ids), std::move(e.files)});
    return out;
  }
  void open(const qv_json::Value& output) override {
    if (auto r = qv_print_window::PrintRequest::from_output(output)) popup_.open(*r);
  }
  bool is_open() const override { return popup_.is_open(); }
  void show(qv_ui::Ui& ui) override { popup_.show(ui); }

 private:
  qv_print_window::PrintPopup popup_;
};

// With QV_ACCESS_FILE set, the frame's widgets with their rectangles (the
// accessibility record, one line each) are written to that file whenever
// they change, so that scripted input can find what to click; its first
// line is the pointer as the frame saw it (input can wait for a frame that
// has seen the pointer arrive before it presses). The file is replaced
// whole, never seen half-written.
class AccessFile {
 public:
  AccessFile() {
    if (const char* p = std::getenv("QV_ACCESS_FILE"); p && *p) path_ = p;
  }
  void frame(const qv_ui::FrameInput& in, const qv_ui::AccessRecord& record) {
    if (path_.empty()) return;
    std::string text = in.has_mouse ? fmt::format("pointer {:.0f} {:.0f}\n", in.mouse_pos.x, in.mouse_pos.y) : "pointer none\n";
    for (const auto& n : record.nodes()) {
      text += std::string(qv_ui::role_name(n.role)) + "\t" + qv_base::quoted(n.label, qv_base::QuotedNul::unicode) + "\t" +
              (n.enabled ? "enabled" : "disabled") + (n.selected ? " selected" : "") + "\t" +
              fmt::format("{:.0f} {:.0f} {:.0f} {:.0f}\n", n.rect.min.x, n.rect.min.y, n.rect.max.x, n.rect.max.y);
    }
    if (text == last_) return;
    last_ = std::move(text);
    const std::filesystem::path tmp = path_.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << last_;
      if (!out) return;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path_, ec);
  }

 private:
  std::filesystem::path path_;
  std::string last_;
};

// The window's life: the frame loop until it closes. The error's text when
// the window or its renderer cannot be made.
std::expected<void, std::string> run_window(AppDeps deps, const RunHooks& hooks,
                                            std::chrono::steady_clock::time_point started,
                                            std::unique_ptr<qv_control::ControlServer> control) {
  qv_ui::glfw::WindowOptions wo;
  wo.title = "Quorvex";
  wo.width = kWindowWidth;
  wo.height = kWindowHeight;
  wo.min_size = std::pair{kMinWidth, kMinHeight};
  wo.app_id = std::string(kAppId);
  auto window = qv_ui::glfw::Window::open(wo);
  if (!window) return std::unexpected(window.error().message());
  auto clock = qv_base::system_clock();
  qv_ui::Context ui(qv_ui::ContextOptions{clock, window->get(), 4.0f});

  // Fonts and styles before the renderer uploads the font atlas.
  qv_ui::theme::install(ui, theme_of(deps.store.load_settings().theme));
  auto renderer = qv_ui::UiRenderer::create(ui);
  if (!renderer) return std::unexpected(renderer.error().message());
  app::RenderState rs;
  if (const auto [name, driver] = (*window)->gl_strings(); !name.empty()) {
    log(spdlog::level::info, kTarget,
        fmt::format("renderer: {} {}, {} ({})", screens::kGpuLayer, screens::kGpuBackend, name, driver));
    rs.name = name;
    rs.driver = driver;
  }
  deps.render_state = std::move(rs);
  auto port = std::make_shared<GlfwPort>(**window);
  // The workspaces' 3D view: one GPU layer and texture registry for the
  // window, made on its context and kept until every workspace is gone.
  qv_viewport::GlTextureRegistry textures;
  std::shared_ptr<qv_viewport::Gpu> gpu;
  if (auto g = qv_viewport::GlGpu::create(4)) {
    gpu = *g;
  } else {
    log(spdlog::level::warn, kTarget, fmt::format("no 3D view: {}", g.error()));
  }
  app::AppSeams seams;
  seams.workspace_options = [gpu, reg = &textures, dialogs = seams.file_dialogs] {
    auto o = qv_workspace::shell::desktop_options(gpu, reg);
    o.print_window = std::make_unique<PrintLink>(dialogs);
    return o;
  };
  QuorvexApp app(std::move(deps), port, std::move(seams));
  // With --control the bridge is pumped before the application draws.
  control::GlfwLink bridge_window(**window);
  control::QuorvexLink bridge_app(app);
  std::optional<control::ControlledApp> controlled;
  if (control) controlled.emplace(bridge_app, std::move(control));
  AccessFile access;
  bool first = true;
  while (true) {
    qv_ui::FrameInput in = (*window)->next_frame();
    std::optional<double> none;
    app.pace_frame(none);
    app.dropped = (*window)->take_dropped();
    auto out = ui.run_frame(in, [&](qv_ui::Ui& root) {
      if (controlled) controlled->pump(bridge_window);
      app.show(root);
    });
    const auto& bg = qv_ui::theme::ctx_colors(ui).bg_canvas;
    (*window)->begin_paint({bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f});
    (*renderer)->render(out.draw_data);
    bridge_window.rendered();
    (*window)->present();
    access.frame(in, out.access);
    if (first) {
      first = false;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      log(spdlog::level::debug, "qv_app::app", fmt::format("first frame after {} ms", ms.count()));
      if (hooks.first_frame && hooks.first_frame()) break;
    }
    if (port->granted()) break;
  }
  renderer->reset();
  return {};
}

}  // namespace

std::optional<uint16_t> parse_port(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::expected<std::optional<uint16_t>, std::string> parse_args(std::span<const std::string> args) {
  constexpr std::string_view kOpt = "--control";
  std::optional<uint16_t> port;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::string_view value;
    if (a == kOpt) {
      if (i + 1 >= args.size()) return std::unexpected("--control needs a port (0 picks a free one)");
      value = args[++i];
    } else if (a.starts_with(kOpt) && a.size() > kOpt.size() && a[kOpt.size()] == '=') {
      value = a.substr(kOpt.size() + 1);
    } else {
      continue;
    }
    auto p = parse_port(value);
    if (!p) return std::unexpected("--control: invalid port " + quoted(value));
    port = *p;
  }
  return port;
}

bool wants_help(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

std::string_view usage() {
  return "Usage: quorvex [--control PORT]\n"
         "\n"
         "The Quorvex desktop program.\n"
         "\n"
         "Options:\n"
         "  --control PORT  accept the control bridge on 127.0.0.1:PORT (0 picks a free port)\n"
         "  -h, --help      print this help and exit\n";
}

int run(std::span<const std::string> args, const RunHooks& hooks) {
  const auto started = std::chrono::steady_clock::now();
  if (wants_help(args)) {
    const std::string_view u = usage();
    const bool written = std::fwrite(u.data(), 1, u.size(), stdout) == u.size() && std::fflush(stdout) == 0;
    return written ? kExitOk : kExitRunFailed;
  }
  // 1, 2: the command line and the bridge; the only steps that stop.
  auto port = parse_args(args);
  if (!port) {
    std::fprintf(stderr, "error: %s\n", port.error().c_str());
    return kExitUsage;
  }
  std::unique_ptr<qv_control::ControlServer> control;
  if (*port) {
    qv_control::ServerOptions options;
    options.version = std::string(qv_base::kVersion);
    auto bound = qv_control::ControlServer::bind(**port, qv_control::process_env(), std::move(options));
    if (!bound) {
      std::fprintf(stderr, "error: --control %u: %s\n", static_cast<unsigned>(**port), bound.error().c_str());
      return kExitUsage;
    }
    control = std::move(*bound);
  }
  // 3 to 6: folders, settings, the sign-in server, diagnostics.
  const config::Dirs dirs = config::Dirs::standard();
  const config::Store store(dirs);
  const config::Settings settings = store.load_settings();
  const std::string issuer = settings.issuer();
  const auto diag_config = qv_diagnostics::service::Config::standard(
      qv_diagnostics::settings::Paths{dirs.config, dirs.data}, issuer);
  auto consent = settings.consent();
  auto diagnostics = qv_diagnostics::service::Diagnostics::make(
      diag_config, qv_diagnostics::settings::Consent{consent.second, consent.first});
  // 7 to 9: logging, the fault handler, the first line.
  std::optional<logging::Guard> guard = logging::init(dirs.logs(), diagnostics);
  logging::install_panic_hook(dirs.logs(), diagnostics);
  log(spdlog::level::info, kTarget, fmt::format("Quorvex {} starting", qv_base::kVersion));
  // Token files of programs that were killed: their ports listen no more.
  if (auto folder = qv_control::token_folder(qv_control::process_env()))
    for (const std::string& name : qv_control::remove_stale_tokens(*folder))
      log(spdlog::level::info, kTarget, "removed the stale control token file " + name);
  // 11, 12: the token store and the sign-in client.
  auto tokens = qv_auth_client::FallbackTokenStore::keyring_or_file(dirs.auth_tokens());
  tokens->on_primary_error([](const qv_auth_client::AuthError& e) {
    log(spdlog::level::warn, kTarget, "OS keyring unavailable, using the token file: " + e.text());
  });
  std::optional<qv_auth_client::AuthClient> auth;
  if (auto c = qv_auth_client::AuthClient::with_parts(issuer, std::string(kClientId), tokens,
                                                      std::make_shared<qv_auth_client::SystemBrowser>());
      c) {
    auth = std::move(*c);
  } else {
    log(spdlog::level::err, kTarget, fmt::format("invalid sign-in server {}: {}", issuer, c.error().text()),
        {{"code", "auth.invalid-issuer"}, {"source", "auth"}});
  }
  log(spdlog::level::info, kTarget, "sign-in server: " + issuer);
  // 14: the bridge's two lines.
  std::filesystem::path token_file;
  if (control) {
    token_file = control->token_file();
    std::string lines = "control: listening on " + control->address() + "\ncontrol: token file " + token_file.string() + "\n";
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
    log(spdlog::level::info, kTarget,
        fmt::format("control bridge listening on {} (token file {})", control->address(), token_file.string()));
  }
  // 15, 16: the window and the application object.
  AppDeps deps{store, std::nullopt, update::Updates::standard(dirs), std::move(auth), diagnostics, true};
  auto ran = run_window(std::move(deps), hooks, started, std::move(control));
  // The print window lets its cancelled workers end on their own; they use
  // libraries that the exit tears down, so the program waits for them here.
  if (!qv_print_window::work::wait_for_workers(std::chrono::seconds(10)))
    log(spdlog::level::warn, kTarget, "the print work did not stop within 10 s of the window closing");
  // 17, 18: the end (the server went with the window).
  if (!token_file.empty()) {
    std::error_code ec;
    std::filesystem::remove(token_file, ec);
  }
  if (ran) {
    log(spdlog::level::info, kTarget, "Quorvex ended: the window closed");
  } else {
    log(spdlog::level::err, kTarget, "Quorvex ended with an error: " + ran.error());
  }
  guard.reset();
  if (!ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
    return kExitRunFailed;
  }
  return kExitOk;
}

}  // namespace qv_app::start
