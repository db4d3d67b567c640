// Bite registration and the interpenetration correction on the fixture pair.
#include <cstdio>

#include "qva_algo/bite/bite.hpp"
#include "qva_module/commands/bite/bite.hpp"
#include "qva_module/commands/bite/occlusion.hpp"
#include "qva_module/commands/messages.hpp"
#include "support.hpp"

namespace {

using namespace bite_test;
namespace cb = qva_module::commands::bite;
namespace co = qva_module::commands::occlusion;

// Passes the case's Aligners state along with the case. The pose must be the one the arch was
// displaced by, so that the picked arch points lie on the arch where it now is; the default stands
// for an arch still in its place.
std::pair<Value, Value> picks(Arch arch, const CaseState& c, const Pose& arch_move = {}) {
  return kit::picks(arch, c, data(c), arch_move);
}

// The upper arch off its place, the right bite scan in its own coordinates.
const Pose kUpperOff = turn(4.0, {0, 0, 1}, {1.5, -1.0, 2.0});
// Built once, on the first call, and shared from then on, so callers get a const reference and
// must not expect a fresh case. The bite mesh is handed over as the fixture stores it, with no
// pose applied.
const CaseState& displaced() {
  static const CaseState c = [] {
    kit::Options o;
    o.upper_move = kUpperOff;
    o.bite_scans = {kit::fixture_bite().mesh};
    return kit::make(o).with_state();
  }();
  return c;
}

// The automatic search is timed in bench/bite-commands (it takes seconds);
// here the registration starts from picked points on both arches.
TEST(BiteRegistration, PutsTheUpperArchBackAndMovesTheBiteScan) {
  const CaseState& before = displaced();
  const auto [lower_at, lower_bite] = picks(Arch::Lower, before);
  // The same pose that displaced() was built with. Without it the upper picks would describe the
  // arch in its true place and the start of the fit would be wrong.
  const auto [upper_at, upper_bite] = picks(Arch::Upper, before, kUpperOff);
  const auto r = run("aligners.occlusion.bite-registration.three-points", before,
                     Value{{"lower_points", lower_at}, {"bite_points", lower_bite}, {"upper_points", upper_at},
                           {"bite_points_upper", upper_bite}});
  ASSERT_TRUE(r) << r.error().message();
  const auto& [after, out] = *r;
  // Measured against the fixture's true vertices, so it does not rely on the fit residuals that
  // the command reports about itself.
  const double rms = upper_rms_to_truth(after);
  std::printf("registered upper arch: %.4f mm RMS from the truth; fit rms lower %.4f upper %.4f; verdict %s\n", rms,
              out["scans"][0]["lower"]["rms_mm"].get<double>(), out["scans"][0]["upper"]["rms_mm"].get<double>(),
              out["verdict"].get<std::string>().c_str());
  // Leaving the arch where it was cannot pass: the turn is about z, so the 2.0 mm shift along z
  // remains on each vertex and alone gives an RMS of at least 2 mm.
  EXPECT_LT(rms, 0.1);
  EXPECT_LT(out["scans"][0]["lower"]["rms_mm"].get<double>(), 0.1);
  EXPECT_EQ(out["source"], "bite");
  EXPECT_EQ(out["method"], "three_points");
  ASSERT_EQ(out["bite_moves"].size(), 1u);
  EXPECT_TRUE(out["upper_move"]["translation_mm"].is_array());
  expect_lower_kept(before, after);

  const AlignersState& s = data(after);
  EXPECT_TRUE(s.bite_registered);
  // An ASSERT, because the lines below dereference both optionals.
  ASSERT_TRUE(s.bite_report && s.bite_report->registration);
  EXPECT_EQ(s.bite_report->method, qva_model::BiteMethod::ThreePoints);
  // A registration starts the running sum of openings at zero, and leaves the registered depth
  // empty until a correction fills it in. The correction test below relies on both fields.
  EXPECT_EQ(s.bite_report->correction_mm, 0.0);
  EXPECT_FALSE(s.bite_report->registration->registered_penetration_mm);
  // A to_review verdict still moves and keeps its reasons in both places.
  const bool review = out["verdict"] == "to_review";
  // Compares two booleans instead of expecting one verdict: either verdict passes, provided that
  // the output and the stored report agree.
  EXPECT_EQ(s.bite_report->registration->verdict == qva_model::BiteVerdict::ToReview, review);
  EXPECT_EQ(Value(s.bite_report->registration->reasons), out["reasons"]);
  // Thirteen metrics in the output, eight stored.
  EXPECT_EQ(out["scans"][0]["lower"].size(), 13u);
  EXPECT_EQ(s.bite_report->registration->scans.at(0).scan, "bite.stl");

  // The bite scan moved onto the pair; the old upper and bite blobs left
  // the store, the tooth colours followed the scan.
  const auto* bite = after.case_.scan(ScanRole::Bite);
  EXPECT_NE(bite->mesh, before.case_.scan(ScanRole::Bite)->mesh);
  EXPECT_FALSE(after.blobs.contains(before.case_.scan(ScanRole::Bite)->mesh));
  EXPECT_FALSE(after.blobs.contains(before.case_.scan(ScanRole::Upper)->mesh));
  // The labels point at the same blob as the upper scan. As the old blob has left the store, a
  // reference that did not follow the scan would now lead nowhere.
  EXPECT_EQ(s.labels.at(ScanRole::Upper), after.case_.scan(ScanRole::Upper)->mesh);
  // The known pose from the bite scan's own coordinates to the pair's. Applied to the raw
  // vertices, it gives the places the registration should have found.
  const Pose truth = kit::fixture_bite().to_pair;
  const auto& moved = after.blobs.get(bite->mesh)->vertices;
  const auto& raw = kit::fixture_bite().mesh.vertices;
  double worst = 0.0;
  // Checks one vertex in 97 to keep the loop short. Comparing by index needs the move to keep the
  // number and order of the vertices.
  for (size_t i = 0; i < raw.size(); i += 97) {
    const auto t = truth.apply_point({raw[i][0], raw[i][1], raw[i][2]});
    // Keeps the largest deviation along a single axis, not a distance. A bound of 0.3 mm per axis
    // thus allows a point to be up to about 0.52 mm away (0.3 times the square root of 3).
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(double(moved[i][k]) - t[k]));
  }
  EXPECT_LT(worst, 0.3);
}

// The fixture is left-right symmetric, so the free search may lay a scan
// mirrored across x on the other side; picked at the mirrored spots, no
// place of it matches the crowns.
TEST(BiteRegistration, MirroredScanIsRefusedAndNothingMoves) {
  kit::Options o;
  o.bite_scans = {kit::mirrored(kit::fixture_bite().mesh)};
  const CaseState before = kit::make(o).with_state();
  auto [lower_at, lower_bite] = picks(Arch::Lower, before);
  // The picks were taken on the unmirrored bite, so a pick at (a, b, c) has its counterpart on the
  // mirrored mesh at (-a, b, c). The start is then consistent with the scan, and the refusal must
  // come from the shape.
  for (auto& p : lower_bite) p[0] = -p[0].get<double>();
  const auto r = run("aligners.occlusion.bite-registration.three-points", before,
                     Value{{"lower_points", lower_at}, {"bite_points", lower_bite}});
  ASSERT_FALSE(r);
  std::printf("mirrored: %s\n", r.error().text.c_str());
  // Failed, not Invalid: the parameters are well formed, and the refusal comes from the fit
  // itself.
  EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Failed);
  const std::string& t = r.error().text;
  // Two refusals are accepted, since a mirrored scan may be rejected for its poor match or for
  // covering too little of the arch.
  EXPECT_TRUE(t.find("does not match") != std::string::npos || t.starts_with("too little overlap")) << t;
}

// First a run that must succeed with half of the point lists, then a table of parameter sets that
// must be refused before anything is fitted.
TEST(BiteRegistration, ThreePointsLowerOnlyAndRefusals) {
  kit::Options o;
  o.bite_scans = {kit::fixture_bite().mesh};
  const CaseState before = kit::make(o).with_state();
  // No pose is passed here, because this case keeps both arches in their true place.
  const auto [lower_at, lower_bite] = picks(Arch::Lower, before);
  const auto [upper_at, upper_bite] = picks(Arch::Upper, before);
  // Only the lower lists: the upper arch starts from the scan's remainder.
  const auto r = run("aligners.occlusion.bite-registration.three-points", before,
                     Value{{"lower_points", lower_at}, {"bite_points", lower_bite}});
  ASSERT_TRUE(r) << r.error().message();
  std::printf("three points, lower only: upper %.4f mm RMS from the truth\n", upper_rms_to_truth(r->first));
  EXPECT_LT(upper_rms_to_truth(r->first), 0.1);
  // A copy with its last pick removed, so the bite list is one shorter than the arch list it is
  // paired with.
  Value two = lower_bite;
  two.erase(two.size() - 1);
  // Three points on the x axis. They leave the turn about that axis undetermined, so no pose
  // follows from them. The list is used on both sides, so that the counts agree and only the
  // geometry can be refused.
  Value line = Value::array({Value::array({0, 0, 0}), Value::array({1, 0, 0}), Value::array({2, 0, 0})});
  const std::string pairs = "3 pairs of corresponding points are needed (arch and bite)";
  // An empty text means that only the "parameters: " prefix is checked, which is what the unknown
  // field in the last row needs. The second row gives bite points for the upper arch without the
  // arch's own points, and gets the same message as a short list.
  const struct {
    Value params;
    std::string text;
  } bad[] = {
      {Value{{"lower_points", lower_at}, {"bite_points", two}}, pairs},
      {Value{{"lower_points", lower_at}, {"bite_points", lower_bite}, {"bite_points_upper", upper_bite}}, pairs},
      {Value{{"lower_points", line}, {"bite_points", line}},
       "the 3 points are aligned or too close: pick distant points (for example canine, premolar and molar)"},
      {Value{{"lower_points", lower_at}, {"x", 1}}, ""},
  };
  for (const auto& b : bad) {
    const auto e = run("aligners.occlusion.bite-registration.three-points", before, b.params);
    ASSERT_FALSE(e) << b.params.dump();
    // Bad points are the caller's to correct, hence Invalid, unlike the Failed of a scan that does
    // not fit.
    EXPECT_EQ(e.error().kind, qv_command::CommandError::Kind::Invalid);
    if (!b.text.empty())
      EXPECT_EQ(e.error().text, b.text);
    else
      EXPECT_TRUE(e.error().text.starts_with("parameters: ")) << e.error().text;
  }
}

TEST(BiteRegistration, OneArchNoBiteScanAndParameters) {
  kit::Options one;
  // Leaves only the upper arch, so there is nothing to relate it to. The commands must answer with
  // a successful result that explains this, not with an error.
  one.lower = false;
  one.bite_scans = {kit::fixture_bite().mesh};
  const CaseState upper_only = kit::make(one).with_state();
  for (const char* id : {"aligners.occlusion.bite-registration.icp", "aligners.occlusion.bite-registration.three-points",
                         "aligners.occlusion.bite-correct"}) {
    // No parameters at all, even for the three-points command: the one-arch answer comes before
    // the demand for three pairs.
    const auto r = run(id, upper_only);
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->second["applies"], false);
    EXPECT_EQ(r->second["reason"], "one_arch");
    EXPECT_EQ(r->second["arch"], "upper");
    EXPECT_FALSE(r->second["message"].get<std::string>().empty());
    // The module state and the case are both compared, so a change in either one would show.
    EXPECT_EQ(data(r->first), data(upper_only));
    EXPECT_EQ(r->first.case_, upper_only.case_);
    // The parameters are read first.
    const auto bad = run(id, upper_only, Value{{"nope", 1}});
    ASSERT_FALSE(bad) << id;
    EXPECT_EQ(bad.error().text.rfind("parameters: ", 0), 0u);
  }
  // An empty array counts as no parameters, so the run gets as far as looking for the bite scan.
  // With one element in the array the call is refused.
  const auto none = run("aligners.occlusion.bite-registration.icp", kit::make().with_state(), Value::array());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "the case has no bite scan: import one or two buccal bite scans");
  EXPECT_FALSE(run("aligners.occlusion.bite-registration.icp", kit::make().with_state(), Value::array({1})));
}

// The number is the position in the whole list, counted from one, and not a count of the repeats:
// the second bite.stl stands at index 2 and becomes "bite.stl (3)". The first of equal names stays
// plain.
TEST(BiteRegistration, DisplayNamesOfRepeatedFiles) {
  const std::vector<std::string> names{"bite.stl", "left.stl", "bite.stl", "bite.stl"};
  EXPECT_EQ(cb::scan_name(names, 0), "bite.stl");
  EXPECT_EQ(cb::scan_name(names, 1), "left.stl");
  EXPECT_EQ(cb::scan_name(names, 2), "bite.stl (3)");
  EXPECT_EQ(cb::scan_name(names, 3), "bite.stl (4)");
  EXPECT_EQ(cb::scan_name({"a", "a"}, 1), "a (2)");
}

// The pair pushed together along the lower occlusal axis by `depth` mm.
CaseState pushed(const CaseState& c, double depth) {
  const AlignersState& s = data(c);
  const auto lower = co::arch_model(c, s, Arch::Lower).value();
  // Column 2 of the lower frame is the occlusal axis. The depth is in millimetres as long as this
  // column has unit length.
  const qva_algo::Vec3 n = qva_algo::occlusion::column(lower.frame, 2);
  // Moves the upper arch against the axis: with an axis of (0, 0, 1) and a depth of 0.3 the
  // translation is (0, 0, -0.3). The lower arch is the reference and stays.
  return co::move_arch(c, s, Arch::Upper, qva_algo::occlusion::translation4({-n[0] * depth, -n[1] * depth, -n[2] * depth}),
                       {});
}

TEST(BiteCorrection, OpensToFirstContactAndKeepsTheBiteScans) {
  kit::Options o;
  o.bite_scans = {kit::fixture_bite().mesh};
  kit::BiteCase bc = kit::make(o);
  qva_model::BiteReport report;
  qva_model::BiteRegistration reg;
  // A made-up depth that differs from the 0.3 mm pushed below. Finding 0.4 again after the
  // correction shows that it was carried over from the report and not measured anew.
  reg.penetration_mm = 0.4;
  // One reason that opening the bite removes and one that it cannot. The second must survive, and
  // with it the verdict to review.
  reg.reasons = {"few_teeth:bite.stl:lower", "interpenetration"};
  reg.verdict = qva_model::BiteVerdict::ToReview;
  report.registration = reg;
  bc.s.bite_report = report;
  // The report goes into the state before the push, so it has to come through the arch move as
  // well as through the correction.
  const CaseState sunk = pushed(bc.with_state(), 0.3);

  const auto r = run("aligners.occlusion.bite-correct", sunk, Value::object());
  ASSERT_TRUE(r) << r.error().message();
  const auto& [open, out] = *r;
  std::printf("correction: opening %.4f mm, left %.4f mm, %d contact points\n", out["opening_mm"].get<double>(),
              out["penetration_mm"].get<double>(), out["contact_points"].get<int>());
  // Bounded below by the threshold only. The opening need not be 0.3 mm, because any gap or
  // overlap the fixture has of its own counts too.
  EXPECT_GT(out["opening_mm"].get<double>(), 0.021);
  EXPECT_EQ(out["first_contact"].size(), 2u);
  expect_lower_kept(sunk, open);
  // The same blob reference, so the bite mesh was not moved along with the upper arch.
  EXPECT_EQ(open.case_.scan(ScanRole::Bite)->mesh, sunk.case_.scan(ScanRole::Bite)->mesh);
  const auto& rep = *data(open).bite_report;
  // The report holds the opening to 1/1000 mm while the output keeps full precision: 0.29876 would
  // be stored as 0.299.
  EXPECT_EQ(rep.correction_mm, std::round(out["opening_mm"].get<double>() * 1000.0) / 1000.0);
  EXPECT_EQ(rep.registration->registered_penetration_mm, 0.4);
  EXPECT_EQ(rep.registration->reasons, std::vector<std::string>{"few_teeth:bite.stl:lower"});
  EXPECT_EQ(rep.registration->verdict, qva_model::BiteVerdict::ToReview);

  // Touching arches: nothing to correct, and the case is not changed.
  const auto again = run("aligners.occlusion.bite-correct", open);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "the arches do not interpenetrate: nothing to correct");

  // The threshold: at most 0.021 mm to the first contact is no interpenetration.
  const auto at_21 = run("aligners.occlusion.bite-correct", pushed(open, 0.021));
  std::printf("after 0.021 mm: %s\n", at_21 ? at_21->second.dump().c_str() : at_21.error().text.c_str());
  const auto at_20 = run("aligners.occlusion.bite-correct", pushed(open, 0.020));
  ASSERT_FALSE(at_20);
  EXPECT_EQ(at_20.error().text, "the arches do not interpenetrate: nothing to correct");
  const auto at_22 = run("aligners.occlusion.bite-correct", pushed(open, 0.022));
  ASSERT_TRUE(at_22) << at_22.error().message();
  std::printf("second correction after 0.022 mm: opening %.6f mm, report %.3f mm\n",
              at_22->second["opening_mm"].get<double>(), data(at_22->first).bite_report->correction_mm);
  // The push starts from arches already opened to first contact, so here the opening must equal
  // the pushed depth, within 0.0001 mm.
  EXPECT_NEAR(at_22->second["opening_mm"].get<double>(), 0.022, 1e-4);
  // The openings add up, rounded to 1/1000 mm; the registered depth stays.
  EXPECT_EQ(data(at_22->first).bite_report->correction_mm,
            std::round((rep.correction_mm + at_22->second["opening_mm"].get<double>()) * 1000.0) / 1000.0);
  // Still the depth of the registration: a second correction must not overwrite it with a later
  // value.
  EXPECT_EQ(data(at_22->first).bite_report->registration->registered_penetration_mm, 0.4);
}

TEST(BiteCorrection, WithoutReportTheArchStillMoves) {
  const CaseState sunk = pushed(kit::make().with_state(), 0.2);
  const auto r = run("aligners.occlusion.bite-correct", sunk);
  ASSERT_TRUE(r) << r.error().message();
  // Correcting neither creates a report nor marks the bite as registered; only the upper mesh
  // changes.
  EXPECT_FALSE(data(r->first).bite_report);
  EXPECT_FALSE(data(r->first).bite_registered);
  EXPECT_NE(r->first.case_.scan(ScanRole::Upper)->mesh, sunk.case_.scan(ScanRole::Upper)->mesh);
}

}  // namespace

namespace {

// Every bite command: a closed root schema titled with its record, and
// its name and documentation in the module's messages.
TEST(BiteCommands, SchemasAndMessages) {
  // Each id is paired with the title its parameter schema must carry.
  const std::pair<const char*, const char*> ids[] = {
      {"aligners.occlusion.bite-registration.icp", "IcpParams"},
      {"aligners.occlusion.bite-registration.three-points", "ThreePointsParams"},
      {"aligners.occlusion.bite-correct", "CorrectParams"},
      {"aligners.occlusion.virtual-bite", "Params"},
      {"aligners.occlusion.contact-map", "ContactMapParams"},
      {"aligners.occlusion.bite-with-aligners", "BiteParams"},
      {"aligners.occlusion.bite-ramps", "RampParams"},
  };
  for (const auto& [id, title] : ids) {
    const auto spec = qva_module::commands::find(id);
    // The loop goes on to dereference the spec, so a missing command has to end the test here.
    ASSERT_TRUE(spec) << id;
    const Value s = spec->schema();
    EXPECT_EQ(s["$schema"], "https://json-schema.org/draft/2020-12/schema") << id;
    EXPECT_EQ(s["title"], title) << id;
    // A closed schema tells callers that unknown fields are refused, in line with the parameter
    // errors tested above.
    EXPECT_EQ(s["additionalProperties"], false) << id;
    // A key that comes back from the lookup unchanged is taken as having no message.
    for (std::string_view key : {spec->label_key, spec->doc_key})
      EXPECT_NE(qva_module::commands::messages::tr(key), key) << key;
  }
}

}  // namespace
