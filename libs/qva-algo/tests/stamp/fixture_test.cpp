/*
 * Stamps text labels onto a generated dental arch, a shell made from it and a sphere, then
 * measures the result. Each case builds an Input from tooth sites and a mesh; locate finds the
 * place and the flat text triangles, and run changes the mesh. The main check compares the volume
 * gained or lost with the text area times the depth, which is meaningful only because the meshes
 * are closed. A run can end in a stamped mesh, a plain text saying why no place was usable, or an
 * error, and the tests keep these three apart.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "qv_mesh/io.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/stamp/stamp.hpp"
#include "qva_testkit/arch.hpp"
#include "stamp_support.hpp"

namespace qva_algo::stamp {
namespace {

// Built on first use and kept until the program ends, so tests can hold pointers to its mesh. It
// is closed because the volume and edge checks need a solid.
const qva_testkit::ArchFixture& model_arch() {
  static const qva_testkit::ArchFixture f = [] {
    qva_testkit::ArchParams p;
    p.closed = true;
    return *qva_testkit::make_arch(p);
  }();
  return f;
}

// Groups the mesh by vertex label into one site per tooth; the mesh must carry labels. Label 0
// belongs to no tooth and is skipped. The map is ordered, so sites come out by rising tooth
// number.
std::vector<ToothSite> sites_of(const qv_mesh::TriMesh& m) {
  std::map<uint16_t, ToothSite> by;
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    const uint16_t l = (*m.vertex_labels)[i];
    if (l == 0) continue;
    auto& s = by[l];
    s.tooth = *Fdi::try_from(uint8_t(l));
    s.points.push_back({m.vertices[i][0], m.vertices[i][1], m.vertices[i][2]});
  }
  // Crown points as a dense scan gives them: the vertices and the centroids
  // of the faces whose corners all belong to the tooth.
  for (const auto& fc : m.faces) {
    const uint16_t l = (*m.vertex_labels)[fc[0]];
    // A face that straddles two labels is dropped, so no centroid falls on the border between a
    // tooth and its surroundings.
    if (l == 0 || (*m.vertex_labels)[fc[1]] != l || (*m.vertex_labels)[fc[2]] != l) continue;
    Vec3 c{0, 0, 0};
    for (uint32_t i : fc)
      for (int k = 0; k < 3; ++k) c[k] += m.vertices[i][k] / 3.0;
    by[l].points.push_back(c);
  }
  std::vector<ToothSite> out;
  for (auto& [l, s] : by) out.push_back(std::move(s));
  return out;
}

// Adds up the signed volumes of the tetrahedra between the origin and each face, a · (b × c) / 6.
// The corners (1,0,0), (0,1,0), (0,0,1) give 1/6. Faces wound outward make the sum positive, and a
// reversed inner wall is subtracted. On an open mesh the result would depend on where the origin
// lies.
double volume(const qv_mesh::TriMesh& m) {
  double v = 0;
  for (const auto& f : m.faces) {
    const auto &a = m.vertices[f[0]], &b = m.vertices[f[1]], &c = m.vertices[f[2]];
    // The casts matter: vertices are floats, and the tests subtract two large volumes to find a
    // small one.
    v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
          double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
  }
  return v;
}

// Signed area in the text plane, positive for counter-clockwise triangles: (0,0), (2,0), (0,1)
// gives 1. Times the depth it is the volume a label should add or remove.
double text_area(const Located& l) {
  double a = 0;
  for (const auto& t : l.triangles) {
    const auto &p = l.points[t[0]], &q = l.points[t[1]], &r = l.points[t[2]];
    a += 0.5 * ((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]));
  }
  return a;
}

Params label_params() {
  Params p;
  // The date is printed as day, month and two-digit year, and the number is padded to two digits,
  // as the expected lines in the first test show.
  p.date = "2026-10-13";
  p.number = 5;
  // Small enough for two lines on the test arch's molars.
  p.height = 0.45;
  return p;
}

const std::vector<ToothSite>& model_sites() {
  static const auto s = sites_of(model_arch().mesh);
  return s;
}

// Unwraps a run that must have stamped something. The reference points into out, so callers keep
// the result in a variable first; a temporary would leave it dangling. A failure aborts the whole
// test program, since there is no Stamped to return.
const Stamped& stamped_of(const std::expected<Outcome, StampError>& out) {
  EXPECT_TRUE(out);
  if (!out) std::abort();
  if (auto* msg = std::get_if<std::string>(&*out)) {
    ADD_FAILURE() << *msg;
    std::abort();
  }
  return *std::get<std::unique_ptr<Stamped>>(*out);
}

// Checks closedness twice, with the mesh's own validation and with the external admesh tool, which
// must have nothing to repair. The ASSERT leaves only this helper, so the calling test goes on.
void expect_closed(const qv_mesh::TriMesh& m, double parts) {
  const auto rep = m.validate();
  // An empty mesh has no boundary edges either and would pass the next two checks.
  EXPECT_GT(rep.faces, 0u);
  EXPECT_EQ(rep.boundary_edges, 0u);
  EXPECT_EQ(rep.non_manifold_edges, 0u);
  const std::string report = test::admesh_report(m);
  ASSERT_FALSE(report.empty()) << "admesh must be installed (scripts/setup.sh)";
  for (const char* label : {"Degenerate facets", "Edges fixed", "Facets removed", "Facets added", "Facets reversed",
                            "Backwards edges"})
    EXPECT_EQ(test::admesh_value(report, label), 0) << label << "\n" << report;
  EXPECT_EQ(test::admesh_value(report, "Number of parts"), parts) << report << "components " << rep.components;
}

// On the lingual face of the first molar, embossed by moving the surface.
TEST(StampFixture, ModelEmbossedOnTheMolar) {
  const auto& f = model_arch();
  Input in{model_sites(), &f.mesh, std::nullopt, Arch::Upper};
  const Params p = label_params();
  auto loc = locate(in, p);
  ASSERT_TRUE(loc) << loc.error().message();
  EXPECT_EQ(loc->placed.tooth, Fdi::try_from(16).value());
  EXPECT_EQ(loc->placed.face, Face::Lingual);
  EXPECT_EQ(loc->placed.lines, (std::vector<std::string>{"SUP 05", "131026"}));
  EXPECT_EQ(loc->placed.text, "SUP 05 / 131026");
  // The centre lies on the crown of 16, its normal facing the arch centre.
  double best = 1e9;
  for (const auto& s : model_sites())
    if (s.tooth.get() == 16)
      for (const auto& q : s.points)
        best = std::min(best, std::hypot(q[0] - loc->placed.center[0], q[1] - loc->placed.center[1], q[2] - loc->placed.center[2]));
  // The distance is to the nearest sampled point, not to the surface, so it need not be zero even
  // for a centre lying exactly on the crown.
  EXPECT_LT(best, 0.3);
  const Vec3 a = arch_center(model_sites());
  // The height is dropped so that only the horizontal direction counts. A positive product means
  // that the face looks inward, as a lingual one must.
  const Vec3 to_centre{a[0] - loc->placed.center[0], a[1] - loc->placed.center[1], 0};
  EXPECT_GT(loc->placed.normal[0] * to_centre[0] + loc->placed.normal[1] * to_centre[1], 0.0);

  // The same job runs under several thread counts, and the meshes must be equal to the last bit,
  // not just close.
  const auto outs = qv_jobs::under_thread_counts([&] { return run(in, p); });
  const Stamped& st = stamped_of(outs[0]);
  for (size_t k = 1; k < outs.size(); ++k) {
    const Stamped& other = stamped_of(outs[k]);
    EXPECT_EQ(other.mesh, st.mesh) << "threads run " << k;
    EXPECT_EQ(other.placed, st.placed);
  }
  // run has to choose the same place as locate, otherwise the text area of loc below would not
  // describe this label.
  EXPECT_EQ(st.placed, loc->placed);
  EXPECT_EQ(st.resolution_mm, 0.02);
  EXPECT_EQ(st.triangles_added, st.mesh.faces.size() - f.mesh.faces.size());
  EXPECT_GT(st.triangles_added, 1000u);
  ASSERT_TRUE(st.mesh.vertex_labels);
  // The new vertices need labels too, one for each vertex.
  EXPECT_EQ(st.mesh.vertex_labels->size(), st.mesh.vertices.size());
  expect_closed(st.mesh, 1);
  // The area is measured flat while the crown is curved, so the ratio is only expected within 20
  // percent of 1.
  const double grown = volume(st.mesh) - volume(f.mesh), want = text_area(*loc) * p.depth;
  EXPECT_NEAR(grown / want, 1.0, 0.2) << grown << " vs " << want;
  test::write_png_if_asked("stamp-model.png", st.mesh, *loc);
}

// The shell: the model's surface as the inner wall, an offset copy 0.8 mm
// out as the outer wall.
qv_mesh::TriMesh shell_of(const qv_mesh::TriMesh& m, float wall) {
  qv_mesh::TriMesh s;
  const auto n = m.compute_vertex_normals();
  const auto nv = static_cast<uint32_t>(m.vertices.size());
  s.vertices = m.vertices;
  // Vertex i of the inner wall has its outer partner at i + nv; the faces and labels below rely on
  // this order.
  for (size_t i = 0; i < nv; ++i)
    s.vertices.push_back({m.vertices[i][0] + wall * n[i][0], m.vertices[i][1] + wall * n[i][1], m.vertices[i][2] + wall * n[i][2]});
  // Swapping two corners turns the inner wall to face the cavity, away from the material. Without
  // it volume() would add the two walls instead of giving the space between them.
  for (const auto& f : m.faces) s.faces.push_back({f[0], f[2], f[1]});
  for (const auto& f : m.faces) s.faces.push_back({f[0] + nv, f[1] + nv, f[2] + nv});
  std::vector<uint16_t> labels = *m.vertex_labels;
  labels.insert(labels.end(), m.vertex_labels->begin(), m.vertex_labels->end());
  s.vertex_labels = labels;
  return s;
}

TEST(StampFixture, ShellEngravedOnTheMolar) {
  const auto& f = model_arch();
  const auto shell = shell_of(f.mesh, 0.8f);
  Input in{model_sites(), &shell, std::nullopt, Arch::Upper};
  Params p = label_params();
  p.kind = Kind::Shell;
  const auto out = run(in, p);
  const Stamped& st = stamped_of(out);
  EXPECT_EQ(st.placed.tooth, Fdi::try_from(16).value());
  EXPECT_TRUE(st.placed.engraved);
  // The two walls share no vertices and count as two parts. An engraving that broke through would
  // join them.
  expect_closed(st.mesh, 2);
  auto loc = locate(in, p);
  ASSERT_TRUE(loc);
  // Engraving removes material, so the order of the subtraction is the reverse of the embossed
  // case.
  const double lost = volume(shell) - volume(st.mesh), want = text_area(*loc) * p.depth;
  EXPECT_NEAR(lost / want, 1.0, 0.2) << lost << " vs " << want;
  test::write_png_if_asked("stamp-shell.png", st.mesh, *loc);
  // Too thin a wall for the engraving: every face says so.
  const auto thin = shell_of(f.mesh, 0.1f);
  Input tin{model_sites(), &thin, std::set<uint8_t>{16}, Arch::Upper};
  auto none = run(tin, p);
  ASSERT_TRUE(none);
  ASSERT_TRUE(std::holds_alternative<std::string>(*none));
  EXPECT_EQ(std::get<std::string>(*none),
            "16: lingual/palatal face: the wall is too thin to engrave 0.08 mm and leave 0.35 mm, buccal face: the "
            "wall is too thin to engrave 0.08 mm and leave 0.35 mm");
}

TEST(StampFixture, CandidatesAndFailureTexts) {
  const auto& f = model_arch();
  Params p = label_params();
  {  // 16 not allowed: the next choice, 26, carries the label.
    // The set itself would list 17 first, so the choice of 26 comes from the stamper's own order
    // of preference.
    Input in{model_sites(), &f.mesh, std::set<uint8_t>{26, 17}, Arch::Upper};
    const auto out = run(in, p);
    EXPECT_EQ(stamped_of(out).placed.tooth, Fdi::try_from(26).value());
  }
  {  // A check that rejects everything: one text per candidate, in order.
    Input in{model_sites(), &f.mesh, std::set<uint8_t>{16, 26}, Arch::Upper};
    // The check sees each stamped mesh, and a returned text rejects it and moves on to the next
    // candidate. With none left, the reasons are joined, which makes the outcome a text and not an
    // error.
    auto out = run_checked(in, p, [](const qv_mesh::TriMesh&) { return std::optional<std::string>("rejected"); });
    ASSERT_TRUE(out);
    EXPECT_EQ(std::get<std::string>(*out), "16: rejected; 26: rejected");
  }
  {  // Default height on these molars: nothing fits.
    Input in{model_sites(), &f.mesh, std::set<uint8_t>{16}, Arch::Upper};
    Params big = p;
    big.height = 0.7;
    auto out = run(in, big);
    ASSERT_TRUE(out);
    EXPECT_EQ(std::get<std::string>(*out),
              "16: lingual/palatal face: the text does not fit, buccal face: the text does not fit");
  }
  {  // No site of 20 points.
    Input in{{}, &f.mesh, std::nullopt, Arch::Upper};
    auto out = run(in, p);
    ASSERT_TRUE(out);
    EXPECT_EQ(std::get<std::string>(*out), "no suitable tooth in the stage");
  }
  {  // Manual placement: a parallel up direction, then a site off the mesh.
    Input in{{}, &f.mesh, std::nullopt, Arch::Upper};
    Params m = p;
    // The directions differ in length but not in line, so they cannot span a text plane. Manual
    // placement needs no sites, hence the empty list.
    m.placement = ManualPlacement{{0, 0, 0}, {0, 0, 1}, {0, 0, 3}};
    EXPECT_EQ(std::get<std::string>(*run(in, m)), "the normal and the up direction must be non-zero and not parallel");
    m.placement = ManualPlacement{{500, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    EXPECT_EQ(std::get<std::string>(*run(in, m)), "the surface under the text is not continuous");
    // The same bad placement comes back as a Placement error from locate, while run reports it as
    // text.
    auto l = locate(in, m);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().kind, StampErrorKind::Placement);
  }
  {  // The local method over empty space.
    auto surface = place::Surface::make(f.mesh);
    Input in{model_sites(), &f.mesh, std::nullopt, Arch::Upper};
    auto loc = locate(in, p);
    ASSERT_TRUE(surface && loc);
    // Only the origin of a good location is moved, so the missing surface is the one thing that
    // can make the stamp fail.
    Located far = *loc;
    far.origin = {far.origin[0] + 500, far.origin[1], far.origin[2]};
    auto r = local::stamp(*surface, far, p, 0.02);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no surface under the text");
  }
  {  // The field method refuses a field beyond its voxel budget, fatally.
    Input in{model_sites(), &f.mesh, std::nullopt, Arch::Upper};
    Params fine = p;
    fine.method = Method::Sdf;
    fine.resolution_mm = 0.01;
    auto out = run(in, fine);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, StampErrorKind::Geometry);
    EXPECT_NE(out.error().message().find("more than the budget"), std::string::npos) << out.error().message();
  }
  {  // Bad input: a face beyond the vertices, a non-finite vertex.
    // The face refers to vertex 7 of a mesh with three vertices.
    qv_mesh::TriMesh bad({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 7}});
    Input in{{}, &bad, std::nullopt, Arch::Upper};
    auto out = run(in, p);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, StampErrorKind::Invalid);
    EXPECT_EQ(out.error().message().rfind("mesh: ", 0), 0u);
    // With the index repaired, the NaN coordinate is the only reason left to refuse the mesh.
    bad.faces = {{0, 1, 2}};
    bad.vertices[1][0] = std::nanf("");
    EXPECT_FALSE(run(in, p));
  }
}

// The distance-field method on a small closed solid: a sphere of radius 4,
// with a manual placement.
TEST(StampFixture, FieldMethodOnASphere) {
  const auto sphere = test::uv_sphere(4.0, 32, 64);
  Input in{{}, &sphere, std::nullopt, Arch::Lower};
  Params p;
  p.date = "2026-10-13";
  p.text = "{arch}{number}";
  p.height = 1.5;
  p.depth = 0.3;
  p.method = Method::Sdf;
  p.resolution_mm = 0.1;
  // The point (0, 0, 4) is the top of the sphere, where the outward normal is +z.
  p.placement = ManualPlacement{{0, 0, 4}, {0, 0, 1}, {0, 1, 0}};
  const auto outs = qv_jobs::under_thread_counts([&] { return run(in, p); });
  const Stamped& st = stamped_of(outs[0]);
  for (size_t k = 1; k < outs.size(); ++k) EXPECT_EQ(stamped_of(outs[k]).mesh, st.mesh);
  EXPECT_EQ(st.triangles_added, 0u);
  EXPECT_FALSE(st.placed.tooth);
  expect_closed(st.mesh, 1);
  // The unlabelled sphere goes through the same 0.1 mm grid, and its mesh is the baseline.
  // Comparing with the original triangles would mix the resampling error into the volume of the
  // text.
  auto plain = qv_geom::sdf::SdfGrid::from_mesh(sphere, 0.1f, 0.4f);
  ASSERT_TRUE(plain);
  auto loc = locate(in, p);
  ASSERT_TRUE(loc);
  const double grown = volume(st.mesh) - volume(plain->to_mesh()), want = text_area(*loc) * p.depth;
  EXPECT_NEAR(grown / want, 1.0, 0.2) << grown << " vs " << want;
  // Engraved into the same solid.
  p.kind = Kind::Shell;
  // The place and depth are unchanged, so want still holds; only the sign of the volume change
  // turns.
  const auto eng_out = run(in, p);
  const Stamped& eng = stamped_of(eng_out);
  expect_closed(eng.mesh, 1);
  EXPECT_NEAR((volume(plain->to_mesh()) - volume(eng.mesh)) / want, 1.0, 0.2);
  // No probes at all: the test before the merge cannot pass.
  Located none = *loc;
  // An empty probe list has to count as a failure, not as nothing to object to.
  none.probes.clear();
  // apply gets a copy of the grid, which leaves plain as it was.
  qv_geom::sdf::SdfGrid g = *plain;
  auto a = apply(g, none);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "the surface under the text is not a closed solid");
}

}  // namespace
}  // namespace qva_algo::stamp
