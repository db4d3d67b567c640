// The rigid move of an arch, the virtual bite and the contact map.
#include <cstdio>

#include "qva_module/commands/bite/occlusion.hpp"
#include "support.hpp"

namespace {

using namespace bite_test;
namespace co = qva_module::commands::occlusion;
namespace occ = qva_algo::occlusion;

// Dereferences without a check: pass valid FDI numbers only.
Fdi tooth(uint8_t n) { return *Fdi::try_from(n); }

// `x` shifts the whole mesh, so each call with another value gives vertices of its own. It carries
// no normals.
qv_mesh::TriMesh tetra(float x) {
  return qv_mesh::TriMesh({{x, 0, 1}, {x + 1, 0, 1}, {x, 1, 1}, {x, 0, 2}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
}

TEST(MoveArch, MovesTheArchAndWhatBelongsToItOnly) {
  kit::BiteCase bc = kit::make();
  // Refers to the store inside `bc.state`, so meshes inserted here are part of the case that
  // `with_state` returns later.
  auto& blobs = bc.state.blobs;
  qv_mesh::TriMesh with_normals = tetra(0);
  // The second normal is zero on purpose: scaling it to unit length would divide by zero, and the
  // move has to leave it at zero.
  with_normals.normals = std::vector<qv_mesh::Vec3f>{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  bc.s.crowns[tooth(11)] = blobs.insert(with_normals);
  bc.s.crowns[tooth(31)] = blobs.insert(tetra(5));
  bc.s.gingiva[ScanRole::Upper] = blobs.insert(tetra(10));
  bc.s.gingiva[ScanRole::Lower] = blobs.insert(tetra(15));
  // The upper study model is also the lower one's: it stays in the store.
  bc.s.study_models[ScanRole::Upper] = blobs.insert(tetra(20));
  bc.s.study_models[ScanRole::Lower] = bc.s.study_models[ScanRole::Upper];
  // Belongs to no arch and is named by no field, so the move must neither change nor drop it.
  const qv_case::BlobRef unrelated = blobs.insert(tetra(30));
  // The basis names the same labels blob as the upper arch. The move gives the arch a new one, and
  // the basis has to follow it.
  bc.s.teeth_basis[ScanRole::Upper] = {bc.s.labels.at(ScanRole::Upper), {{tooth(11), {1, 2, 3}}}, {}, false};
  bc.s.setup.lines[ScanRole::Upper] = {{0, 0, 0}, {1, 0, 0}};
  bc.s.setup.drawn[ScanRole::Upper] = {{0, 1, 0}, {1, 1, 0}};
  qva_model::ToothMeasures m;
  m.centroid = {1, 2, 3};
  m.width_md = 8.5;
  bc.s.tooth_geometry[tooth(11)] = m;
  bc.s.tooth_geometry[tooth(31)] = m;
  bc.s.stages = {qva_model::Stage{1, {{tooth(11), turn(2, {0, 0, 1}, {0.1, 0, 0})}}, {}}};
  const CaseState before = bc.with_state();

  // A half turn about z negates x and y before the shift is added: (1, 2, 3) becomes (-1, -2, 3)
  // and then (0, 0, 6), while (1, 0, 0) ends at (0, 2, 3).
  const Pose move = turn(180.0, {0, 0, 1}, {1, 2, 3});
  const qv_case::Mat4 mm = move.to_mat4();
  const CaseState after = co::move_arch(before, bc.s, Arch::Upper, mm, {});
  expect_lower_kept(before, after);
  const AlignersState& s = data(after);

  // Everything of the upper arch moved by the same move.
  auto moved = [&](const qv_case::Vec3& p) { return move.apply_point(p); };
  auto near = [](const qv_case::Vec3& a, const qv_case::Vec3& b) {
    return std::abs(a[0] - b[0]) < 1e-9 && std::abs(a[1] - b[1]) < 1e-9 && std::abs(a[2] - b[2]) < 1e-9;
  };
  EXPECT_TRUE(near(s.teeth_basis.at(ScanRole::Upper).seeds[0].position, moved({1, 2, 3})));
  EXPECT_EQ(s.teeth_basis.at(ScanRole::Upper).labels, s.labels.at(ScanRole::Upper));
  EXPECT_TRUE(near(s.setup.lines.at(ScanRole::Upper)[1], moved({1, 0, 0})));
  EXPECT_TRUE(near(s.setup.drawn.at(ScanRole::Upper)[0], moved({0, 1, 0})));
  EXPECT_TRUE(near(s.tooth_geometry.at(tooth(11)).centroid, moved({1, 2, 3})));
  // A width is a length, so a rigid move must not change it.
  EXPECT_EQ(s.tooth_geometry.at(tooth(11)).width_md, 8.5);
  for (const auto& seed : s.seeds)
    if (seed.fdi.is_upper()) {
      // Looked up by tooth number, so the check does not depend on the order of the seeds.
      const auto& old = std::find_if(data(before).seeds.begin(), data(before).seeds.end(),
                                     [&](const auto& x) { return x.fdi == seed.fdi; })->position;
      EXPECT_TRUE(near(seed.position, moved(old)));
    }
  const auto& f_old = data(before).tooth_frames.at(tooth(11));
  const auto& f_new = s.tooth_frames.at(tooth(11));
  // The centre of resistance keeps its numbers: the move goes into the frame's pose alone.
  // Changing both would count the move twice.
  EXPECT_EQ(f_new.center_of_resistance, f_old.center_of_resistance);
  // Compared through a moved point rather than by the pose's own numbers, since a quaternion and
  // its negative stand for the same rotation.
  EXPECT_TRUE(near(f_new.pose.apply_point({1, 1, 1}), moved(f_old.pose.apply_point({1, 1, 1}))));
  // Stage poses stay as they were, because the moved tooth frames already carry the move.
  EXPECT_EQ(s.stages, data(before).stages);

  // New blobs for the moved meshes; the old ones gone unless still used.
  const auto crown = after.blobs.get(s.crowns.at(tooth(11)));
  ASSERT_TRUE(crown);
  EXPECT_EQ((*crown->normals)[1], (qv_mesh::Vec3f{0, 0, 0}));
  // Normals are turned but not shifted: (1, 0, 0) becomes (-1, 0, 0). Adding the translation would
  // have given 0 here.
  EXPECT_NEAR((*crown->normals)[2][0], -1.0f, 1e-6f);
  EXPECT_FALSE(after.blobs.contains(data(before).crowns.at(tooth(11))));
  EXPECT_FALSE(after.blobs.contains(before.case_.scan(ScanRole::Upper)->mesh));
  EXPECT_FALSE(after.blobs.contains(data(before).gingiva.at(ScanRole::Upper)));
  EXPECT_TRUE(after.blobs.contains(data(before).study_models.at(ScanRole::Upper)));
  // Both arches named one blob before. The upper now has a moved copy, while the lower keeps the
  // original.
  EXPECT_NE(s.study_models.at(ScanRole::Upper), s.study_models.at(ScanRole::Lower));
  EXPECT_TRUE(after.blobs.contains(unrelated));
  // A mesh without normals does not gain any by being moved.
  EXPECT_FALSE(after.blobs.get(s.gingiva.at(ScanRole::Upper))->normals);

  // The move's JSON form.
  const Value j = co::move_json(mm);
  EXPECT_EQ(j["translation_mm"], Value::array({1.0, 2.0, 3.0}));
  EXPECT_NEAR(j["rotation_deg"].get<double>(), 180.0, 1e-9);
  const Value id = co::move_json(occ::identity4());
  EXPECT_EQ(id["translation_mm"], Value::array({0.0, 0.0, 0.0}));
  EXPECT_EQ(id["rotation_deg"], 0.0);
}

TEST(ArchModel, RefusesMissingAndStaleColours) {
  kit::BiteCase bc = kit::make();
  CaseState c = bc.with_state();
  EXPECT_TRUE(co::arch_model(c, bc.s, Arch::Lower));
  AlignersState no_labels = bc.s;
  no_labels.labels.erase(ScanRole::Lower);
  const auto missing = co::arch_model(c, no_labels, Arch::Lower);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, qv_command::CommandError::Kind::Invalid);
  EXPECT_NE(missing.error().text.find("lower"), std::string::npos);
  AlignersState stale = bc.s;
  // A mesh of four vertices cannot be the colouring of the scan. It goes into `c`, the case handed
  // to `arch_model`, so the lookup succeeds and the mismatch is what gets reported.
  stale.labels[ScanRole::Lower] = c.blobs.insert(tetra(0));
  const auto st = co::arch_model(c, stale, Arch::Lower);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text.find("do not match"), std::string::npos) << st.error().text;
  // No scans at all is not a one-arch case: the lower arch is refused first.
  const auto none = run("aligners.occlusion.virtual-bite", kit::make({false, false}).with_state());
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text.find("lower"), std::string::npos);
}

TEST(VirtualBite, PutsTheUpperArchOnBothSides) {
  kit::Options o;
  o.upper_move = kit::fixture_pair().upper_to_pair.inverse();  // the arch as scanned, crowns up
  const CaseState before = kit::make(o).with_state();
  const auto r = run("aligners.occlusion.virtual-bite", before, Value::object());
  ASSERT_TRUE(r) << r.error().message();
  const auto& [after, out] = *r;
  std::printf("virtual bite: %s\n", out.dump().c_str());
  EXPECT_GT(out["contacts_right"].get<int>(), 0);
  EXPECT_GT(out["contacts_left"].get<int>(), 0);
  EXPECT_EQ(out["source"], "virtual");
  EXPECT_EQ(out["was_in_occlusion"], false);
  expect_lower_kept(before, after);
  EXPECT_TRUE(data(after).bite_registered);
  EXPECT_EQ(data(after).bite_report->method, qva_model::BiteMethod::Virtual);
  EXPECT_FALSE(data(after).bite_report->registration);
  // The arches now face each other.
  const auto lower = co::arch_model(after, data(after), Arch::Lower).value();
  const auto upper = co::arch_model(after, data(after), Arch::Upper).value();
  EXPECT_TRUE(occ::in_occlusion(lower.frame, upper.frame));

  // One arch: the unchanged case; parameters read first.
  kit::Options one;
  one.upper = false;
  const CaseState lower_only = kit::make(one).with_state();
  const auto o1 = run("aligners.occlusion.virtual-bite", lower_only);
  ASSERT_TRUE(o1);
  EXPECT_EQ(o1->second["arch"], "lower");
  // The unknown key is refused even though a single arch would otherwise end the command early
  // with an unchanged case.
  EXPECT_FALSE(run("aligners.occlusion.virtual-bite", lower_only, Value{{"search", 3}}));
}

TEST(ContactMap, ApartTouchingAndInterpenetrating) {
  const CaseState pair = kit::make().with_state();
  const AlignersState& s = data(pair);
  const auto lower = co::arch_model(pair, s, Arch::Lower).value();
  // The third column of the lower arch's frame is the direction along which the arches are opened
  // and closed.
  const qva_algo::Vec3 n = occ::column(lower.frame, 2);
  // Each call starts from `pair`, so distances do not add up: -0.3 sinks the upper arch 0.3 mm
  // into the lower one, and 20 lifts it well clear.
  auto along = [&](double d) {
    return co::move_arch(pair, s, Arch::Upper, occ::translation4({n[0] * d, n[1] * d, n[2] * d}), {});
  };
  const auto sunk = run("aligners.occlusion.contact-map", along(-0.3));
  ASSERT_TRUE(sunk) << sunk.error().message();
  // Opened to the first contact by the correction: touching.
  const auto opened = run("aligners.occlusion.bite-correct", along(-0.3)).value().first;
  // The three runs also cover the ways to give no parameters: left out, an empty array and an
  // empty object.
  const auto touching = run("aligners.occlusion.contact-map", opened, Value::array());
  const auto apart = run("aligners.occlusion.contact-map", along(20.0), Value::object());
  ASSERT_TRUE(touching && apart);
  for (const auto* m : {&sunk->second, &touching->second, &apart->second})
    std::printf("contact map: lower %s / upper %s / penetration %.3f, in occlusion %d\n", (*m)["lower"].dump().c_str(),
                (*m)["upper"].dump().c_str(), (*m)["penetration_mm"].get<double>(), (*m)["in_occlusion"].get<bool>());

  const Value& in = sunk->second;
  EXPECT_GT(in["penetration_mm"].get<double>(), 0.1);
  // The figure for the pair is the deeper of the two, as each arch is measured against the other
  // separately.
  EXPECT_EQ(in["penetration_mm"], std::max(in["lower"]["penetration_mm"], in["upper"]["penetration_mm"]));
  // Distances are signed, and a negative one means that the arch reaches into the other.
  for (const char* arch : {"lower", "upper"}) EXPECT_LT(in[arch]["min_distance_mm"].get<double>(), 0.0) << arch;
  EXPECT_EQ(in["contact_mm"], 0.1);
  EXPECT_EQ(in["in_occlusion"], true);

  const Value& t = touching->second;
  EXPECT_LT(t["penetration_mm"].get<double>(), in["penetration_mm"].get<double>());
  for (const char* arch : {"lower", "upper"}) {
    EXPECT_GT(t[arch]["teeth_right"].get<int>(), 0) << arch;
    EXPECT_GT(t[arch]["teeth_left"].get<int>(), 0) << arch;
    // Each tooth in contact counts for exactly one side, so left and right must add up to the
    // whole list.
    EXPECT_EQ(t[arch]["teeth_in_contact"].size(), t[arch]["teeth_right"].get<size_t>() + t[arch]["teeth_left"].get<size_t>());
    // 0.1 is the `contact_mm` reported above: a tooth farther away must not be listed.
    for (const auto& [k, d] : t[arch]["teeth_in_contact"].items()) EXPECT_LE(d.get<double>(), 0.1) << k;
  }

  const Value& a = apart->second;
  for (const char* arch : {"lower", "upper"}) {
    EXPECT_TRUE(a[arch]["teeth_in_contact"].empty()) << arch;
    EXPECT_EQ(a[arch]["teeth_right"], 0);
    EXPECT_EQ(a[arch]["teeth_left"], 0);
    EXPECT_EQ(a[arch]["penetration_mm"], 0.0);
  }
  EXPECT_EQ(a["penetration_mm"], 0.0);

  // Nothing stored: the case comes back as it was.
  EXPECT_EQ(touching->first.case_, opened.case_);
  EXPECT_EQ(data(touching->first), data(opened));
  EXPECT_EQ(touching->first.blobs.size(), opened.blobs.size());

  const auto bad = run("aligners.occlusion.contact-map", pair, Value{{"x", 1}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("parameters: ")) << bad.error().text;
  EXPECT_NE(bad.error().text.find("x"), std::string::npos);
  // A boolean, a number, text and a filled array are all refused, so of the arrays only the empty
  // one passes.
  for (const Value& v : {Value(true), Value(3), Value("x"), Value::array({1})})
    EXPECT_FALSE(run("aligners.occlusion.contact-map", pair, v)) << v.dump();
}

}  // namespace
