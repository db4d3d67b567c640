/*
 * Checks how the open scan is got back from a mesh that may have been closed with a base. A record
 * in `scan_bases`, keyed by the mesh reference, tells how many leading vertices and faces are the
 * scan's own; without one the mesh is handed on whole. `open_scan` looks the mesh up in the case,
 * `open_part` is given it, and the points and labels are cut to the same part.
 */
#include <gtest/gtest.h>

#include <set>

#include "../commands/import/cases.hpp"
#include "qva_algo/scan_base/scan_base.hpp"
#include "qva_module/open_scan/open_scan.hpp"

namespace {

using namespace qva_module::open_scan;
using namespace qva_module_test;

TEST(OpenScan, AScanNeverClosedIsHandedOnUncopied) {
  qv_case::CaseState state(qv_case::Case::make("P"));
  const auto sc = place(state, patch(), qv_case::ScanRole::Upper, qv_case::RoleSource::Explicit, "a.stl");
  const AlignersState s;
  auto m = open_scan(state, s, sc.mesh);
  ASSERT_TRUE(m.has_value());
  // Compares addresses, not contents: an equal copy would fail.
  EXPECT_EQ(m->get(), state.mesh(sc.mesh).get());
  EXPECT_EQ(open_points(s, sc.mesh, (*m)->vertices).size(), (*m)->vertices.size());

  auto missing = open_scan(state, s, qv_case::BlobRef{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, qv_command::CommandError::Kind::Case);
}

TEST(OpenScan, AClosedScanGivesBackItsOwnPart) {
  const qv_mesh::TriMesh scan = patch();
  auto dir = qva_algo::scan_base::occlusal_direction(scan);
  ASSERT_TRUE(dir.has_value());
  auto based = qva_algo::scan_base::make_base(scan, *dir, 3.0);
  ASSERT_TRUE(based.has_value() && based->has_value());
  qv_case::CaseState state(qv_case::Case::make("P"));
  const qv_case::BlobRef ref = state.blobs.insert((*based)->mesh);
  AlignersState s;
  s.scan_bases[ref] = (*based)->record;

  auto open = open_scan(state, s, ref);
  ASSERT_TRUE(open.has_value());
  // The base is added behind the scan's own vertices and faces, so cutting it off gives them back
  // exactly, without a tolerance.
  EXPECT_EQ((*open)->vertices, scan.vertices);
  EXPECT_EQ((*open)->faces, scan.faces);
  EXPECT_EQ(open_points(s, ref, state.mesh(ref)->vertices).size(), scan.vertices.size());

  // Labels of the closed mesh are cut to the open part; shorter ones stay whole.
  const std::vector<uint16_t> long_labels(state.mesh(ref)->vertices.size(), 11), short_labels(10, 11);
  EXPECT_EQ(open_labels(long_labels, **open).size(), scan.vertices.size());
  EXPECT_EQ(open_labels(short_labels, **open).size(), 10u);

  // A record that does not fit the mesh.
  s.scan_bases[ref].vertices = uint32_t(state.mesh(ref)->vertices.size() + 1);
  // The record now claims one vertex more than the mesh has. `open_scan` fails on that, while
  // `open_points` gives back all the points.
  auto bad = open_scan(state, s, ref);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, qv_command::CommandError::Kind::Failed);
  EXPECT_EQ(bad.error().text, "the scan " + ref.to_hex() + " does not hold the scan it was closed from");
  EXPECT_EQ(open_points(s, ref, state.mesh(ref)->vertices).size(), state.mesh(ref)->vertices.size());
}

TEST(OpenScan, AFlippedRecordTurnsTheFacesBack) {
  // 100 scan points and 150 scan faces, then 20 base points and 10 faces.
  qv_mesh::TriMesh m;
  for (uint32_t i = 0; i < 120; ++i) m.vertices.push_back({float(i), float(i % 7), 0.0f});
  // The remainder keeps the highest index at 97 + 2 = 99, so no scan face touches a base point.
  // The base faces use 100 to 111.
  for (uint32_t k = 0; k < 150; ++k) m.faces.push_back({k % 98, k % 98 + 1, k % 98 + 2});
  for (uint32_t k = 0; k < 10; ++k) m.faces.push_back({100 + k, 101 + k, 102 + k});
  m.vertex_labels = std::vector<uint16_t>(120, 0);
  AlignersState s;
  const auto ref = qv_case::BlobRef{};
  s.scan_bases[ref] = {100, 150, true, qva_model::ClosedBy::Hand};
  // The empty reference will do, as the mesh is passed in and the reference only finds the record.
  auto open = open_part(s, ref, std::make_shared<const qv_mesh::TriMesh>(m));
  ASSERT_TRUE(open.has_value()) << open.error().message();
  ASSERT_EQ((*open)->vertices.size(), 100u);
  ASSERT_EQ((*open)->faces.size(), 150u);
  ASSERT_EQ((*open)->vertex_labels->size(), 100u);
  for (size_t i = 0; i < 150; ++i) {
    const auto& f = (*open)->faces[i];
    // As sets the corners must match, while their order must not: the face is the same but turned
    // over.
    EXPECT_EQ(std::set<uint32_t>(f.begin(), f.end()), std::set<uint32_t>(m.faces[i].begin(), m.faces[i].end()));
    EXPECT_NE(f, m.faces[i]) << "wound the other way";
  }
}

}  // namespace
