/*
 * Checks how stored Aligners data is decoded at each schema version. One JSON state, built by
 * stored, is decoded as version 1, 2 and 3: the older versions must drop or reset some values,
 * while the current one must keep them. Version 0 and a value that is no state must give errors
 * that name the version.
 */
#include <gtest/gtest.h>

#include "qva_model/state.hpp"
#include "qva_module/codec/codec.hpp"

namespace {

using qva_model::AlignersState;

// Starts from a default state and plants values an upgrade has to change: a recess of 0.5 and
// three bases. The setup text replaces the whole setup object, so fields it leaves out are absent.
qv_json::Value stored(const std::string& setup) {
  AlignersState s;
  auto v = s.to_json().value();
  v["trim"]["recess_mm"] = 0.5;
  qv_json::Value base = {{"arch", "upper"}, {"stage", 1},     {"mesh", std::string(64, 'a')}, {"exact", false},
                         {"voxel_mm", 0.1}, {"tolerance_mm", 0.0}, {"key", "k"},         {"seconds", 0.0}};
  v["aligner_view"] = {{"shown", true}, {"bases", qv_json::Value::array({base, base, base})}};
  v["settings"]["setup"] = qv_json::parse(setup).value();
  return v;
}

const AlignersState& decoded(const qv_case::ModuleState& m) { return *m.downcast_ref<AlignersState>(); }

TEST(ModuleCodec, UpgradesFromVersionsOneAndTwo) {
  const auto codec = qva_module::codec::codec();
  EXPECT_EQ(codec.current, 3u);
  EXPECT_EQ(codec.current, AlignersState{}.schema_version());

  const auto v = stored(R"({"align_scope": "anterior", "fix_molars": true})");
  // The same JSON is decoded under another version number; only that number decides whether the
  // upgrade runs.
  auto two = codec.decode_from(v, 2);
  ASSERT_TRUE(two) << two.error().text;
  EXPECT_EQ(decoded(*two).trim.recess_mm, 0.0);
  EXPECT_TRUE(decoded(*two).aligner_view.bases.empty());
  // Only the bases are dropped; the rest of the view, here its shown flag, is kept.
  EXPECT_TRUE(decoded(*two).aligner_view.shown);
  // Stored as true together with the anterior scope, and turned to false by the upgrade.
  EXPECT_FALSE(decoded(*two).settings.setup.fix_molars);

  auto one = codec.decode_from(v, 1);
  ASSERT_TRUE(one);
  // Version 1 passes through the same changes and must end in an equal state.
  EXPECT_EQ(decoded(*one), decoded(*two));

  // Any other pair is left as it was; version 3 is read as stored.
  auto kept = codec.decode_from(stored(R"({"align_scope": "anterior", "fix_molars": false})"), 2);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(decoded(*kept).settings.setup.fix_molars);
  auto three = codec.decode_from(v, 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(decoded(*three).trim.recess_mm, 0.5);
  EXPECT_EQ(decoded(*three).aligner_view.bases.size(), 3u);
}

TEST(ModuleCodec, RefusesVersionZeroAndUnreadableStates) {
  const auto codec = qva_module::codec::codec();
  auto zero = codec.decode_from(AlignersState{}.to_json().value(), 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), (qv_project::DecodeError{0, "no migration from schema version 0"}));
  auto bad = codec.decode_from(qv_json::Value(5), 3);
  // A plain number under the current version: no upgrade is involved, so the error comes from
  // reading the state and carries version 3.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().version, 3u);
  EXPECT_FALSE(bad.error().text.empty());
}

}  // namespace
