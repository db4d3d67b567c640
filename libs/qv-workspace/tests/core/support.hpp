#pragma once
// Shared pieces of the workspace tests: a headless workspace over the fake
// module with its log captured, fakes for the view, the scan window and a
// save, and key input driven by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "fake_module.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace wstest {

using namespace std::chrono_literals;
using qv_workspace::LogEvent;
using qv_workspace::workspace::Options;
using qv_workspace::workspace::Workspace;

struct Built {
  std::unique_ptr<Workspace> ws;
  std::shared_ptr<std::vector<LogEvent>> logged = std::make_shared<std::vector<LogEvent>>();
  Workspace* operator->() { return ws.get(); }
  Workspace& operator*() { return *ws; }
};

inline Built headless(Options o = {}, std::optional<qv_project::Project> project = std::nullopt,
                      std::optional<std::filesystem::path> file = std::nullopt) {
  Built b;
  auto logged = b.logged;
  o.log = [logged](const LogEvent& e) { logged->push_back(e); };
  auto ws = Workspace::create_headless(std::make_unique<fake::Module>(), std::move(project), std::move(file),
                                       std::move(o));
  EXPECT_TRUE(ws.has_value());
  b.ws = std::move(*ws);
  return b;
}

inline void settle(Workspace& ws) { ASSERT_TRUE(ws.wait_for_jobs(30s)) << "jobs did not end"; }

inline const qv_module_api::CommandSpec& spec(const Workspace& ws, std::string_view id) {
  for (const auto& s : ws.specs) {
    if (s.id == id) return s;
  }
  throw std::runtime_error("no spec");
}

// Holds the fake module's "fake.block" jobs while alive.
struct Held {
  Held() { fake::gate().close(); }
  ~Held() { fake::gate().release(); }
};

// Keys pressed this frame, each consumed by the first test that matches.
class FakeKeys final : public qv_workspace::keys::KeyInput {
 public:
  FakeKeys(std::vector<qv_workspace::keys::KeyCombo> pressed, bool text = false)
      : pressed_(std::move(pressed)), text_(text) {}
  bool consume(const qv_workspace::keys::KeyCombo& want) override {
    for (auto it = pressed_.begin(); it != pressed_.end(); ++it) {
      const qv_ui::Modifiers held{it->command, it->shift, it->alt, false};
      if (it->key == want.key && qv_workspace::keys::matches(want, held)) {
        pressed_.erase(it);
        return true;
      }
    }
    return false;
  }
  bool text_focused() const override { return text_; }
  const std::vector<qv_workspace::keys::KeyCombo>& left() const { return pressed_; }

 private:
  std::vector<qv_workspace::keys::KeyCombo> pressed_;
  bool text_;
};

class FakeSave final : public qv_workspace::workspace::SaveTask {
 public:
  explicit FakeSave(std::shared_ptr<bool> done) : done_(std::move(done)) {}
  bool is_finished() const override { return *done_; }
  void finish(Workspace&) override {}

 private:
  std::shared_ptr<bool> done_;
};

inline void start_fake_save(Workspace& ws, std::shared_ptr<bool> done) {
  ws.running.push_back({qv_workspace::workspace::SaveJob{std::make_unique<FakeSave>(std::move(done))}, "ws-job-save"});
}

}  // namespace wstest
