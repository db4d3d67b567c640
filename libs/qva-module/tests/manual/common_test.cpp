/*
 * Checks the helpers that the manual commands share, from reading tooth numbers and points to
 * choosing an arch, storing colours and forgetting a tooth. Helpers that replace or remove a blob
 * note its reference in a Dropped list. Finishing then writes the changed state into the case and
 * removes the listed blobs, so the list has to be carried from the first change to that last call.
 */
#include <gtest/gtest.h>

#include "../fixtures.hpp"
#include "qva_module/manual/common.hpp"

namespace {

using namespace qva_module::manual::common;
using namespace qva_module_test;

TEST(ManualCommon, ToothNumbersAndPoints) {
  for (uint8_t n : {11, 18, 48}) EXPECT_EQ(fdi_of(n).value().get(), n);
  // A permanent number has 1 to 4 as its first digit and 1 to 8 as its second. 56 and 86 lie just
  // past the five milk teeth of their quadrants, so they are invalid and not deciduous.
  for (uint8_t n : {0, 10, 19, 20, 49, 50, 56, 86, 99, 255}) {
    auto r = fdi_of(n);
    ASSERT_FALSE(r) << int(n);
    EXPECT_EQ(r.error().text, std::to_string(n) + " is not a valid tooth number");
  }
  for (uint8_t n : {51, 85}) {
    auto r = fdi_of(n);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, std::to_string(n) +
                                  " is a deciduous (milk) tooth: only permanent teeth (11 to 48) are supported");
  }
  // As a colour 0 is accepted, while fdi_of refuses it as a tooth.
  EXPECT_EQ(label_of(0).value(), 0);
  EXPECT_EQ(label_of(21).value(), 21);
  EXPECT_FALSE(label_of(9));
  EXPECT_TRUE(point(1, 2, 3));
  EXPECT_EQ(point(1, NAN, 3).error().text, "a coordinate is not a finite number");
  EXPECT_FALSE(point(INFINITY, 0, 0));
}

TEST(ManualCommon, PickArchAndData) {
  qv_case::CaseState c(qv_case::Case::make("P"));
  // The case has no scan yet, so the mismatch is found before any scan is looked for.
  EXPECT_EQ(pick_arch(c, Arch::Upper, 31).error().text, "tooth 31 is not in the upper arch");
  EXPECT_EQ(pick_arch(c, std::nullopt, 31).value(), Arch::Lower);
  EXPECT_EQ(pick_arch(c, std::nullopt, std::nullopt).error().text, "the case has no scan");
  qv_case::Scan lower;
  lower.role = ScanRole::Lower;
  c.case_.scans.push_back(lower);
  EXPECT_EQ(pick_arch(c, std::nullopt, std::nullopt).value(), Arch::Lower);
  // No role is set on this scan, and it counts as the upper one.
  qv_case::Scan upper;
  c.case_.scans.push_back(upper);
  EXPECT_EQ(pick_arch(c, std::nullopt, std::nullopt).error().text,
            "the case has both arches: give the arch (upper or lower)");

  // Absent data reads as an empty state. Data of another type under the same id is an error.
  EXPECT_EQ(data_of(c).value(), AlignersState{});
  c.set_module("aligners", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(9u, qv_json::Value::object()));
  EXPECT_EQ(data_of(c).error().text, "the Aligners data cannot be read");
  EXPECT_EQ(run_command("aligners.none", c, {}, qv_jobs::JobCtx::detached()).error().text,
            "the command aligners.none is not available");
}

TEST(ManualCommon, StoreLabelsAndFinishDropOnlyUnreferencedBlobs) {
  Fixture f;
  qv_case::CaseState c = f.state;
  const qv_mesh::TriMesh scan = tetra(0);
  Dropped dropped;
  const auto first = store_labels(c, f.s, dropped, Arch::Upper, scan, {11, 11});
  EXPECT_TRUE(dropped.empty());
  const auto stored = c.mesh(first);
  EXPECT_EQ(*stored->vertex_labels, (std::vector<uint16_t>{11, 11, 0, 0}));  // base vertices 0
  EXPECT_FALSE(stored->face_labels);
  EXPECT_EQ(store_labels(c, f.s, dropped, Arch::Upper, scan, {11, 11, 0, 0, 7}), first);  // cut to the scan
  EXPECT_TRUE(dropped.empty());

  // One label is padded to {21, 0, 0, 0}. That differs from the stored colours, so a new blob is
  // made and the old reference is listed.
  const auto second = store_labels(c, f.s, dropped, Arch::Upper, scan, {21});
  ASSERT_EQ(dropped, Dropped{first});
  const auto stray = c.blobs.insert(tetra(40));  // never dropped: stays
  finish(c, f.s, dropped);
  EXPECT_FALSE(c.blobs.contains(first));
  EXPECT_TRUE(c.blobs.contains(second));
  EXPECT_TRUE(c.blobs.contains(stray));
  EXPECT_EQ(c.module_data<AlignersState>("aligners")->labels.at(ScanRole::Upper), second);

  const auto before = c.blobs.iter().size();
  finish_blobs(c, {});
  EXPECT_EQ(c.blobs.iter().size(), before);
}

TEST(ManualCommon, ForgetToothAndPoses) {
  Fixture f;
  Dropped dropped;
  EXPECT_EQ(forget_tooth(f.s, dropped, fdi(31)), Forgotten{});
  EXPECT_TRUE(dropped.empty());
  f.s.setup.poses[fdi(11)] = turn_z(4, {0, 0, 0});
  f.s.setup.ipr.push_back({{fdi(11), fdi(21)}, 0.2});
  f.s.dirty.insert(fdi(11));
  EXPECT_EQ(pose_in(f.s, std::nullopt, fdi(11)), f.s.setup.poses.at(fdi(11)));
  // Stage numbers count from 1, so 1 reads stages[0]. Stage 9 does not exist and gives the
  // identity pose.
  EXPECT_EQ(pose_in(f.s, 1, fdi(11)), f.s.stages[0].poses.at(fdi(11)));
  EXPECT_EQ(pose_in(f.s, 9, fdi(11)), Pose::identity());
  const auto gone = forget_tooth(f.s, dropped, fdi(11));
  EXPECT_EQ(gone, (Forgotten{true, true, true}));
  EXPECT_EQ(gone.json(), (qv_json::Value{{"frame", true}, {"movement", true}, {"solid", true}}));
  EXPECT_EQ(dropped, Dropped{f.c11});
  // The entry is shared with 21, yet it goes as soon as one of its two teeth is forgotten.
  EXPECT_TRUE(f.s.setup.ipr.empty());
  EXPECT_FALSE(f.s.stages[0].poses.contains(fdi(11)));
  EXPECT_TRUE(f.s.dirty.empty());
  EXPECT_TRUE(f.s.crowns.contains(fdi(21)));
}

}  // namespace
