// The step panels inside a workspace over the real aligner module: every
// block drawn through the step link on the demonstration case, form edits
// landing as one version each, plan warnings following undo and redo, and
// every parameter object the panels emit checked against its command's
// schema (python3-jsonschema).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "fixture.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_ui/harness/headless.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/panels/analysis.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/panels/production.hpp"
#include "qv_workspace/panels/review.hpp"
#include "qv_workspace/panels/setup.hpp"
#include "qv_workspace/panels/staging.hpp"
#include "qv_workspace/panels/steps.hpp"
#include "qva_module/module.hpp"

namespace qv_workspace {
namespace {

using namespace std::chrono_literals;
using panels::PanelBlock;
using qv_json::Value;
using qv_ui::harness::Headless;
using qv_ui::harness::Script;
using workspace::Workspace;

// --- schemas ----------------------------------------------------------------------

Value validate(const Value& batches) {
  // The process id keeps test processes that run at the same time out of each other's files. The
  // directory is removed again at the end, after the result has been read into memory.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-ws-panels-schema-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The input
  // and the script are therefore complete on disk before Python opens them.
  std::ofstream(dir / "in.json") << batches.dump();
  std::ofstream(dir / "run.py") << R"PY(import json, sys
from jsonschema import Draft202012Validator as V
out = []
for b in json.load(open(sys.argv[1])):
    V.check_schema(b["schema"])
    v = V(b["schema"])
    for i, p in enumerate(b["params"]):
        for e in v.iter_errors(p):
            out.append([b["id"], i, json.dumps(p), e.message])
json.dump(out, open(sys.argv[2], "w"))
)PY";
  const std::string cmd = "/usr/bin/python3 " + (dir / "run.py").string() + " " + (dir / "in.json").string() + " " +
                          (dir / "out.json").string();
  Value out = Value::object();  // not an array: the validator did not run
  // A missing interpreter, a failed import and a schema that is itself invalid all end with a
  // non-zero status, which leaves the object above in place. Output that does not parse gives an
  // object too, so the caller tells "did not run" from "no errors" by the type alone.
  if (std::system(cmd.c_str()) == 0) {
    std::stringstream ss;
    ss << std::ifstream(dir / "out.json").rdbuf();
    out = qv_json::parse(ss.str()).value_or(Value::object());
  }
  std::filesystem::remove_all(dir);
  return out;
}

// The middle of a range, rounded to the decimals the slider shows: 1 and 4 with one decimal give
// 2.5. It keeps clear of both bounds, so a sample fails only where form and schema really
// disagree.
double mid(double lo, double hi, unsigned decimals) { return round_to((lo + hi) / 2, decimals); }

// Collects sample objects per command id by walking the same tables the forms are drawn from, so
// an item added to a table is sampled without a change here. All batches then go to one Python
// run, which is far cheaper than starting it once for every object.
TEST(StepPanelParams, EveryEmittedObjectValidatesAgainstItsCommandSchema) {
  std::map<std::string, std::vector<Value>> by;
  const qva_model::SegmentationSettings seg;
  by["aligners.settings.segmentation"] = {*leaf::seg_patch(seg, 0, 42000.f), *leaf::seg_patch(seg, 1, 0.5f),
                                          *leaf::seg_patch(seg, 2, 2.5f)};
  // The reference stays good while further commands are added, since inserting into a std::map
  // does not move its elements. The staging and production lists below rely on the same.
  auto& setup = by["aligners.settings.setup"];
  auto choices_of = [](const form::ChoiceSpec& c, std::vector<Value>& into) {
    // Each option becomes an object of its own with a single key, because a form edit changes one
    // setting at a time.
    for (const auto& [v, _] : c.options) into.push_back(Value({{std::string(c.key), std::string(v)}}));
  };
  choices_of(setup::scope_choice(), setup);
  for (const auto& g : setup::groups())
    for (const auto& it : g.items) {
      // An Expansion item stands for the whole kExpansion table, so its sliders and a single
      // slider go through the same loop.
      std::vector<form::SliderSpec> sliders;
      if (it.kind == setup::Item::Slider) sliders.push_back(it.slider);
      if (it.kind == setup::Item::Expansion) sliders.assign(setup::kExpansion.begin(), setup::kExpansion.end());
      for (const auto& s : sliders) {
        // The range is looked up by key and not read from the slider's spec, which supplies only
        // the key and the decimals here.
        const auto r = form::setup_range(s.key);
        setup.push_back(Value({{std::string(s.key), mid(r.min, r.max, s.decimals)}}));
      }
      if (it.kind == setup::Item::Flag) setup.push_back(Value({{std::string(it.key), true}}));
      if (it.kind == setup::Item::Choice) choices_of(it.choice, setup);
    }
  // 28 form keys: the scope, 18 sliders, 5 flags and 4 choices (13 options).
  EXPECT_EQ(setup.size(), 3u + 18u + 5u + 13u);
  auto& stg = by["aligners.settings.staging"];
  for (const auto& c : staging::choices()) choices_of(c, stg);
  for (const auto& s : staging::sliders()) {
    // Staging sliders have a range lookup of their own; apart from that they are sampled like
    // those of the setup.
    const auto r = staging::range_of(s.key);
    stg.push_back(Value({{std::string(s.key), mid(r.min, r.max, s.decimals)}}));
  }
  stg.push_back(Value({{"collision_check", false}}));
  stg.push_back(Value({{"overcorrection", true}}));
  stg.push_back(Value({{"start_date", "2026-03-01"}}));
  stg.push_back(Value({{"start_date", ""}}));
  by["aligners.planning.tooth-speed"] = {staging::speed_patch(13, 0.5f), staging::speed_patch(13, 1.0f)};
  auto& prod = by["aligners.settings.production"];
  for (const auto& g : production::PROD_GROUPS())
    for (const auto& it : g.items) {
      // An item shown only under a condition is wrapped in a When. The sample looks through the
      // wrapper at its first inner item, so conditional settings are checked whatever the
      // condition says.
      const production::ProdItem* inner = &it;
      if (const auto* w = std::get_if<production::When>(&it)) inner = &w->inner.front();
      std::vector<Value> patches;
      if (const auto* s = std::get_if<form::SliderSpec>(inner)) {
        // The production range needs the group as well as the key, the same pair that later places
        // the patch.
        const auto r = production::range_of(g.key, s->key);
        patches.push_back(Value({{std::string(s->key), mid(r.min, r.max, s->decimals)}}));
      }
      if (const auto* f = std::get_if<production::FlagSpec>(inner)) patches.push_back(Value({{std::string(f->key), true}}));
      if (const auto* c = std::get_if<form::ChoiceSpec>(inner)) choices_of(*c, patches);
      // The patches so far hold only the setting's own key. settings_patch combines each with the
      // key of its group, giving the object the command receives.
      for (auto& p : patches) prod.push_back(production::settings_patch(g.key, std::move(p)));
    }
  // The loop above turns only sliders, flags and choices of the groups into patches, so the typed
  // stamp code and the separate quality choice are added by hand.
  prod.push_back(production::settings_patch("stamp", Value({{"code", "AB-12"}})));
  std::vector<Value> quality;
  choices_of(production::QUALITY_CHOICE(), quality);
  for (auto& q : quality) prod.push_back(production::settings_patch("quality", std::move(q)));
  const auto f17 = *qv_case::Fdi::try_from(17);
  by["aligners.production.aligner-end"] = {production::end_patch(qv_case::ScanRole::Upper, qva_model::Side::Right, f17),
                                           production::end_patch(qv_case::ScanRole::Lower, qva_model::Side::Left, std::nullopt)};
  by["aligners.review.decide"] = {review::decide_params("upper:complexity:arch", "confirm"),
                                  review::decide_params("lower:attachment:33", "reset")};
  by["aligners.review.set-value"] = {review::value_params("upper:complexity:arch", "moderate")};
  by["aligners.review.bulk"] = {Value({{"mode", "confirm_unflagged"}}), Value({{"mode", "reset"}})};
  // Every field index from 0 to 3 is tried with a number for the upper arch and with no value for
  // the lower one, eight objects in all, so both forms of the parameter meet the schema.
  for (size_t f = 0; f < 4; ++f) {
    by["aligners.diagnosis.edit-values"].push_back(analysis::edit_params(qv_case::ScanRole::Upper, f, 3.0));
    by["aligners.diagnosis.edit-values"].push_back(analysis::edit_params(qv_case::ScanRole::Lower, f, std::nullopt));
  }
  by["aligners.occlusion.bite-correct"] = {Value::object()};
  by["aligners.planning.setup.reset"] = {Value::object()};

  Value batches = Value::array();
  size_t total = 0;
  for (auto& [id, params] : by) {
    auto spec = qva_module::commands::find(id);
    // An id with no command or no schema stops the test here and is named in the message; going on
    // would call an empty schema function.
    ASSERT_TRUE(spec && spec->schema) << id;
    // Counted before the list is moved into the batch, because the moved-from vector can no longer
    // be relied on for its size.
    total += params.size();
    batches.push_back({{"id", id}, {"schema", spec->schema()}, {"params", std::move(params)}});
  }
  const Value failures = validate(batches);
  // This has to come before the check for emptiness: the object returned when the validator did
  // not run is empty as well and would pass as "no failures".
  ASSERT_TRUE(failures.is_array()) << "python3-jsonschema did not run";
  EXPECT_TRUE(failures.empty()) << failures.dump(1);
  // Guards against tables that come back empty: with few or no samples, the validation above would
  // succeed without proving much.
  EXPECT_GT(total, 130u);
}

// --- the workspace ---------------------------------------------------------------

// Adds an over-limit step to the staging the planning step returns: the
// demonstration staging keeps every step within its limits.
class OverLimit final : public panels::StepPanels {
 public:
  // Changes the output on its way into the panels' record, not the case itself. The extra entry
  // goes only to the automatic staging step and only if that has an upper arch; whatever the
  // shape, the result is passed on to the base class, which does the real recording.
  void record_staging(const Value& output, const qv_case::CaseState& state) override {
    Value out = output;
    if (out.is_object() && out.contains("steps"))
      for (Value& step : out["steps"])
        if (step.is_object() && step["id"] == "aligners.planning.staging.automatic" && step.contains("output") &&
            step["output"].contains("upper"))
          step["output"]["upper"]["over_limit"].push_back(
              Value({{"fdi", 11}, {"what", "rotation"}, {"step", 0.05}, {"limit", 0.03490658503988659}}));
    panels::StepPanels::record_staging(out, state);
  }
};

// The workspace receives the step panels, and the plain pointer beside it only gives tests a way
// to look inside them. Use the pointer only while ws is alive.
struct Opened {
  std::unique_ptr<Workspace> ws;
  panels::StepPanels* panels = nullptr;
};

// Starts a headless workspace with the given state as its only version. Loader and language are
// set first because the tests compare English texts word for word. Without a link of its own a
// test gets the plain StepPanels.
Opened open(const qv_case::CaseState& state, std::unique_ptr<panels::StepPanels> link = nullptr) {
  (void)loader();
  (void)qv_i18n::set_language(qv_i18n::Lang::En);
  Opened o;
  if (!link) link = std::make_unique<panels::StepPanels>();
  // Taken before the move into the options below, after which link is null.
  o.panels = link.get();
  workspace::Options opt;
  opt.step_panels = std::move(link);
  opt.log = [](const LogEvent&) {};
  auto made = Workspace::create_headless(std::make_unique<qva_module::AlignersModule>(),
                                         qv_project::Project::make({}, "t", state), std::nullopt, std::move(opt));
  // EXPECT and not ASSERT, since ASSERT leaves with a bare return and this function has a result
  // to return.
  EXPECT_TRUE(made.has_value());
  if (made) o.ws = std::move(*made);
  return o;
}

// Commands run as jobs, so their results are read only after this wait. A timeout counts as a
// fatal failure, but ASSERT returns from this helper and not from the test that called it.
void settle(Workspace& ws) { ASSERT_TRUE(ws.wait_for_jobs(60s)); }

// Refers to the data of the version that is current at the call. Undo, redo and every command that
// lands change the current version, so tests call this again after each of them instead of keeping
// the reference.
const qva_model::AlignersState& aligners(const Workspace& ws) {
  return *ws.current()->module_data<qva_model::AlignersState>("aligners");
}

TEST(StepPanelsInWorkspace, StagingWarningsHiddenAfterUndoShownAfterRedo) {
  const auto& chain = panels_test::demo_chain();
  ASSERT_TRUE(chain.failed.empty()) << chain.failed.front();
  // The case before its staging: set up, not staged.
  Opened o = open(*chain.versions[3], std::make_unique<OverLimit>());
  Workspace& ws = *o.ws;
  // Makes sure the starting version has no staging, otherwise the undo below would not lead back
  // to an unstaged case.
  ASSERT_TRUE(aligners(ws).staging_results.empty());
  ASSERT_TRUE(ws.run_leaf_command("aligners.planning.aligners", Value()));
  settle(ws);
  ASSERT_FALSE(aligners(ws).staging_results.empty()) << ws.toast_details().size();
  const auto& warnings = o.panels->warnings();
  // Kept as a copy: the blocks after redo and after the settings change are compared with it.
  auto blocks = warnings.staging_blocks(aligners(ws));
  ASSERT_EQ(blocks.size(), 1u);
  // Exactly one, the entry OverLimit added, as the demonstration staging brings none of its own.
  EXPECT_EQ(blocks[0].title, "Steps over the clinical limit: 1");
  // The recorded values are radians and the text is in degrees: 0.05 rad is 2.8648°, the limit of
  // 0.0349 rad is 2.0000°, and the difference is 0.8648°.
  EXPECT_EQ(blocks[0].lines[0],
            "Upper arch: Tooth 11: the rotation moves 2.8648 ° in one aligner, 0.8648 ° over the limit of 2.0000 °.");
  ASSERT_TRUE(ws.undo());
  // The same warnings object is asked with the state of the earlier version. What it recorded is
  // not lost, since after redo the equal blocks return without a new planning run.
  EXPECT_TRUE(warnings.staging_blocks(aligners(ws)).empty());
  ASSERT_TRUE(ws.redo());
  EXPECT_EQ(warnings.staging_blocks(aligners(ws)), blocks);
  // A settings change keeps the staging: the warnings stay.
  o.panels->host(ws).run("aligners.settings.staging", Value({{"overcorrection", true}}));
  settle(ws);
  EXPECT_TRUE(aligners(ws).settings.staging.overcorrection);
  EXPECT_EQ(warnings.staging_blocks(aligners(ws)), blocks);
}

// Finds painted text and where it is.
const qv_ui::harness::PaintOp* text_op(const std::vector<qv_ui::harness::FrameResult>& frames, std::string_view part) {
  // Only the last frame is searched, when the layout has settled, and the first match in paint
  // order wins. The result points into frames, so read it before that vector is assigned again.
  for (const auto& op : frames.back().paint)
    if (op.kind == qv_ui::harness::PaintOp::Kind::Text && op.text.find(part) != std::string::npos) return &op;
  return nullptr;
}

// Draws a step's blocks in a fixed order, in place of the real inspector. The function keeps a
// reference to ws and a view of the step's name, so both must outlive every run that uses it.
std::function<void(qv_ui::Ui&)> inspector(Workspace& ws, std::string_view step, bool advanced) {
  return [&ws, step, advanced](qv_ui::Ui& ui) {
    kit::set_advanced(ui, advanced);
    ui.child({{0, 0}, {360, 4000}}, qv_ui::Direction::TopDown, [&](qv_ui::Ui& c) {
      // A step that draws its NotApplicable block shows nothing else: the other blocks are skipped
      // for that frame. For the remaining kinds the result of panel() does not matter.
      for (auto p : {PanelBlock::NotApplicable, PanelBlock::Results, PanelBlock::Params, PanelBlock::Corrections,
                     PanelBlock::ExtraCorrections})
        if (ws.step_panels->panel(ws, c, step, p) && p == PanelBlock::NotApplicable) return;
    });
  };
}

TEST(StepPanelsInWorkspace, EveryStepDrawsItsPanelThroughTheStepLink) {
  const auto& chain = panels_test::demo_chain();
  Opened o = open(*chain.last());
  Workspace& ws = *o.ws;
  struct Row {
    const char* step;
    bool advanced;
    const char* shows;  // a text the panel must paint
  };
  // A nullptr row asks only that the step can be drawn without trouble. Most steps come twice
  // because the advanced switch adds controls that the simple form leaves out.
  const Row rows[] = {
      {"aligners.preparation.segmentation.automatic", true, "Scan detail (faces)"},
      {"aligners.teeth.build", false, nullptr},
      {"aligners.diagnosis.space-analysis", false, "Results of the case analysis"},
      {"aligners.diagnosis.space-analysis", true, "Your Little index"},
      {"aligners.planning.setup.automatic", false, "Incisors: "},
      {"aligners.planning.setup.automatic", true, "Arch line and tolerances"},
      {"aligners.planning.aligners", false, " aligners"},
      {"aligners.planning.aligners", true, "Select a tooth in the view to slow it down."},
      {"aligners.review.classify", false, "Confirm those without a note"},
      {"aligners.review.classify", true, "To review: 118. Decided: 0."},
      {"aligners.output.export-all", false, "Where the aligner ends"},
      {"aligners.output.export-all", true, "Bite with the aligners worn"},
      {"aligners.occlusion.align", false, "Virtual bite"},
      {"aligners.occlusion.align", true, "Correct the interpenetration"},
      {"aligners.teeth.find", false, nullptr},
  };
  for (const Row& r : rows) {
    // A fresh harness for each row, so that no focus, scroll position or advanced switch is
    // carried over from the row before.
    Headless h;
    qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
    const auto frames = h.run(Script(qv_ui::Vec2{400, 3000}).idle(2), inspector(ws, r.step, r.advanced));
    if (r.shows) {
      EXPECT_TRUE(text_op(frames, r.shows)) << r.step << (r.advanced ? " (advanced)" : "") << ": " << r.shows;
    }
  }
  // The step table as the inspector asks for it.
  EXPECT_TRUE(ws.step_panels->has_panel("aligners.preparation.segmentation.automatic", PanelBlock::Params, true));
  // The segmentation parameters exist only in advanced mode, so the same question as above with
  // the switch off must give no.
  EXPECT_FALSE(ws.step_panels->has_panel("aligners.preparation.segmentation.automatic", PanelBlock::Params, false));
  EXPECT_FALSE(ws.step_panels->has_panel("aligners.planning.aligners", PanelBlock::Corrections, false));
  EXPECT_TRUE(ws.step_panels->has_panel("aligners.occlusion.align", PanelBlock::NotApplicable, false));
  EXPECT_FALSE(ws.step_panels->has_panel("aligners.case.import-scans", PanelBlock::Results, true));
  // The bite correction is for everyone; the aligner view's block is the
  // view's, not a block of the staging panels.
  EXPECT_TRUE(ws.step_panels->has_panel("aligners.occlusion.align", PanelBlock::ExtraCorrections, false));
  EXPECT_FALSE(ws.step_panels->has_panel("aligners.planning.aligners", PanelBlock::ExtraCorrections, true));
  EXPECT_EQ(ws.undo_stack.versions().size(), 1u);  // drawing changed nothing
}

TEST(StepPanelsInWorkspace, FormEditsLandAsOneVersionEach) {
  const auto& chain = panels_test::demo_chain();
  Opened o = open(*chain.last());
  Workspace& ws = *o.ws;
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  // Find the adaptive option of the staging form, then click it.
  auto frames = h.run(Script(qv_ui::Vec2{400, 3000}).idle(), inspector(ws, "aligners.planning.aligners", false));
  const auto* adaptive = text_op(frames, "Adaptive (7/14 days)");
  ASSERT_TRUE(adaptive);
  // The position comes from the run before. It still holds because harness, window size and panel
  // are the same; the small offset puts the click inside the text.
  h.run(Script(qv_ui::Vec2{400, 3000}).click({adaptive->rect.min.x + 8, adaptive->rect.min.y + 6}).idle(),
        inspector(ws, "aligners.planning.aligners", false));
  settle(ws);
  // The opened case is version one and the click adds the second. The drag below may add just one
  // more, which makes three.
  ASSERT_EQ(ws.undo_stack.versions().size(), 2u);
  EXPECT_EQ(aligners(ws).settings.interval_policy, qva_model::IntervalPolicy::Adaptive);

  // A ten-frame drag of the segmentation detail commits one settings command.
  frames = h.run(Script(qv_ui::Vec2{400, 3000}).idle(), inspector(ws, "aligners.preparation.segmentation.automatic", true));
  const auto* label = text_op(frames, "Scan detail (faces)");
  ASSERT_TRUE(label);
  const float y = label->rect.min.y + 24;
  // Polling in every frame lets a command sent in the middle of the drag land at once, so a commit
  // per frame would show up in the version count below.
  h.run(Script(qv_ui::Vec2{400, 3000}).drag({40, y}, {300, y}, 10).idle(2), [&](qv_ui::Ui& ui) {
    inspector(ws, "aligners.preparation.segmentation.automatic", true)(ui);
    ws.poll();
  });
  settle(ws);
  ASSERT_EQ(ws.undo_stack.versions().size(), 3u);
  EXPECT_GT(aligners(ws).settings.segmentation.target_faces, 30000u);
  // The slider works in thousands of faces, so wherever the drag ends the stored number is a
  // multiple of 1000.
  EXPECT_EQ(aligners(ws).settings.segmentation.target_faces % 1000, 0u);
  // The value held during the drag must be gone once it is committed, or the form would go on
  // showing it in place of the stored setting.
  EXPECT_FALSE(o.panels->state().segment_drag);
}

TEST(StepPanelsInWorkspace, ReviewListScrollsAndConfirmsOneRecord) {
  const auto& chain = panels_test::demo_chain();
  Opened o = open(*chain.last());
  Workspace& ws = *o.ws;
  Headless h;
  qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
  const auto draw = inspector(ws, "aligners.review.classify", true);
  auto frames = h.run(Script(qv_ui::Vec2{400, 3000}).idle(2), draw);
  const qv_ui::AccessNode* list = frames.back().access.find("ws-rev-list");
  ASSERT_TRUE(list);
  // A copy, because the node belongs to frames, which is replaced by the next run.
  const qv_ui::Rect area = list->rect;
  EXPECT_EQ(area.height(), 240) << "118 records scroll inside 240 points";
  // The rows of the list, in order; the last lies below the visible part.
  const auto& records = aligners(ws).review;
  // Matches the accessible buttons with the records by their text and keeps the order of the
  // nodes. The pointers lead into the frame passed in and end with it.
  auto rows_in = [&](const qv_ui::harness::FrameResult& f) {
    std::vector<const qv_ui::AccessNode*> out;
    for (const auto& n : f.access.nodes())
      for (const auto& r : records)
        if (n.role == qv_ui::Role::Button && n.label == review::row_text(r, true)) out.push_back(&n);
    return out;
  };
  auto all = rows_in(frames.back());
  ASSERT_GT(all.size(), 20u);
  // Rows outside the visible part are still in the access tree, which is how the last one can be
  // found before any scrolling.
  EXPECT_GT(all.back()->rect.min.y, area.max.y);
  // The wheel over the list brings the last row into view, the page around
  // it stays where it is.
  const qv_ui::Vec2 over{area.min.x + 40, area.min.y + 40};
  frames = h.run(Script(qv_ui::Vec2{400, 3000}).move_to(over).wheel({0, -200}).idle(2), draw);
  // An unchanged rectangle shows that the list took the wheel itself and did not pass it on to the
  // page.
  ASSERT_EQ(frames.back().access.find("ws-rev-list")->rect, area);
  all = rows_in(frames.back());
  // Copied with its label and rectangle, as both are needed after the next run has replaced the
  // frames.
  const qv_ui::AccessNode last = *all.back();
  EXPECT_GE(last.rect.min.y, area.min.y);
  EXPECT_LE(last.rect.max.y, area.max.y);
  // A row opens its record; Confirm runs one decision.
  const auto rec_it = std::find_if(records.begin(), records.end(),
                                   [&](const auto& r) { return review::row_text(r, true) == last.label; });
  ASSERT_NE(rec_it, records.end());
  // A copy again: confirming makes a new version, and the record is looked up there by the key of
  // this one.
  const auto rec = *rec_it;
  frames = h.run(Script(qv_ui::Vec2{400, 3000}).click({last.rect.min.x + 4, last.rect.center().y}).idle(), draw);
  EXPECT_EQ(o.panels->state().review_key, rec.key());
  // A record about a whole arch has no tooth, so the selection in the view is checked only for
  // records that name one.
  if (rec.fdi) {
    EXPECT_EQ(ws.selection.selected, Component::tooth(rec.fdi->get()));
  }
  const auto* confirm = text_op(frames, "Confirm");
  ASSERT_TRUE(confirm);
  h.run(Script(qv_ui::Vec2{400, 3000}).click({confirm->rect.min.x + 4, confirm->rect.min.y + 6}).idle(), draw);
  settle(ws);
  ASSERT_EQ(ws.undo_stack.versions().size(), 2u);
  // Read afresh from the new version; the list used so far belongs to the version before the
  // decision.
  const auto& after = aligners(ws).review;
  const auto it = std::find_if(after.begin(), after.end(), [&](const auto& r) { return r.key() == rec.key(); });
  ASSERT_NE(it, after.end());
  EXPECT_EQ(it->status, qva_model::ReviewStatus::Accepted);
  EXPECT_TRUE(it->decided_at.has_value());
}

}  // namespace
}  // namespace qv_workspace

namespace qv_workspace {
namespace {

// Returns the first text field, which is enough for a form that has just one.
const qv_ui::AccessNode* field_node(const qv_ui::harness::FrameResult& f) {
  for (const auto& n : f.access.nodes())
    if (n.role == qv_ui::Role::TextField) return &n;
  return nullptr;
}

TEST(StepPanelForms, CaseCodeIsStoredWhenTheFieldIsLeftAndOnlyWhenValid) {
  (void)loader();
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  const Value stamp = qv_json::parse(R"({"enabled": true, "code": "OLD"})").value();
  struct Row {
    std::u32string typed;  // after selecting the stored text away
    std::optional<std::string> stored;
    bool invalid_shown;
  };
  const Row rows[] = {
      {U"AB-12", "AB-12", false},
      {U"ABCDEFGHI", std::nullopt, true},  // nine letters: refused, the stored code shows again
      {U"  OLD ", std::nullopt, false},    // the stored code with spaces: nothing to store
      {U"  cd-3 ", "cd-3", false},
  };
  for (const Row& r : rows) {
    Headless h;
    qv_ui::theme::install(h.context(), qv_ui::ThemePreference::Dark);
    // The form is rebuilt in every frame, so the text being typed has to live outside it. It is
    // set while the field is edited and empty again once the field is left.
    std::optional<std::string> edit;
    form::Patch patch;
    bool invalid = false;
    auto build = [&](qv_ui::Ui& ui) {
      ui.child({{0, 0}, {340, 400}}, qv_ui::Direction::TopDown, [&](qv_ui::Ui& c) {
        form::Patch p;
        production::stamp_code(c, stamp, edit, p);
        // p is new in each frame and filled only in the one that stores, so it is saved here
        // before the next frame starts without it.
        if (p) patch = p;
      });
    };
    auto first = h.run(Script(qv_ui::Vec2{400, 400}).idle(), build);
    const auto* node = field_node(first.back());
    ASSERT_TRUE(node);
    const qv_ui::Vec2 at{node->rect.min.x + 10, (node->rect.min.y + node->rect.max.y) / 2};
    Script s(qv_ui::Vec2{400, 400});
    s.click(at).idle();
    s.key(qv_ui::Key::End);
    // The stored code OLD has three letters, so four presses from the end empty the field with one
    // to spare.
    for (int i = 0; i < 4; ++i) s.key(qv_ui::Key::Backspace);
    s.text(r.typed).idle();
    auto typing = h.run(s, build);
    for (const auto& op : typing.back().paint)
      if (op.text.find("At most 8 letters") != std::string::npos) invalid = true;
    EXPECT_TRUE(edit.has_value()) << "typing is kept while the field has the focus";
    EXPECT_FALSE(patch) << "stored before the field was left";
    // The point lies to the right of the form, which is 340 wide, so the click takes the focus
    // away from the field and hits nothing else.
    h.run(Script(qv_ui::Vec2{400, 400}).click({390, 390}).idle(), build);
    EXPECT_FALSE(edit);
    EXPECT_EQ(invalid, r.invalid_shown);
    if (r.stored) {
      ASSERT_TRUE(patch);
      // The stored text is trimmed but otherwise kept as typed: "  cd-3 " becomes "cd-3", still in
      // small letters.
      EXPECT_EQ(*patch, Value({{"code", *r.stored}}));
    } else {
      EXPECT_FALSE(patch);
    }
  }
}

TEST(StepPanelForms, CalendarLinesOfTheStagedCase) {
  (void)loader();
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  // A copy, so the start dates set below do not reach the demonstration chain that other tests
  // share.
  auto s = *panels_test::demo_chain().last()->module_data<qva_model::AlignersState>("aligners");
  s.settings.start_date = "2026-03-02";
  const auto today = *qva_algo::schedule::Date::parse("2030-01-01");  // not used: the start is stored
  const auto lines = staging::result_lines(s, today, false);
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  ASSERT_GE(texts.size(), 8u) << texts.size();
  EXPECT_EQ(texts[0], "Upper arch");
  EXPECT_EQ(texts[1], std::to_string(s.staging_results.at(qv_case::ScanRole::Upper).aligners) + " aligners");
  // "N days (about M months)" with M = N / 30.44, then the dates from the stored start.
  const auto days = std::stoul(texts[2]);
  EXPECT_EQ(texts[2], std::to_string(days) + " days (about " + num(days / 30.44, 1) + " months)");
  // rfind with position 0 can match only at the start, so this tests the beginning of the line.
  // The date is written day first.
  EXPECT_EQ(texts[3].rfind("From 02/03/2026 to ", 0), 0u) << texts[3];
  EXPECT_NE(texts[3].find("(worn 22 hours a day)"), std::string::npos) << texts[3];
  // Without a stored start the calendar starts today; a start that is no date drops both lines.
  s.settings.start_date.reset();
  EXPECT_EQ(staging::result_lines(s, today, false)[3].text.rfind("From 01/01/2030 to ", 0), 0u);
  s.settings.start_date = "2026-02-30";
  // February has no 30th day. Two lines are lost in each of the two arches, four in all.
  EXPECT_EQ(staging::result_lines(s, today, false).size(), texts.size() - 4);
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It));
  s.settings.start_date = "2026-03-02";
  const auto it = staging::result_lines(s, today, false);
  EXPECT_NE(it[2].text.find("circa " + num(days / 30.44, 1) + " mesi"), std::string::npos) << it[2].text;
  // Shows that num follows the language too, with a decimal comma in Italian; without this, the
  // check above could pass with a number in English form. The language is global to the process,
  // so it is put back to English afterwards.
  EXPECT_NE(num(days / 30.44, 1).find(','), std::string::npos);
  (void)qv_i18n::set_language(qv_i18n::Lang::En);
}

}  // namespace
}  // namespace qv_workspace
