// The tooth brush and the border cleaning on a segmented test-kit arch.
#include <set>

#include "case.hpp"

namespace qva_manual_test {
namespace {

constexpr const char* kBrush = "aligners.preparation.segmentation.manual-brush";
constexpr const char* kClean = "aligners.preparation.segmentation.clean-borders";

// The index counts in the mesh that arch_labels returns, the same numbering as labels() and
// mark_vertex(), so one index can be moved between all three.
std::array<double, 3> at(const CaseState& c, uint32_t v) {
  const auto& p = qva_module::manual::common::arch_labels(c, data(c), Arch::Upper)->mesh->vertices[v];
  return {p[0], p[1], p[2]};
}
Value json(const std::array<double, 3>& p) { return Value::array({p[0], p[1], p[2]}); }

TEST(ManualBrush, PaintEraseAndFillChangeOnlyTheTarget) {
  const CaseState& c = base_case();
  // This one vertex serves as the centre of the dab, as the probe for the colour afterwards and
  // later as the start of the fill.
  const uint32_t v11 = mark_vertex(c, 11);
  // Paint 12 over the middle of 11: both teeth change, 11 (measured) is to rebuild.
  auto r = run(kBrush, c, {{"label", 12}, {"centre", json(at(c, v11))}, {"radius_mm", 1.5}});
  ASSERT_TRUE(r) << r.error().message();
  const Value& o = r->second;
  EXPECT_EQ(o["arch"], "upper");
  // More than five changed vertices show that the dab reached out to its radius and did not colour
  // only the vertex at its centre.
  EXPECT_GT(o["changed_vertices"].get<size_t>(), 5u);
  // The list holds the tooth that lost vertices as well as the one that gained them, in ascending
  // order.
  EXPECT_EQ(o["changed_teeth"], Value::array({11, 12}));
  EXPECT_EQ(o["to_rebuild"], Value::array({11, 12}));
  // A string here means that new colours were stored. The stroke further down that changes nothing
  // gives null instead.
  EXPECT_TRUE(o["labels_blob"].is_string());
  EXPECT_TRUE(data(r->first).dirty.contains(fdi(11)));
  const auto painted = labels(r->first);
  EXPECT_EQ(painted[v11], 12);
  // The input case kept its own colours.
  EXPECT_NE(data(r->first).labels, data(c).labels);
  EXPECT_EQ(labels(c)[v11], 11);

  // Erase restricted to 12 takes back exactly the painted spot, to the gum.
  auto e = run(kBrush, r->first, {{"label", 12}, {"mode", "erase"}, {"centre", json(at(c, v11))}, {"radius_mm", 1.5}});
  ASSERT_TRUE(e) << e.error().message();
  const auto erased = labels(e->first);
  EXPECT_EQ(erased[v11], 0);
  // Comparing the two label lists vertex by vertex checks two things: every vertex that changed
  // was 12 before, so an 11 or a gum vertex inside the same 1.5 mm is left alone, and the reported
  // count equals the real one.
  size_t changed = 0;
  for (size_t i = 0; i < erased.size(); ++i) {
    if (erased[i] != painted[i]) {
      EXPECT_EQ(painted[i], 12);
      ++changed;
    }
  }
  EXPECT_EQ(changed, e->second["changed_vertices"].get<size_t>());

  // Fill 11 from the erased spot grows the crown back over the hole.
  auto f = run(kBrush, e->first, {{"label", 11}, {"mode", "fill"}, {"vertex", v11}});
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(labels(f->first)[v11], 11);
  // Only one start vertex was given, so a target of more than 100 vertices shows that the fill
  // spread from it.
  EXPECT_GT(f->second["targeted_vertices"].get<size_t>(), 100u);
  // Fill with 0 on the crown itself changes nothing; painting what is there stores nothing.
  auto g = run(kBrush, c, {{"label", 0}, {"mode", "fill"}, {"vertex", v11}});
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->second["changed_vertices"], 0);
  // The target is an explicit vertex list here, which needs neither a centre nor a radius.
  auto same = run(kBrush, c, {{"label", 11}, {"vertices", {v11}}});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->second["labels_blob"].is_null());
  // The labels field holds blob references and not the colours themselves, so equality means that
  // the case still points at the same stored blob.
  EXPECT_EQ(data(same->first).labels, data(c).labels);
}

TEST(ManualBrush, OnlyOverPaintsTheGumOnly) {
  const CaseState& c = base_case();
  const auto before = labels(c);
  const uint32_t v11 = mark_vertex(c, 11);
  // 20 mm is the largest radius the command accepts, as 20.5 is refused below. A dab that wide
  // around the middle of 11 covers crowns too, so only the only_over filter can keep them
  // unchanged.
  auto r = run(kBrush, c, {{"label", 16}, {"only_over", 0}, {"centre", json(at(c, v11))}, {"radius_mm", 20}});
  ASSERT_TRUE(r);
  const auto after = labels(r->first);
  for (size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i]) {
      ASSERT_EQ(before[i], 0);
    }
}

TEST(ManualBrush, RefusalsLeaveTheCase) {
  CaseState c = base_case();
  AlignersState s = data(c);
  // The tooth is put on the missing list directly and not through the mark-missing command, so its
  // colours and its mark are still there. The refusal for 13 therefore rests on the list alone.
  s.missing.insert(fdi(13));
  c = with(c, s);
  // Valid indices run from 0 to n - 1, which makes n the first one out of range. This scan has no
  // base, so the number of labels is also the vertex count quoted in the message.
  const size_t n = labels(c).size();
  const auto p11 = at(c, mark_vertex(c, 11));
  // The stroke is 10 mm long. At steps of about one radius it would take 10 / 1e-6 = 10,000,000
  // dabs, far beyond the limit of 50000, although the radius itself lies in the accepted range.
  const Value fine_stroke = {{"label", 11}, {"centre", json(p11)}, {"radius_mm", 1e-6},
                             {"stroke", Value::array({json({p11[0] + 10.0, p11[1], p11[2]})})}};
  // Several rows also fix which check answers first. Tooth 21 with the lower arch is refused for
  // the mismatch even though this case has no lower scan at all. The radius row with 0 shows that
  // the lower bound itself is excluded.
  const struct {
    Value params;
    std::string text;
  } cases[] = {
      {Value(), "invalid: nothing to paint: give vertices, or a centre (and radius_mm)"},
      {{{"radius_mm", 0}}, "invalid: radius_mm must be between 0 and 20 mm"},
      {{{"radius_mm", 20.5}}, "invalid: radius_mm must be between 0 and 20 mm"},
      {fine_stroke, "invalid: the stroke would need more than 50000 dabs at this radius_mm"},
      {{{"label", 55}}, "invalid: 55 is a deciduous (milk) tooth: only permanent teeth (11 to 48) are supported"},
      {{{"label", 19}}, "invalid: 19 is not a valid tooth number"},
      {{{"label", 13}}, "invalid: tooth 13 is marked missing: mark it present first"},
      {{{"label", 21}, {"arch", "lower"}}, "invalid: tooth 21 is not in the lower arch"},
      {{{"arch", "lower"}}, "invalid: the case has no lower scan"},
      {{{"vertices", {n}}}, "invalid: a vertex index is out of range (the upper scan has " + std::to_string(n) + " vertices)"},
      {{{"vertex", 3}, {"vertices", {1}}}, "invalid: vertex is only used by the fill mode"},
      {{{"stroke", {{0, 0, 0}}}}, "invalid: a stroke needs a centre as its first point"},
      {{{"centre", {0, 0, nullptr}}}, "parameters"},
      {{{"mode", "fill"}}, "invalid: fill needs a vertex (or a centre) to start from"},
      {{{"mode", "fill"}, {"vertex", n}}, "invalid: vertex " + std::to_string(n) + " is out of range"},
      {{{"mode", "smear"}}, "parameters"},
      {{{"colour", 3}}, "parameters"},
      {Value::array({nullptr, 0, "paint", Value::array(), nullptr, nullptr, Value::array(), nullptr, nullptr, nullptr, 1}),
       "parameters"},
  };
  // The text is searched for inside the message and not compared whole, because rows with just
  // "parameters" only require that reading the parameters failed, whatever detail follows.
  for (const auto& k : cases) {
    const std::string got = refusal(kBrush, c, k.params);
    EXPECT_NE(got.find(k.text), std::string::npos) << k.params.dump() << " -> " << got;
  }
  // Erase with an empty target is no refusal; an arch without colours gets its all-gum colours.
  AlignersState bare = data(c);
  bare.labels.clear();
  // The target is as empty as in the first row above, which is refused. Only the erase mode makes
  // the difference.
  auto e = run(kBrush, with(c, bare), {{"mode", "erase"}});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->second["labels_blob"].is_string());
  EXPECT_EQ(labels(e->first), std::vector<uint16_t>(n, 0));
}

TEST(ManualClean, ASpeckOfToothGoesBackToTheGum) {
  const CaseState& c = base_case();
  // A speck of 21 on the far side of the arch, on the gum.
  auto lab = labels(c);
  const uint32_t m = mark_vertex(c, 17);
  // The result is copied out of the temporary, so that the mesh pointer stays valid for the
  // references taken in the loop below.
  const auto al = *qva_module::manual::common::arch_labels(c, data(c), Arch::Upper);
  uint32_t gum = 0;
  double best = 1e30;
  const auto& pm = al.mesh->vertices[m];
  for (uint32_t i = 0; i < lab.size(); ++i) {
    const auto& v = al.mesh->vertices[i];
    // Adding 8 to the z difference moves the search point 8 mm below the mark: with the mark at z
    // = 2 the term is zero at z = -6. The nearest gum vertex to that point is chosen.
    const double d = std::hypot(v[0] - pm[0], v[1] - pm[1], v[2] - pm[2] + 8.0);
    if (lab[i] == 0 && d < best) best = d, gum = i;
  }
  // A single vertex gets 21 while the crown of 21 is elsewhere on the arch, so it forms an island
  // of its own.
  auto painted = run(kBrush, c, {{"label", 21}, {"vertices", {gum}}});
  ASSERT_TRUE(painted);
  auto r = run(kClean, painted->first, Value());
  ASSERT_TRUE(r) << r.error().message();
  const Value& up = r->second["upper"];
  EXPECT_GE(up["islands"].get<size_t>(), 1u);
  EXPECT_EQ(labels(r->first)[gum], 0);
  const auto teeth = up["changed_teeth"];
  // Tooth 21 counts as changed because it lost the speck, even if its crown stays as it was.
  EXPECT_NE(std::find(teeth.begin(), teeth.end(), Value(21)), teeth.end());
  // The answer has one entry for each arch cleaned, and this case has only the upper scan.
  EXPECT_EQ(r->second.size(), 1u);
  // One tooth only: the others keep their colours.
  auto one = run(kClean, painted->first, {{"fdi", 21}, {"rings", 0}});
  ASSERT_TRUE(one);
  const auto a = labels(painted->first), b = labels(one->first);
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      ASSERT_TRUE(a[i] == 21 || b[i] == 21) << i;
    }

  EXPECT_EQ(refusal(kClean, c, {{"rings", 4}}), "invalid: rings must be between 0 and 3");
  EXPECT_NE(refusal(kClean, c, {{"fdi", 55}}).find("deciduous"), std::string::npos);
  // With both fields given, the mismatch between tooth and arch is reported. In the next check the
  // tooth alone selects the lower arch, and the refusal is then about the missing scan.
  EXPECT_EQ(refusal(kClean, c, {{"arch", "upper"}, {"fdi", 36}}), "invalid: tooth 36 is not in the upper arch");
  EXPECT_EQ(refusal(kClean, c, {{"fdi", 36}}), "invalid: the case has no lower scan");
  AlignersState bare = data(c);
  bare.labels.clear();
  // Without a tooth the message speaks of the whole case. With tooth 11 it names the upper arch,
  // since the tooth has already selected it.
  EXPECT_NE(refusal(kClean, with(c, bare), Value()).find("no arch has tooth colours"), std::string::npos);
  EXPECT_NE(refusal(kClean, with(c, bare), {{"fdi", 11}}).find("the upper arch has no tooth colours"), std::string::npos);
}

}  // namespace
}  // namespace qva_manual_test

namespace qva_manual_test {
namespace {

// The arch with three base vertices and one base face after the scan's own.
CaseState with_base() {
  CaseState c = base_case();
  AlignersState s = data(c);
  qv_mesh::TriMesh closed = *c.blobs.get(c.case_.scan(ScanRole::Upper)->mesh);
  // Both counts must be taken before anything is appended: they are the indices of the first base
  // vertex and the first base face, and they are stored as such in the scan base below.
  const auto open_v = uint32_t(closed.vertices.size()), open_f = uint32_t(closed.faces.size());
  for (int i = 0; i < 3; ++i) closed.vertices.push_back({float(i), 0.0f, -30.0f});
  closed.faces.push_back({open_v, open_v + 1, open_v + 2});
  auto lab = *closed.vertex_labels;
  // The label list needs one entry for each vertex, so it grows by three zeros, which makes the
  // base gum.
  lab.resize(closed.vertices.size(), 0);
  closed.vertex_labels = lab;
  closed.face_labels.reset();
  const qv_case::BlobRef ref = c.blobs.insert(closed);
  // One reference is used three times: as the scan's mesh, as the holder of its colours and as the
  // key of the base record. Index 0 is the upper scan because base_case() holds no other here.
  c.case_.scans[0].mesh = ref;
  s.labels[ScanRole::Upper] = ref;
  s.scan_bases[ref] = qva_model::ScanBase{open_v, open_f};
  return with(c, s);
}

TEST(ManualBrush, BaseVerticesAreIgnoredAndStayGum) {
  const CaseState c = with_base();
  // If the open part had 10 vertices, stored would be 13: indices 10 to 12 lie on the base and 13
  // is the first one out of range.
  const size_t stored = c.blobs.get(c.case_.scan(ScanRole::Upper)->mesh)->vertices.size(), open = stored - 3;
  constexpr const char* kBrush = "aligners.preparation.segmentation.manual-brush";
  EXPECT_EQ(labels(c).size(), open);
  // A base vertex in the list is ignored without an error of its own. Here nothing else is left,
  // so the refusal is the one for an empty target.
  EXPECT_EQ(refusal(kBrush, c, {{"label", 11}, {"vertices", {open}}}),
            "invalid: nothing to paint: give vertices, or a centre (and radius_mm)");
  EXPECT_EQ(refusal(kBrush, c, {{"label", 11}, {"vertices", {stored}}}),
            "invalid: a vertex index is out of range (the upper scan has " + std::to_string(stored) + " vertices)");
  // A fill has only this one start vertex, so a start on the base is refused by name and not
  // ignored.
  EXPECT_EQ(refusal(kBrush, c, {{"label", 11}, {"mode", "fill"}, {"vertex", open + 1}}),
            "invalid: vertex " + std::to_string(open + 1) + " is on the base of the scan, which stays gingiva");
  // Of the three indices only 0 is on the open part, so one vertex is targeted.
  auto r = run(kBrush, c, {{"label", 11}, {"vertices", {0, open, open + 2}}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second["targeted_vertices"], 1);
  // The blob is read directly because labels() gives the open part only and would not show the
  // base entries.
  const auto& stored_labels = *r->first.blobs.get(data(r->first).labels.at(ScanRole::Upper))->vertex_labels;
  ASSERT_EQ(stored_labels.size(), stored);
  EXPECT_EQ(stored_labels[0], 11);
  for (size_t i = open; i < stored; ++i) EXPECT_EQ(stored_labels[i], 0);
  // The region's indices are the open part's.
  auto reg = run("aligners.manual.tooth-region", c, {{"fdi", 11}, {"detail", true}});
  ASSERT_TRUE(reg);
  for (const auto& v : reg->second["vertex_indices"]) EXPECT_LT(v.get<size_t>(), open);
}

}  // namespace
}  // namespace qva_manual_test
