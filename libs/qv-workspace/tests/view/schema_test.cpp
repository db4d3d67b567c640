// Every parameter object the view builds is checked by python3-jsonschema
// against its command's own schema from the aligner module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "fixture.hpp"
#include "qv_workspace/view/aligner.hpp"
#include "qv_workspace/view/archline.hpp"
#include "qv_workspace/view/inspector.hpp"
#include "qva_module/commands/registry.hpp"

namespace qv_workspace {
namespace {

using qv_case::ScanRole;

// {"id": command, "params": [...]} per command; answers the failures as
// [command, index, message].
qv_json::Value validate(const qv_json::Value& batches) {
  // The process id in the directory name keeps test processes that run at the same time from
  // overwriting each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-ws-schema-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(dir / "in.json") << batches.dump();
  std::ofstream(dir / "run.py") << R"PY(import json, sys
from jsonschema import Draft202012Validator as V
out = []
for b in json.load(open(sys.argv[1])):
    V.check_schema(b["schema"])
    v = V(b["schema"])
    for i, p in enumerate(b["params"]):
        for e in v.iter_errors(p):
            out.append([b["id"], i, e.message])
json.dump(out, open(sys.argv[2], "w"))
)PY";
  const std::string cmd = "/usr/bin/python3 " + (dir / "run.py").string() + " " + (dir / "in.json").string() + " " +
                          (dir / "out.json").string();
  // Stays as constructed when the script exits with an error, for example because jsonschema is
  // not installed or check_schema rejects a schema. The caller's is_array assertion thus tells a
  // check that never ran from one that found no failures.
  qv_json::Value out;
  if (std::system(cmd.c_str()) == 0) {
    std::stringstream ss;
    ss << std::ifstream(dir / "out.json").rdbuf();
    out = qv_json::Value::parse(ss.str());
  }
  std::filesystem::remove_all(dir);
  return out;
}

// An unknown command or one without a schema is recorded as a test failure, and the batch goes on
// with an empty schema, which accepts any object. EXPECT is needed here because ASSERT cannot be
// used in a function that returns a value.
qv_json::Value batch(std::string_view id, std::vector<qv_json::Value> params) {
  auto spec = qva_module::commands::find(id);
  EXPECT_TRUE(spec && spec->schema) << id;
  return {{"id", id}, {"schema", spec && spec->schema ? spec->schema() : qv_json::Value::object()},
          {"params", std::move(params)}};
}

TEST(ViewParams, EveryBuiltObjectValidatesAgainstItsCommandSchema) {
  auto c = *test::small_staged();
  c.case_.world_frame.from_case = qv_case::Pose::make({1, -2, 3}, {0.1, 0.2, 0.3, 0.9});
  const auto& st = test::aligners_of(c);
  const uint32_t stage = st.stages.back().index;
  const Component tooth = Component::tooth(st.tooth_frames.begin()->first.get());
  const Component gum = Component::gingiva(ScanRole::Upper);
  const Component scan = Component::of_scan(c.case_.scans.front().id);

  std::vector<qv_json::Value> transform;
  // The rotation is a quaternion with z = sin 22.5° and w = cos 22.5°, so a turn of 45° about z.
  // The other delta changes only the scale, to 1.05.
  qv_viewport::GizmoDelta move{{0, 0, 0.38268343f, 0.92387953f}, {1, 2, 3}, {0.5f, 0, -1}, 1};
  qv_viewport::GizmoDelta scale{{}, {1, 2, 3}, {}, 1.05f};
  for (const Component& k : {tooth, gum, scan})
    for (uint32_t at : {0u, stage}) {
      for (const auto& d : {move, scale}) transform.push_back(*select::transform_params(c, k, at, d));
      transform.push_back(*inspector::transform_params(c, k, at, inspector::reset_body(k, true)));
      transform.push_back(*inspector::transform_params(c, k, at, inspector::reset_body(k, false)));
      auto src = inspector::readout_source(c, k, at);
      if (!src) continue;
      for (auto row : {inspector::Row::Position, inspector::Row::Rotation}) {
        auto body = inspector::commit(c, src, std::nullopt, {row, 2, 7.5});
        ASSERT_TRUE(body);
        transform.push_back(*inspector::transform_params(c, k, at, *body));
      }
    }
  transform.push_back(
      *inspector::transform_params(c, tooth, 0, *inspector::commit(c, std::nullopt, 1.0, {inspector::Row::Size, 0, 1.2})));
  // Three components at two stages give four objects each without any condition (two deltas, two
  // resets), so 24, and the size commit makes 25. Each combination with a readout source adds two
  // more.
  ASSERT_GE(transform.size(), 20u);

  qva_model::AlignersState lined = st;
  for (int i = 0; i < 12; ++i) lined.setup.lines[ScanRole::Upper].push_back({-20.0 + i * 4, 0.03 * i * i, 1.234567});
  qv_case::CaseState lc = c;
  lc.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(lined));
  archline::ArchLine ed;
  ed.recompute = false;
  std::vector<qv_json::Value> line{*ed.apply_params(lc, ScanRole::Upper), archline::reset_params(ScanRole::Upper),
                                   archline::reset_params(ScanRole::Lower)};

  std::vector<qv_json::Value> view{aligner::toggle_layer(c, stage).params};
  // The toggle builds its parameters from the current state, so it is asked once with the case as
  // staged and once with the aligner marked as shown.
  qv_case::CaseState shown = c;
  auto sv = st;
  sv.aligner_view.shown = true;
  shown.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(sv));
  view.push_back(aligner::toggle_layer(shown, stage).params);

  qv_json::Value all = qv_json::Value::array();
  all.push_back(batch("aligners.components.transform", transform));
  all.push_back(batch("aligners.planning.setup.line", line));
  all.push_back(batch(aligner::kViewCommand, view));
  // The check itself rejects: a component the command does not know.
  all.push_back(batch("aligners.components.transform", {qv_json::Value{{"component", "elbow"}, {"reset", true}}}));
  // One failure in total means that everything built above passed. Its index is 0 because indices
  // count within a batch, and the rejected object stands alone in the last one although an earlier
  // batch has the same command.
  const auto failures = validate(all);
  ASSERT_TRUE(failures.is_array()) << "python3 with jsonschema did not answer";
  ASSERT_EQ(failures.size(), 1u) << failures.dump(1);
  EXPECT_EQ(failures[0][0], "aligners.components.transform");
  EXPECT_EQ(failures[0][1], 0);
}

}  // namespace
}  // namespace qv_workspace
