/*
 * Checks the overlay helpers that turn an aligner state into posed scan meshes, seed markers,
 * contact colours and the texts about unbuilt or outdated arches. Tests on real geometry read
 * shared cases from the fixture, and those that need a changed case edit a copy, so the shared one
 * keeps its content. The other tests build tiny states by hand, which lets the expected numbers be
 * worked out on paper. The legend and the contact colours are checked against each other as well
 * as against fixed values, so both must follow the same scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "fixture.hpp"
#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qva_algo/teeth.hpp"
#include "../fdi.hpp"

namespace qv_workspace {
namespace {

using namespace overlay;
using qv_case::Fdi;

using qv_workspace_test::fdi;

TEST(PosedMesh, EveryLabelledVertexMovesExactlyByItsToothMove) {
  const auto& c = *test::small_staged();
  ASSERT_TRUE(c.module_data<AlignersState>("aligners"));
  const AlignersState& s = test::aligners_of(c);
  // With at least three stages, size / 2 picks one that is neither first nor last: index 1 of 3,
  // index 2 of 4.
  ASSERT_GT(s.stages.size(), 2u);
  const qv_case::Scan* scan = c.case_.scan(ScanRole::Lower);
  const auto mesh = c.mesh(scan->mesh);
  const auto labels = scan_label_list(c, ScanRole::Lower, *mesh);
  ASSERT_TRUE(labels);
  const Stage& st = s.stages[s.stages.size() / 2];
  auto posed = posed_mesh(*mesh, *labels, s.tooth_frames, st);
  ASSERT_TRUE(posed);
  size_t moved = 0, kept = 0;
  for (size_t i = 0; i < mesh->vertices.size(); ++i) {
    const auto& v = mesh->vertices[i];
    std::array<float, 3> want = v;
    auto pose = st.poses.find(fdi(uint8_t((*labels)[i] ? (*labels)[i] : 11)));
    // A vertex moves only if it has a label, the stage has a pose for that tooth and the tooth has
    // a frame. If one of these is absent it must stay exactly where it was.
    if ((*labels)[i] && pose != st.poses.end() && s.tooth_frames.contains(pose->first)) {
      const auto p = tooth_move(s.tooth_frames.at(pose->first), pose->second).apply_point({v[0], v[1], v[2]});
      // The result is narrowed to float only after the move. The comparison below is exact, so
      // posed_mesh has to round at the same point.
      want = {float(p[0]), float(p[1]), float(p[2])};
      ++moved;
    } else {
      ++kept;
    }
    ASSERT_EQ(posed->vertices[i], want) << i;
  }
  EXPECT_GT(moved, 0u);
  EXPECT_GT(kept, 0u);  // the gum stays
  EXPECT_EQ(posed->faces, mesh->faces);
  EXPECT_EQ(posed->vertex_labels, mesh->vertex_labels);

  // The tooth move itself: rest · pose · rest⁻¹ takes the tooth's frame
  // origin where the pose, read in the rest frame, puts it.
  const auto& [tooth, frame] = *s.tooth_frames.begin();
  const Pose rest = qva_algo::teeth::rest_pose(frame);
  // The last four numbers are a quaternion in x, y, z, w order. It stores the half angle, so sin
  // 0.1 and cos 0.1 make a turn of 0.2 radians about z.
  const Pose p = Pose::make({0.5, -0.2, 0.1}, {0, 0, std::sin(0.1), std::cos(0.1)});
  const Pose m = tooth_move(frame, p);
  const auto x = rest.inverse().apply_point({1, 2, 3});
  const auto want = rest.apply_point(p.apply_point({1, 2, 3}));
  const auto got = m.apply_point(x);
  (void)tooth;
  (void)want;
  // Read right to left: into the rest frame, then the pose, then back out. Swapping the two rest
  // factors would turn the tooth about the wrong origin.
  const auto direct = rest.compose(p).compose(rest.inverse()).apply_point(x);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[size_t(k)], direct[size_t(k)], 1e-12);
}

TEST(PosedMesh, AnswersNoneWhenNothingCanMove) {
  qv_mesh::TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const std::vector<uint16_t> labels{11, 11, 0};
  // Tooth 11 is the only one with a frame, so the pose of 21 set below has nothing to act on.
  std::map<Fdi, ToothFrame> frames{{fdi(11), ToothFrame{}}};
  Stage st;
  st.poses[fdi(21)] = Pose::make({1, 0, 0}, {0, 0, 0, 1});  // no frame for 21
  EXPECT_FALSE(posed_mesh(m, labels, frames, st));
  // From here tooth 11 has both pose and frame, so the next two refusals can only come from the
  // labels.
  st.poses[fdi(11)] = Pose::make({1, 0, 0}, {0, 0, 0, 1});
  EXPECT_FALSE(posed_mesh(m, std::vector<uint16_t>{11, 11}, frames, st));  // label count differs
  EXPECT_FALSE(posed_mesh(m, std::vector<uint16_t>{0, 0, 0}, frames, st));  // moves no vertex
  auto moved = posed_mesh(m, labels, frames, st);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->normals);  // none computed for a mesh without
  // With normals on the source the posed mesh must carry normals too, one for each of the three
  // vertices.
  m.normals = m.compute_vertex_normals();
  moved = posed_mesh(m, labels, frames, st);
  ASSERT_TRUE(moved && moved->normals);
  EXPECT_EQ(moved->normals->size(), 3u);
}

TEST(FinalStage, CopiesTheSetupPosesUnderTheLargestIndex) {
  AlignersState s;
  EXPECT_FALSE(final_stage(s));
  s.setup.poses[fdi(11)] = Pose::identity();
  // Gives the setup one ipr entry, so the empty list expected below shows that the final stage
  // leaves it out.
  s.setup.ipr.push_back({});
  auto f = final_stage(s);
  ASSERT_TRUE(f);
  // This is 2^32 - 1, the top of the unsigned 32-bit range, so no other index of that width sorts
  // after it.
  EXPECT_EQ(f->index, 4294967295u);
  EXPECT_EQ(f->poses, s.setup.poses);
  EXPECT_TRUE(f->ipr.empty());
  Stage a, b;
  a.index = b.index = 3;
  // Only the second stage gets a pose, so an empty pose map in the answer proves that the first
  // was returned.
  b.poses[fdi(11)] = Pose::identity();
  s.stages = {a, b};
  EXPECT_TRUE(stage(s, 3)->poses.empty());  // the first of two with that index
}

TEST(SeedMarkers, OneOctahedronPerSeedAtTheMarkerSize) {
  // No seeds means no mesh at all, not an empty one, so callers have to test the result before
  // using it.
  EXPECT_FALSE(seed_markers({}, 0.8f));
  std::vector<qva_model::Seed> seeds{{fdi(11), {1, 2, 3}}, {fdi(21), {-4, 0, 2}}, {fdi(36), {0, 0, 0}}};
  auto m = seed_markers(seeds, 0.8f);
  ASSERT_TRUE(m);
  // Three seeds with 6 corners and 8 faces each give 18 vertices and 24 faces.
  EXPECT_EQ(m->vertices.size(), 18u);
  EXPECT_EQ(m->faces.size(), 24u);
  ASSERT_TRUE(m->vertex_labels);
  EXPECT_EQ(m->vertex_labels->size(), 18u);
  // Vertices come in blocks of six in seed order, so index 6 opens the block of the second seed
  // and carries its tooth, 21.
  EXPECT_EQ((*m->vertex_labels)[6], 21);
  // Corner 0 lies at +x, 1 + 0.8 = 1.8, and corner 1 at -x. Vertex 7 is corner 1 of the second
  // seed, hence -4 - 0.8 = -4.8.
  EXPECT_EQ(m->vertices[0], (qv_mesh::Vec3f{1.8f, 2, 3}));
  EXPECT_EQ(m->vertices[7], (qv_mesh::Vec3f{-4.8f, 0, 2}));
  // Face 8 is the first face of the second marker: its corners 0, 2 and 4, shifted by the 6
  // vertices before it.
  EXPECT_EQ(m->faces[8], (qv_mesh::Face{6, 8, 10}));
  // Faces wind outwards: every normal points away from its marker's centre.
  for (size_t f = 0; f < m->faces.size(); ++f) {
    const auto& s = seeds[f / 8].position;
    const auto t = m->triangle(f);
    const auto n = m->face_normal_raw(f);
    double d = 0;
    // Sums the dot product of the normal with the vector from the seed to the face's centroid.
    // Only its sign matters, so the normal need not have unit length.
    for (int k = 0; k < 3; ++k) d += n[size_t(k)] * ((t[0][size_t(k)] + t[1][size_t(k)] + t[2][size_t(k)]) / 3 - s[size_t(k)]);
    EXPECT_GT(d, 0) << f;
  }
}

TEST(ContactColour, BandsOfTheScaleInLinearLight) {
  // The sRGB decoding curve. The table below holds encoded values while contact_color answers in
  // linear light; an encoded 0.45, for example, becomes about 0.171.
  auto lin = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
  // One distance for each of the eight bands, plus edge cases. A lower edge belongs to the band
  // above it: -0.10 is already in the second band and 0.50 in the last. NaN, a vertex with no
  // distance, gets the colour of the last band.
  const struct {
    double d;
    float r, g, b;
  } cases[] = {{-0.2, 0.80f, 0.00f, 0.60f}, {-0.10, 0.90f, 0.05f, 0.05f}, {-0.01, 1.00f, 0.45f, 0.00f},
               {0.0, 1.00f, 0.85f, 0.00f},  {0.07, 0.15f, 0.75f, 0.20f},  {0.2, 0.25f, 0.70f, 0.95f},
               {0.49, 0.15f, 0.30f, 0.85f}, {0.50, 0.93f, 0.91f, 0.84f},  {std::nan(""), 0.93f, 0.91f, 0.84f}};
  for (const auto& c : cases) {
    const Color got = contact_color(c.d);
    EXPECT_FLOAT_EQ(got.r, lin(c.r)) << c.d;
    EXPECT_FLOAT_EQ(got.g, lin(c.g)) << c.d;
    EXPECT_FLOAT_EQ(got.b, lin(c.b)) << c.d;
    EXPECT_EQ(got.a, 1.0f);
  }
}

TEST(ContactLegend, EightRowsWithTheScaleColours) {
  const auto rows = contact_legend();
  ASSERT_EQ(rows.size(), 8u);
  const std::pair<std::string_view, std::string> want[] = {
      {"ws-contacts-penetration", "< -0.10 mm"},         {"ws-contacts-penetration", "-0.10 \u2026 -0.05 mm"},
      {"ws-contacts-penetration", "-0.05 \u2026 0.00 mm"}, {"ws-contacts-contact", "0.00 \u2026 0.05 mm"},
      {"ws-contacts-contact", "0.05 \u2026 0.10 mm"},      {"ws-contacts-near", "0.10 \u2026 0.30 mm"},
      {"ws-contacts-near", "0.30 \u2026 0.50 mm"},         {"ws-contacts-none", "\u2265 0.50 mm"}};
  // One distance from inside each row's range, such as -0.075 for -0.10 to -0.05. It ties each
  // legend colour to what contact_color paints there.
  const double inside[] = {-0.6, -0.075, -0.025, 0.025, 0.075, 0.2, 0.4, 1.0};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(rows[i].key, want[i].first) << i;
    EXPECT_EQ(rows[i].range, want[i].second) << i;
    EXPECT_EQ(rows[i].color, contact_color(inside[i])) << i;
  }
}

TEST(ContactColours, ErrorsNameTheArchThatIsMissing) {
  CaseState bare{qv_case::Case::make("P")};
  EXPECT_EQ(contact_colors(bare).error(), "no Aligners data");

  const auto& staged = *test::small_staged();
  CaseState upper_only = staged;
  std::erase_if(upper_only.case_.scans, [](const qv_case::Scan& s) { return s.role == ScanRole::Lower; });
  EXPECT_EQ(contact_colors(upper_only).error(), "no lower scan");

  CaseState unsegmented = staged;
  AlignersState s = test::aligners_of(staged);
  // The lower scan itself stays and only its label entry goes, so the error must be about
  // segmentation and not about a missing scan.
  s.labels.erase(ScanRole::Lower);
  unsegmented.set_module("aligners", qv_case::ModuleState::make<AlignersState>(s));
  EXPECT_EQ(contact_colors(unsegmented).error(), "the lower scan is not segmented");
}

TEST(ContactColours, ScanLikePairInOcclusion) {
  const CaseState& c = *test::pair_case();
  const auto& s = test::aligners_of(c);
  const auto lower_mesh = c.mesh(c.case_.scan(ScanRole::Lower)->mesh);
  const auto upper_mesh = c.mesh(c.case_.scan(ScanRole::Upper)->mesh);
  auto cc = contact_colors(c);
  ASSERT_TRUE(cc) << cc.error();
  ASSERT_EQ(cc->lower_colors->size(), lower_mesh->vertices.size());
  ASSERT_EQ(cc->upper_colors->size(), upper_mesh->vertices.size());
  // Gum keeps the gum colour; crowns take scale colours, and molars in
  // occlusion give contact bands on both arches.
  const Color gum = palette().unlabelled;
  // The legend is used backwards here, to find the band a vertex belongs to from its colour.
  const auto legend = contact_legend();
  std::map<size_t, size_t> bands;
  const auto& labels = *c.mesh(s.labels.at(ScanRole::Lower))->vertex_labels;
  for (size_t i = 0; i < labels.size(); ++i) {
    const Color col = (*cc->lower_colors)[i];
    if (labels[i] == 0) {
      ASSERT_EQ(col, gum);
      continue;
    }
    // The size serves as "not found". A crown vertex whose colour is in no legend row keeps it and
    // fails the assertion below.
    size_t band = legend.size();
    for (size_t k = 0; k < legend.size(); ++k)
      if (legend[k].color == col) band = k;
    ASSERT_LT(band, legend.size()) << i;
    ++bands[band];
  }
  // Rows 2 to 4 together cover -0.05 to 0.10 mm, which this test counts as touching.
  const size_t touching = bands[2] + bands[3] + bands[4];
  std::printf("lower crown vertices by band: ");
  for (const auto& [b, n] : bands) std::printf("%s %zu; ", legend[b].range.c_str(), n);
  std::printf("teeth in contact %llu, penetration %.3f mm\n", (unsigned long long)cc->teeth_in_contact, cc->penetration_mm);
  EXPECT_GT(touching, 0u);
  EXPECT_GT(cc->teeth_in_contact, 4u);
  EXPECT_GT(bands[7], touching);  // most of a crown is clear of the other arch
}

TEST(OutOfDateAndUnbuilt, TextsPerArch) {
  (void)loader();
  // The expectations below compare finished sentences, so the language has to be fixed before any
  // text is made.
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En));
  CaseState c{qv_case::Case::make("P")};
  EXPECT_TRUE(outdated_arches(c).empty());
  EXPECT_FALSE(outdated_reasons(c));
  EXPECT_TRUE(unbuilt_lines(c).empty());

  qv_case::Scan up, low;
  up.role = ScanRole::Upper;
  low.role = ScanRole::Lower;
  c.case_.scans = {up, low};
  AlignersState s;
  s.labels[ScanRole::Lower] = qv_case::BlobRef{};
  // Puts the given state into a fresh copy of the two-scan case, so no check sees the module data
  // of an earlier one.
  auto with = [&](const AlignersState& st) {
    CaseState x = c;
    x.set_module("aligners", qv_case::ModuleState::make<AlignersState>(st));
    return x;
  };
  EXPECT_TRUE(unbuilt_lines(with(s)).empty());  // nothing built at all
  // The upper arch now has a crown and a gingiva while the lower has neither. Once one arch is
  // built, the other is reported.
  s.crowns[fdi(11)] = qv_case::BlobRef{};
  s.gingiva[ScanRole::Upper] = qv_case::BlobRef{};
  EXPECT_EQ(unbuilt_lines(with(s)),
            std::vector<std::string>{"Lower: no 3D teeth or gingiva. Run again to build both arches."});
  // Upper with crowns of 11 to 17 but no gingiva counts as unbuilt too.
  AlignersState t = s;
  // Moves the gingiva to the lower arch and adds a lower crown. The lower arch is then complete,
  // and the upper has tooth 11 without gingiva, which gives a different text key.
  t.gingiva.clear();
  t.gingiva[ScanRole::Lower] = qv_case::BlobRef{};
  t.crowns[fdi(31)] = qv_case::BlobRef{};
  const auto un = unbuilt_arches(with(t), t);
  ASSERT_EQ(un.size(), 1u);
  EXPECT_EQ(un[0].first, ScanRole::Upper);
  EXPECT_EQ(un[0].second, "ws-teeth-unbuilt-separate");

  // Only the lower arch changed since its teeth were built: its text alone.
  AlignersState o;
  o.crowns[fdi(31)] = qv_case::BlobRef{};
  o.labels[ScanRole::Lower] = qv_case::BlobRef{};
  // The recorded basis keeps its defaults, so the label entry and the missing tooth 36 each count
  // as a change and give one reason apiece.
  o.teeth_basis[ScanRole::Lower] = qva_model::TeethBasis{};
  o.missing.insert(fdi(36));
  EXPECT_EQ(outdated_arches(with(o)), std::vector<ScanRole>{ScanRole::Lower});
  EXPECT_EQ(outdated_reasons(with(o)), "Lower: tooth colours, missing teeth");
  EXPECT_EQ(outdated_arch_names(with(o)), "Lower");
}

}  // namespace
}  // namespace qv_workspace
