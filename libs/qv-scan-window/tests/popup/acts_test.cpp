// Every act the steps panel and the top bar emit, with its exact JSON,
// pressed through the headless harness; a slider drag commits once, at its
// release.
#include <gtest/gtest.h>

#include "qv_module_api/ui.hpp"
#include "qv_scan_window/popup.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "json.hpp"

namespace qv_scan_window::popup {
namespace {

using qv_json::Value;
using qv_scanner::ScanState;
using qv_ui::Role;
using qv_ui::harness::FrameResult;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;

using testing::json;

CloudPtr cloud(size_t n) {
  std::vector<qv_mesh::Vec3f> pts;
  // The points fill layers of 10 by 10, one unit apart: index 237 lands at (7, 3, 2). The 500
  // points used here therefore all differ.
  for (size_t i = 0; i < n; ++i) pts.push_back({float(i % 10), float(i / 10 % 10), float(i / 100)});
  return std::make_shared<const qv_mesh::PointCloud>(qv_mesh::PointCloud::from_points(std::move(pts)));
}

// One interface context with its view state and the acts it has sent, kept across frames so that a
// click can use the layout of the frame before it.
struct Panel {
  Headless h;
  ScanUi u;
  std::vector<Act> acts;
  bool busy = false;
  bool whole = false;  // the whole inside (top bar and view), not only the steps
  // Tall, so that controls far down the steps column can be clicked without scrolling to them
  // first.
  qv_ui::Vec2 display{460, 4000};

  // The advanced flag reaches the build through the context, under the module interface's id;
  // steps and contents take no argument for it. It has to be set before the first frame that
  // should show that layout.
  explicit Panel(bool advanced) {
    qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
    h.context().set_temp_bool(qv_module_api::advanced_ui_id().hash, advanced);
  }
  // The closure holds a pointer to this panel and reads whole and busy when it runs. A test may
  // change them between frames, but the panel must outlive the closure.
  std::function<void(qv_ui::Ui&)> build() {
    return [this](qv_ui::Ui& ui) {
      if (whole)
        u.contents(ui, busy, acts);
      else
        u.steps(ui, busy, acts);
    };
  }
  FrameResult frame() { return h.run(Script(display).idle(), build()).back(); }
  // Lays out a new frame and returns the first node with this label, and with this role if one is
  // given. The result points into last, which the next node, click or enabled call overwrites, so
  // use it before then.
  const qv_ui::AccessNode* node(std::string_view label, std::optional<Role> role = std::nullopt) {
    last = frame();
    for (const auto& n : last.access.nodes())
      if (n.label == label && (!role || n.role == *role)) return &n;
    return nullptr;
  }
  // Finds the control in one frame and clicks its centre in the next ones. A missing control fails
  // the test with a dump of the tree, so an empty result without that failure means that the click
  // sent nothing.
  std::vector<Act> click(std::string_view label, Role role = Role::Button) {
    const auto* n = node(label, role);
    EXPECT_TRUE(n) << label << "\n" << last.access.dump();
    if (!n) return {};
    // Cleared after the lookup frame, so that the returned acts come from the click and the idle
    // frame after it.
    acts.clear();
    h.run(Script(display).click(n->rect.center()).idle(), build());
    return acts;
  }
  // False for a disabled button and also when no button has this label.
  bool enabled(std::string_view label) {
    const auto* n = node(label, Role::Button);
    return n && n->enabled;
  }
  FrameResult last;
};

// A stopped scan of 500 points with a step to undo. The mesh decides what the surface button is
// called: the tests look for "Build the surface again" with one and "Build the surface" without.
Snapshot stopped(bool with_mesh) {
  Snapshot s;
  s.status.state = ScanState::Stopped;
  s.cloud = cloud(500);
  if (with_mesh)
    s.mesh = std::make_shared<const qv_mesh::TriMesh>(
        qv_mesh::TriMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  s.can_undo = true;
  return s;
}

// No result is fed back through after, so the buttons are pressed one after another on the
// snapshot set here, and a press must send exactly one act.
TEST(ScanActs, StepButtonsSendTheirCommands) {
  Panel p(true);
  p.u.snapshot = stopped(true);
  // The params are JSON text; "null" is what a command without parameters carries.
  struct Case {
    const char* label;
    const char* command;
    const char* params;
  };
  const Case cases[] = {
      {"Continue", "scan.start", "null"},
      {"Start over", "scan.reset", "null"},
      {"Undo", "scan.undo", "null"},
      {"Build the surface again", "scan.mesh-build", R"({"resolution_mm": 0.30000001192092896})"},
      {"Rebuild from the stops", "scan.reconstruct", R"({"resolution_mm": 0.10000000149011612, "refine": true})"},
      {"Import into the case", "scan.import", R"({"role": "upper"})"},
      {"Remove stray points", "scan.cloud", R"({"op": {"op": "remove-statistical", "k": 16, "std_ratio": 2.0}})"},
      {"Keep the largest piece", "scan.cloud", R"({"op": {"op": "isolate", "radius_mm": 1.0}})"},
      {"Smooth the points", "scan.cloud", R"({"op": {"op": "smooth", "k": 12, "iterations": 1, "strength": 0.5}})"},
      {"Thin out the points", "scan.cloud", R"({"op": {"op": "downsample", "voxel_mm": 0.20000000298023224}})"},
      {"Finish the surface", "scan.mesh", R"({"op": {"op": "finish"}})"},
      {"Fill the holes", "scan.mesh", R"({"op": {"op": "fill-holes", "max_edges": 200}})"},
      {"Smooth the surface", "scan.mesh",
       R"({"op": {"op": "smooth", "iterations": 5, "lambda": 0.5, "mu": -0.5299999713897705}})"},
      {"Remove the loose pieces", "scan.mesh", R"({"op": {"op": "remove-islands", "min_fraction": 0.10000000149011612}})"},
      {"Simplify", "scan.mesh", R"({"op": {"op": "decimate", "ratio": 0.5}})"},
  };
  for (const auto& c : cases) {
    const auto acts = p.click(c.label);
    ASSERT_EQ(acts.size(), 1u) << c.label;
    EXPECT_EQ(acts[0], Act::run(c.command, json(c.params))) << c.label << ": " << acts[0].params.dump();
  }
  // The snapshot sets can_undo alone, so there is nothing to redo.
  EXPECT_FALSE(p.enabled("Redo"));
  // Plain layout: three cards; a Custom choice falls back to Standard.
  Panel plain(false);
  plain.u.snapshot = stopped(false);
  plain.u.resolution_preset = 3;
  // The expected 0.3 mm is what the advanced panel sent above with its default choice, not a
  // custom value.
  EXPECT_EQ(plain.click("Build the surface")[0].params, json(R"({"resolution_mm": 0.30000001192092896})"));
  // The two tool sections belong to the advanced layout. Import has no mesh to work on in this
  // snapshot.
  EXPECT_FALSE(plain.node("Point cloud"));
  EXPECT_FALSE(plain.node("Surface tools"));
  EXPECT_FALSE(plain.enabled("Import into the case"));
}

// The snapshot is the one that let these buttons send commands in the test above, so busy alone
// accounts for the difference. Stop sends a cancel act, not a named command.
TEST(ScanActs, BusyDisablesTheCardsAndOffersStop) {
  Panel p(true);
  p.u.snapshot = stopped(true);
  p.busy = true;
  for (const char* label : {"Continue", "Undo", "Build the surface again", "Import into the case", "Simplify"})
    EXPECT_FALSE(p.enabled(label)) << label;
  EXPECT_EQ(p.click("Stop", Role::Button), std::vector<Act>{Act::cancel()});
}

TEST(ScanActs, SelectionDeleteAndTheImportedBadge) {
  Panel p(true);
  p.u.snapshot = stopped(true);
  p.u.select_tool = true;
  EXPECT_FALSE(p.enabled("Delete the selection"));
  // The selection is tied to the snapshot's current cloud, because its indices mean nothing for
  // another one.
  p.u.selection = Selection{{2, 5, 9}, nullptr, p.u.snapshot->cloud.get(), p.u.snapshot->cloud};
  EXPECT_TRUE(p.node("3 points selected", Role::Label));
  EXPECT_EQ(p.click("Delete the selection")[0],
            Act::run("scan.cloud", json(R"({"op": {"op": "delete-indices", "indices": [2, 5, 9]}})")));
  // The selection goes as soon as the deletion is sent, before a result arrives: once points are
  // removed, the old indices would name others.
  EXPECT_FALSE(p.u.selection);
  // Switching the tool off clears a selection.
  p.u.selection = Selection{{1}, nullptr, p.u.snapshot->cloud.get(), p.u.snapshot->cloud};
  p.click("Select with a rectangle", Role::Switch);
  EXPECT_FALSE(p.u.select_tool || p.u.selection);
  EXPECT_FALSE(p.node("In the case"));
  // Storing the snapshot's own mesh pointer as the imported one is what brings up the badge.
  p.u.imported_mesh = p.u.snapshot->mesh;
  EXPECT_TRUE(p.node("In the case"));
  // Without a cloud box the cut sends nothing.
  p.u.cut_tool = true;
  EXPECT_TRUE(p.click("Cut below the level").empty());
}

TEST(ScanActs, SettingsCommitOncePerReleaseAndOnSwitches) {
  Panel p(true);
  p.u.snapshot = stopped(false);
  // Even one switch sends the whole settings object. The text stops before the exposure value, so
  // that appending "8000}" completes it.
  const char* base = R"({"live_voxel_mm": 0.30000001192092896, "min_depth_mm": 100.0, "max_depth_mm": 300.0,
                         "use_roi": true, "roi_radius_mm": 45.0, "roi_height_mm": 60.0, "exposure_us": )";
  auto acts = p.click("Automatic exposure", Role::Switch);
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0], Act::run("scan.settings", json((std::string(base) + "8000}").c_str())));
  // Exposure 0 stands for automatic. The first press turned automatic off and sent 8000; this one
  // turns it on again, which shows that the panel keeps its own edit without waiting for a result.
  acts = p.click("Automatic exposure", Role::Switch);
  EXPECT_EQ(acts[0].params["exposure_us"], 0);
  // A drag on the detail slider sends one command, when it is released.
  const auto* s = p.node("Detail while scanning", Role::Slider);
  ASSERT_TRUE(s);
  p.acts.clear();
  Script drag(p.display);
  // The drag runs from near the left end of the slider to just short of its right end, which must
  // bring the value above 1 mm.
  drag.drag({s->rect.min.x + 5, s->rect.center().y}, {s->rect.max.x - 20, s->rect.center().y}, 8);
  drag.idle(2);
  std::vector<size_t> per_frame;
  for (const auto& in : drag.frames()) {
    const size_t before = p.acts.size();
    p.h.frame(in, p.build());
    per_frame.push_back(p.acts.size() - before);
  }
  ASSERT_EQ(p.acts.size(), 1u);
  EXPECT_EQ(p.acts[0].command, "scan.settings");
  EXPECT_GT(p.acts[0].params["live_voxel_mm"].get<double>(), 1.0);
  // Scanning locks the block: the caption shows and nothing is sent.
  p.u.snapshot->status.state = ScanState::Scanning;
  EXPECT_TRUE(p.node("The settings change while the scan is stopped."));
  EXPECT_TRUE(p.click("Automatic exposure", Role::Switch).empty());
}

// A connected scanner beside a connected, uncalibrated sim turntable with a
// tilt axis, turned to this angle.
Snapshot with_table(double rotate_deg) {
  Snapshot s;
  s.status.state = ScanState::Connected;
  // The table goes through the record's own reader, so the tilt entry in axes is what gives the
  // panel its tilt range.
  Value t = json(R"({"connected": true, "info": {"backend": "sim", "id": "t", "name": "Sim table"},
                     "axes": [{"kind": "rotate"}, {"kind": "tilt", "min_deg": -30, "max_deg": 30}]})");
  t["rotate_deg"] = rotate_deg;
  s.table = turntable::TableSnap::from_json(t);
  return s;
}

TEST(ScanActs, TurntableHandControlsAndAutomaticScan) {
  Panel p(true);
  p.u.snapshot = with_table(350);
  // Angles are shown folded to the nearer side: 350 - 360 = -10, with a true minus sign.
  EXPECT_TRUE(p.node("Turned \u221210.0°"));
  struct Case {
    const char* label;
    const char* command;
    const char* params;
  };
  // Turning is sent as a relative angle, the default step of 45 degrees, negated for turning back.
  // Tilting is sent as an absolute angle.
  const Case cases[] = {
      {"Turn on by the step", "turntable.move", R"({"axis": "rotate", "by_deg": 45.0})"},
      {"Turn back by the step", "turntable.move", R"({"axis": "rotate", "by_deg": -45.0})"},
      {"Tilt to this angle", "turntable.move", R"({"axis": "tilt", "to_deg": 0.0})"},
      {"Stop the turntable", "turntable.stop", "null"},
      {"Back to zero", "turntable.home", "null"},
      {"Disconnect the turntable", "turntable.disconnect", "null"},
      {"Calibrate", "turntable.calibrate", "null"},
  };
  for (const auto& c : cases) {
    const auto acts = p.click(c.label);
    ASSERT_EQ(acts.size(), 1u) << c.label;
    EXPECT_EQ(acts[0], Act::run(c.command, json(c.params))) << c.label;
  }
  // Not calibrated: Start asks first; Scan anyway sends continuous turning.
  EXPECT_TRUE(p.click("Start the automatic scan").empty());
  // The press sends nothing and leaves the request pending, which is what auto_confirm asks about.
  ASSERT_TRUE(p.u.table.pending_auto);
  p.whole = true;
  std::vector<Act> acts;
  {
    p.acts.clear();
    auto f = p.h.run(Script(p.display).idle(), [&](qv_ui::Ui& ui) { p.u.auto_confirm(ui, p.acts); }).back();
    const auto* anyway = f.access.find("Scan anyway");
    ASSERT_TRUE(anyway);
    p.h.run(Script(p.display).click(anyway->rect.center()), [&](qv_ui::Ui& ui) { p.u.auto_confirm(ui, p.acts); });
  }
  ASSERT_EQ(p.acts.size(), 1u);
  // The answer adds allow_uncalibrated to the usual parameters. Without a calibration these carry
  // a speed, 8 degrees per second, where stop and capture would carry a step angle and frames per
  // stop.
  EXPECT_EQ(p.acts[0], Act::run("scan.auto", json(R"({"tilts_deg": [-20.0, -10.0, 0.0, 10.0, 20.0], "rotation_deg": 360.0,
      "resolution_mm": 0.10000000149011612, "finish": true, "refine": true, "mode": "continuous", "deg_per_s": 8.0,
      "allow_uncalibrated": true})")));
  EXPECT_FALSE(p.u.table.pending_auto);
  // Calibrated for this rig: Start sends stop and capture at once.
  p.whole = false;
  // The id equals the one in the table's info and the snapshot names no scanner device, so this
  // calibration counts as matching.
  p.u.snapshot->calibration.emplace().turntable_id = "t";
  const auto sent = p.click("Start the automatic scan");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params["mode"], "stop-and-capture");
  EXPECT_TRUE(p.node("Calibrate again"));
}

// "Calibrate first" in the question before an uncalibrated automatic scan:
// the Calibrate button, below the steps' view of a small window, is brought
// into view and takes the keyboard (Enter then calibrates).
TEST(ScanActs, CalibrateFirstBringsCalibrateIntoViewAndFocusesIt) {
  Panel p(true);
  p.u.snapshot = with_table(0);
  EXPECT_TRUE(p.click("Start the automatic scan").empty());
  ASSERT_TRUE(p.u.table.pending_auto);

  // The whole window, small, with the question over it, as the scan window
  // draws them.
  const qv_ui::Vec2 small{1000, 560};
  auto window = [&](qv_ui::Ui& ui) {
    p.u.contents(ui, false, p.acts);
    p.u.auto_confirm(ui, p.acts);
  };
  // True if both the top and the bottom edge of the button lie inside the scroll area; a node that
  // is not found counts as out of view.
  auto calibrate_in_view = [](const FrameResult& f) {
    const auto* area = f.access.find("qv-scan-steps-scroll");
    const auto* b = f.access.find("Calibrate");
    return area && b && b->rect.min.y >= area->rect.min.y && b->rect.max.y <= area->rect.max.y;
  };
  auto f = p.h.run(Script(small).idle(2), window).back();
  // The button is in the tree even while scrolled out of sight. Checking that first makes the
  // false below a matter of position, not of absence.
  ASSERT_TRUE(f.access.find("Calibrate")) << f.access.dump();
  EXPECT_FALSE(calibrate_in_view(f)) << "Calibrate lies below the steps' view at first\n" << f.access.dump();
  const auto* first = f.access.find("Calibrate first");
  ASSERT_TRUE(first);
  p.acts.clear();
  // The idle frames after the click let the scrolling and the focus take effect before positions
  // are read.
  f = p.h.run(Script(small).click(first->rect.center()).idle(3), window).back();
  // "Calibrate first" drops the pending scan and sends nothing itself; the calibration starts with
  // the Enter below.
  EXPECT_TRUE(p.acts.empty());
  EXPECT_FALSE(p.u.table.pending_auto);
  EXPECT_TRUE(calibrate_in_view(f)) << f.access.dump();
  // The script holds a key and no click, so Enter reaches Calibrate only if the focus was moved
  // there.
  p.h.run(Script(small).key(qv_ui::Key::Enter).idle(), window);
  ASSERT_EQ(p.acts.size(), 1u);
  EXPECT_EQ(p.acts[0], Act::run("turntable.calibrate"));
}

TEST(ScanActs, TopBarConnectAndClose) {
  Panel p(false);
  p.whole = true;
  p.display = {1000, 700};
  // With no device listed, Connect leaves the choice open and sends no parameters. After a listing
  // it names the backend and id of the chosen device.
  EXPECT_EQ(p.click("Connect"), std::vector<Act>{Act::run("scan.connect")});
  p.u.after("scan.devices", json(R"({"devices": [{"backend": "sim", "id": "a", "name": "Sim A"}]})"));
  EXPECT_EQ(p.click("Connect")[0].params, json(R"({"backend": "sim", "device": "a"})"));
  EXPECT_EQ(p.click("Close the scan window"), std::vector<Act>{Act::close()});
  bool no_gpu = false;
  // This panel's view state was made without a GPU, so a text stands in place of the 3D view. It
  // is looked for among the paint operations.
  for (const auto& op : p.frame().paint) no_gpu = no_gpu || op.text == "The 3D view is not available here.";
  EXPECT_TRUE(no_gpu);
}

}  // namespace
}  // namespace qv_scan_window::popup
