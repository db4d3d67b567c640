/*
 * Tests the module registry, the notices a module queues, and the advanced switch. FakeModule is a
 * configurable module whose id and entry count let the registry tests tell whose scene entries
 * came back. FakeUi and FakeUiContext replace the toolkit with a plain map, so the switch can be
 * followed from a module's inspector to the stored value.
 */
#include <gtest/gtest.h>

#include <map>

#include "qv_module_api/module.hpp"

namespace qv_module_api {
namespace {

using qv_case::CaseState;

// Shared and const, so a context can hold the state without being able to change it.
StatePtr empty_state() { return std::make_shared<const CaseState>(qv_case::Case::make("P")); }

class FakeModule final : public Module {
 public:
  explicit FakeModule(std::string id, int entries = 1) : id_(std::move(id)), entries_(entries) {}
  std::string_view id() const override { return id_; }
  std::string_view name_key() const override { return "fake-name"; }
  std::string_view version() const override { return "0.0.1"; }
  MenuTree menu() const override {
    MenuTree t;
    t.roots.push_back(MenuItem{"fake.run", "fake-menu-run", "play", MenuCommand{"fake.run"}, {}, {}, true, false});
    return t;
  }
  std::vector<CommandDesc> commands() const override { return {}; }
  std::vector<CommandSpec> command_specs() const override { return {}; }
  std::expected<void, ModuleError> invoke(std::string_view entry, ModuleCtx& ctx) const override {
    // menu() returns a new tree by value, and the item found points into it, so the tree must be
    // kept in a local while the item is used.
    const MenuTree tree = menu();
    const MenuItem* item = tree.find(entry);
    // A group would fail here as well as an unknown id, because it has no command to run.
    if (!item || !item->command()) return std::unexpected(ModuleError::unknown_command(entry));
    ctx.toast(Toast{ToastLevel::Info, "module-command-not-available", {}});
    return {};
  }
  bool leaf_done(const CaseState&, std::string_view) const override { return false; }
  void select(std::string_view entry) override { selected = std::string(entry); }
  void inspector(Ui& ui, ModuleCtx&) override { set_advanced_ui(ui.context(), true); }
  std::vector<SceneEntry> scene() const override { return {}; }
  // Ignores state and stage. The role depends on the id, Lower for "second" and Upper for others,
  // which marks the module an entry came from.
  std::vector<SceneEntry> scene_at(const CaseState&, std::optional<uint32_t>) const override {
    std::vector<SceneEntry> out;
    for (int i = 0; i < entries_; ++i) {
      SceneEntry e{qv_scene::MeshItem{}, nullptr, std::nullopt, false, std::nullopt};
      e.role = id_ == "second" ? qv_case::ScanRole::Lower : qv_case::ScanRole::Upper;
      out.push_back(std::move(e));
    }
    return out;
  }
  std::pair<std::vector<SceneEntry>, bool> scene_at_nowait(const CaseState& s, std::optional<uint32_t> st) const override {
    return {scene_at(s, st), true};
  }
  // Public so that a test can read back what select() stored.
  std::string selected;

 private:
  std::string id_;
  int entries_;
};

TEST(ModuleRegistry, RegisterEnableAndScenes) {
  ModuleRegistry r;
  CaseState state(qv_case::Case::make("P"));
  EXPECT_TRUE(r.scene_at(state, std::nullopt).empty());
  ASSERT_TRUE(r.register_module(std::make_unique<FakeModule>("aligners", 2)));
  // Built with one entry, unlike the first. Had it replaced that module, the scene below would
  // hold 2 entries, and had it been added as well, 4.
  auto dup = r.register_module(std::make_unique<FakeModule>("aligners"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "module aligners is already registered");
  EXPECT_EQ(dup.error().debug(), "Duplicate(\"aligners\")");
  ASSERT_TRUE(r.register_module(std::make_unique<FakeModule>("second", 1)));
  EXPECT_EQ(r.ids(), (std::vector<std::string_view>{"aligners", "second"}));

  // Two entries from "aligners" and one from "second" make 3, so the last, at index 2, must be the
  // Lower one.
  auto scene = r.scene_at(state, 3u);
  ASSERT_EQ(scene.size(), 3u);
  EXPECT_EQ(scene[2].role, qv_case::ScanRole::Lower);  // registration order

  // Disabling hides the module from enabled() and the scene, while get(), list() and ids() still
  // show it.
  ASSERT_TRUE(r.set_enabled("aligners", false));
  EXPECT_FALSE(r.is_enabled("aligners"));
  EXPECT_NE(r.get("aligners"), nullptr);
  EXPECT_EQ(r.enabled().size(), 1u);
  EXPECT_EQ(r.list().size(), 2u);
  // Of the 3 entries the 2 from the disabled module are gone.
  EXPECT_EQ(r.scene_at(state, std::nullopt).size(), 1u);
  EXPECT_EQ(r.ids().size(), 2u);
  ASSERT_TRUE(r.set_enabled("second", false));
  EXPECT_TRUE(r.scene_at(state, std::nullopt).empty());

  auto unknown = r.set_enabled("nope", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown module nope");
  EXPECT_FALSE(r.is_enabled("nope"));
  EXPECT_EQ(r.get("nope"), nullptr);

  // Written through the mutable lookup and read through the const one, so both must reach the same
  // object. The cast holds because the registry was filled with FakeModule objects.
  r.get_mut("second")->select("fake.run");
  EXPECT_EQ(static_cast<const FakeModule*>(r.get("second"))->selected, "fake.run");
}

TEST(ModuleCtx, InvokeQueuesNoticesAndFailsForUnknownLeaves) {
  auto jobs = qv_jobs::JobSystem::create(1);
  ASSERT_TRUE(jobs);
  FakeModule m("aligners");
  ModuleCtx ctx{{}, {}, empty_state(), *jobs};
  ASSERT_TRUE(m.invoke("fake.run", ctx));
  // The known leaf succeeds, yet its effect is a notice in the context, not a changed state.
  ASSERT_EQ(ctx.toasts.size(), 1u);
  EXPECT_EQ(ctx.toasts[0].text, "module-command-not-available");
  // Absent from the fake menu, so invoke() returns an error naming the entry asked for.
  auto bad = m.invoke("fake.other", ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown command fake.other");
  EXPECT_EQ(ModuleError::unknown_command("x").debug(), "UnknownCommand(\"x\")");
}

TEST(Toast, WithDetailReplaces) {
  // The second call must replace the first detail, not append to it. The two calls also cover a
  // literal and a std::string.
  Toast t = Toast{ToastLevel::Warning, "k", {}}.with_detail("first").with_detail(std::string("second"));
  EXPECT_EQ(t.detail, "second");
  EXPECT_EQ(static_cast<int>(ToastLevel::Error), 3);
}

// A stand-in for the GUI library's context.
class FakeUiContext final : public UiContext {
 public:
  // Looks up by hash alone. An id never set gives nullopt, which advanced_ui() reads as false.
  std::optional<bool> temp_bool(UiId id) const override {
    auto it = values.find(id.hash);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void set_temp_bool(UiId id, bool v) override { values[id.hash] = v; }
  std::map<uint64_t, bool> values;
};

class FakeUi final : public Ui {
 public:
  UiContext& context() override { return ctx; }
  FakeUiContext ctx;
};

TEST(AdvancedUi, SwitchLivesInTheContext) {
  FakeUiContext ctx;
  EXPECT_FALSE(advanced_ui(ctx));
  set_advanced_ui(ctx, true);
  EXPECT_TRUE(advanced_ui(ctx));
  // Turning it off stores false, a different state from the unset one at the start, though both
  // read as off.
  set_advanced_ui(ctx, false);
  EXPECT_FALSE(advanced_ui(ctx));
  EXPECT_EQ(advanced_ui_id().source, "qv-module-api::advanced-ui");
  // One added character must change the hash, or the two switches would share a slot in the map.
  EXPECT_NE(advanced_ui_id().hash, UiId::from_text("qv-module-api::advanced-ui2").hash);

  // A module's inspector reaches the same switch through its region.
  auto jobs = qv_jobs::JobSystem::create(1);
  ASSERT_TRUE(jobs);
  FakeModule m("aligners");
  FakeUi ui;
  ModuleCtx mctx{{}, {}, empty_state(), *jobs};
  // The module sees just the Ui interface, and the test then reads the value straight from the
  // fake's context.
  m.inspector(ui, mctx);
  EXPECT_TRUE(advanced_ui(ui.ctx));
}

}  // namespace
}  // namespace qv_module_api
