#pragma once
// A window-less application object driven frame by frame through qv-ui's
// headless harness, with a log capture and a temporary per-user root.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <expected>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv_app/app/app.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"

namespace qv_app::test {

namespace fs = std::filesystem;

class LogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard l(m_);
    return lines_;
  }
  bool has(std::string_view part) {
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  size_t count(std::string_view part) {
    size_t n = 0;
    for (const auto& l : lines()) n += l.find(part) != std::string::npos;
    return n;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    std::lock_guard l(m_);
    lines_.push_back(std::string(spdlog::level::to_string_view(m.level).data()) + " " +
                     std::string(m.logger_name.data(), m.logger_name.size()) + " " +
                     std::string(m.payload.data(), m.payload.size()));
  }
  void flush_() override {}

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string t = (fs::temp_directory_path() / "qv-app-test-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

using Started = std::expected<void, std::string>;

// Threads run synchronously in tests that ask for it.
inline Started run_now(const char*, std::function<void()> body) {
  body();
  return {};
}

// A system that refuses every new thread.
inline Started refuse_thread(const char*, std::function<void()>) {
  return std::unexpected(std::string("Resource temporarily unavailable"));
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    log_ = std::make_shared<LogSink>();
    auto def = spdlog::default_logger();
    def->sinks().push_back(log_);
    def->set_level(spdlog::level::debug);
    qv_ui::theme::install(h_.context(), qv_ui::ThemePreference::Dark);
  }
  ~AppTest() override {
    app_.reset();
    auto& s = spdlog::default_logger()->sinks();
    std::erase(s, std::static_pointer_cast<spdlog::sinks::sink>(log_));
  }

  // Makes the object (native dialogs on when a fake is given).
  QuorvexApp& make(app::AppSeams seams = {}, bool dialogs = false, std::function<void(app::AppDeps&)> edit = {}) {
    auto deps = app::AppDeps::headless(root_.path);
    deps.native_dialogs = dialogs;
    if (edit) edit(deps);
    window_ = std::make_shared<app::HeadlessWindow>();
    app_ = std::make_unique<QuorvexApp>(std::move(deps), window_, std::move(seams));
    return *app_;
  }

  // One frame of input.
  qv_ui::harness::FrameResult frame(const qv_ui::FrameInput& in) {
    auto r = h_.frame(in, [&](qv_ui::Ui& root) { app_->show(root); });
    window_->end_frame();
    return r;
  }
  qv_ui::harness::FrameResult idle() { return frame(input()); }
  std::vector<qv_ui::harness::FrameResult> run(const qv_ui::harness::Script& s) {
    std::vector<qv_ui::harness::FrameResult> out;
    for (const auto& in : s.frames()) out.push_back(frame(in));
    return out;
  }
  qv_ui::FrameInput input() const {
    qv_ui::FrameInput in;
    in.display_size = display_;
    return in;
  }
  qv_ui::harness::Script script() const { return qv_ui::harness::Script(display_); }
  // Frames until `done` holds (at most `limit`), waiting a little between
  // frames for worker threads.
  bool frames_until(const std::function<bool()>& done, int limit = 2000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // Clicks the first node with this label (after two frames, so that a
  // modal opened just now has settled where it stays).
  void click(std::string_view label) {
    idle();
    auto r = idle();
    const qv_ui::AccessNode* n = r.access.find(label);
    ASSERT_NE(n, nullptr) << label << "\n" << r.access.dump();
    run(script().click(n->rect.center()));
  }
  // Clicks the index-th, top to bottom, of the nodes with this label (after
  // two frames, as click does), once exactly `listed` of them are shown.
  void click_among(std::string_view label, size_t index, size_t listed) {
    idle();
    const auto r = idle();  // kept while its nodes' places are read
    std::vector<qv_ui::Rect> at;
    for (const auto& n : r.access.nodes())
      if (n.label == label) at.push_back(n.rect);
    ASSERT_EQ(at.size(), listed) << label << "\n" << r.access.dump();
    ASSERT_LT(index, listed);
    run(script().click(at[index].center()));
  }

  TempRoot root_;
  qv_ui::Vec2 display_{1280, 800};
  qv_ui::harness::Headless h_;
  std::shared_ptr<LogSink> log_;
  std::shared_ptr<app::HeadlessWindow> window_;
  std::unique_ptr<QuorvexApp> app_;
};

}  // namespace qv_app::test
