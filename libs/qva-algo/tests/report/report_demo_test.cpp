// The treatment report of a staged demonstration case: the scan-like
// moderate lower arch measured, diagnosed, set up, staged, scheduled,
// reviewed, rendered and print-checked, written in both languages.
// QV_REPORT_OUT=<dir> keeps the pages for a look in a browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../diagnosis/demo_measures.hpp"
#include "../printcheck/meshes.hpp"
#include "../staging/demo_setup.hpp"
#include "qv_raster/raster.hpp"
#include "qva_algo/diagnosis/edit.hpp"
#include "qva_algo/printcheck/check.hpp"
#include "qva_algo/report/patient.hpp"
#include "qva_algo/report/report.hpp"
#include "qva_algo/review/review.hpp"
#include "qva_algo/rotation.hpp"
#include "tidy.hpp"

namespace {

using namespace qva_algo;
using namespace qva_algo::review;
namespace dt = qva_algo::diagnosis::testing;
using staging::testing::frame_of;
using report::text::Lang;

// Turns the fixture's known malpositions into tooth moves. Each tooth stands in its displaced
// pose, so the known displacement is taken off again to find the pose it should reach, and the
// move is the transform between the two.
std::vector<staging::ToothMove> fixture_moves(const qva_testkit::ArchFixture& fx) {
  std::vector<staging::ToothMove> out;
  for (const qva_model::Seed& seed : fx.seeds) {
    const Fdi f = seed.fdi;
    const qva_testkit::ToothTruth& tt = fx.teeth.at(f);
    const Mat3 m = rotation::quat_to_matrix(tt.frame.pose.q);
    const Vec3 t = tt.frame.pose.t;
    const demo::ToothTruth& truth = tt.malposition;
    // The displaced rotation is the ideal axes times the local rotation, and a rotation's
    // transpose is its inverse, so this product leaves the ideal axes.
    const Mat3 axes = mul(m, transpose(demo::local_rotation(truth.rotation_deg, truth.tip_deg, truth.torque_deg)));
    // The second column is the tooth's y axis. Its vertical part is dropped and the rest
    // normalized below, so the shift is undone within the horizontal plane and the vertical offset
    // apart from it.
    const Vec3 yh{axes[0][1], axes[1][1], 0.0};
    const Vec3 t0 = sub(sub(t, scale(normalize(yh), truth.shift_mm)), Vec3{0.0, 0.0, truth.vertical_mm});
    const qv_case::Mat4 rest = frame_of(m, t);
    // The delta acts in arch coordinates: applied to the rest frame it gives the ideal frame,
    // because the inverse of rest cancels rest.
    const qv_case::Mat4 delta = staging::mat4_mul(frame_of(axes, t0), staging::rigid_inverse(rest));
    std::vector<Vec3> crown;
    // Vertices below the tooth's own zero height are left out, so the move carries just the upper
    // part of the mesh.
    for (const Vec3& p : demo::tooth_mesh(f, 48).vertices)
      if (p[2] >= 0.0) crown.push_back(p);
    const Vec3 x_axis{m[0][0], m[1][0], m[2][0]};
    // Fallback direction, towards x = 0. It holds for a central incisor, which has no neighbour
    // nearer the midline in its quadrant, and for a tooth whose neighbour is not among the seeds.
    Vec3 towards{-t[0], 0.0, 0.0};
    for (const qva_model::Seed& s : fx.seeds)
      if (anatomy::quadrant(s.fdi) == anatomy::quadrant(f) && anatomy::position(s.fdi) + 1 == anatomy::position(f))
        towards = sub(s.position, seed.position);
    // The sign tells whether the tooth's x axis points mesially (1) or not (-1); a dot product of
    // zero counts as -1.
    const int8_t md = dot(x_axis, towards) > 0.0 ? 1 : -1;
    out.push_back(staging::ToothMove::from_delta(f, rest, delta, std::move(crown), md));
  }
  return out;
}

std::vector<uint8_t> render(const qv_mesh::TriMesh& mesh, qv_raster::View view) {
  qv_raster::Item item;
  // The item keeps a pointer, so the mesh has to outlive the render call below.
  item.mesh = &mesh;
  item.coloring = qv_scene::Solid{{0.93f, 0.89f, 0.80f, 1.0f}};
  qv_raster::RenderOptions o;
  o.width = 480;
  o.height = 360;
  o.supersample = 1;
  o.view = view;
  o.background = {0.95f, 0.96f, 0.98f, 1.0f};
  auto img = qv_raster::render(std::span(&item, 1), o);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed render is recorded
  // here and empty bytes are returned.
  EXPECT_TRUE(img);
  return img ? img->to_png().value_or(std::vector<uint8_t>{}) : std::vector<uint8_t>{};
}

size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The case state is filled in the order of the real work, each step reading what the earlier ones
// stored. The report input is then built once, and just the language and the notes change between
// the two passes.
TEST(ReportStagedDemo, BothLanguagesAreWellFormedAndComplete) {
  const anatomy::Arch arch = anatomy::Arch::Lower;
  const ScanRole role = ScanRole::Lower;
  const auto measured = dt::measured_arch(arch, demo::Severity::Moderate);
  AlignersState s;
  s.tooth_geometry = measured.measures;
  // The input holds addresses inside measured, which therefore has to stay alive through the run.
  const diagnosis::ArchInput in{&measured.measures, &measured.crowns, arch};
  const auto dx = diagnosis::run(std::span(&in, 1), {}).value();
  const diagnosis::ArchDiagnosis& d = dx.arches.at(arch);
  s.diagnosis.arches[role] = {d.space.available, d.space.required, d.little};
  s.diagnosis.details[role] = {d.largest_space, d.midline_offset, d.catcat_score};
  // Set by hand: the Bolton ratio compares both arches, and here just the lower one is measured.
  s.diagnosis.bolton_anterior = 78.4;
  // The score is computed from the state, so it comes after the diagnosis values above.
  s.diagnosis.complexity_score = diagnosis::edit::complexity_score(s);

  staging::StagingInput sin;
  sin.moves = fixture_moves(measured.fixture);
  // Crowding is a lack of space, a negative discrepancy: -4.2 gives 4.2, while spare space of 1.5
  // gives 0.
  sin.complexity.crowding_mm = std::max(0.0, -d.space.discrepancy);
  const staging::Plan plan = staging::run(sin, staging::Params{}).value();
  std::map<Fdi, int8_t> md_signs;
  for (const auto& mv : sin.moves) {
    s.setup.poses[mv.fdi] = staging::pose_from_q(mv.final_q);
    md_signs[mv.fdi] = mv.md_sign;
  }
  for (uint32_t k = 1; k <= plan.aligners; ++k) {
    qva_model::Stage st;
    st.index = k;
    // A tooth may have fewer poses than the plan has aligners; the index is then held at its last
    // one. With 5 poses, aligner 7 reads entry 4. Entry 0 is not copied, since k starts at 1.
    for (const auto& [f, qs] : plan.stage_q) st.poses[f] = staging::pose_from_q(qs.at(std::min<size_t>(k, qs.size() - 1)));
    s.stages.push_back(std::move(st));
  }
  s.setup.ipr.push_back({{*Fdi::try_from(32), *Fdi::try_from(31)}, 0.3});
  // The pair is written in the opposite order to the setup's on purpose of the match: the report
  // has to pair both and print the setup's order, 32|31. The third stage takes it, or the last one
  // if there are fewer.
  s.stages[std::min<size_t>(2, s.stages.size() - 1)].ipr.push_back({{*Fdi::try_from(31), *Fdi::try_from(32)}, 0.3});
  // The records are derived from the state, so the diagnosis, setup and stages have to be filled
  // by now.
  auto input = review::arch_input(s, role);
  ASSERT_TRUE(input);
  s.review = review::store(s.review, review::build_records(*input));

  schedule::Params sp;
  sp.start_date = "2026-03-02";
  // The start date is given and the clock always returns 0, so the schedule does not depend on the
  // day of the run.
  const auto cal = schedule::run(schedule::input_from_stages(arch, s.stages, {"33 vestibolare"}), sp,
                                 [] { return int64_t{0}; });
  ASSERT_TRUE(cal);

  report::ReportInput r;
  r.patient_code = "P-0042";
  r.title = "Demo O'Brien <lower>";
  r.generated = "2026-03-01";
  r.version = "0.2.0-alpha.14";
  // The report reads the state through this pointer, so s must outlive r.
  r.state = &s;
  r.md_signs = md_signs;
  r.calendars[arch] = *cal;
  r.attachments[arch] = {"33 vertical rectangular", "43 optimized rotation"};
  r.renders.occlusal = render(measured.fixture.mesh, qv_raster::View::OcclusalLower);
  r.renders.frontal = render(measured.fixture.mesh, qv_raster::View::Frontal);
  printcheck::CheckOptions co;
  co.min_thickness_mm = 0.6;
  r.checks.push_back({"INF_modello_00_iniziale.stl", "model", 0, arch,
                      printcheck::check(printcheck_test::cube(20), printcheck::CheckOptions{})});
  // The box is held to a 0.6 mm minimum and the cube to the default options; one of the two is
  // expected to pass, which gives the "1 of 2 files" line.
  r.checks.push_back({"INF_allineatore_01.stl", "aligner", 1, arch,
                      printcheck::check(printcheck_test::hollow_box(20, 0.5f), co)});
  r.files = {{"INF_modello_00_iniziale.stl", "stl", 684, std::string(64, 'a')},
             {"report.html", "html", 1, "0123456789abcdef0123"}};
  report::text::Note n;
  n.key = "rpt-note-trim-holes";
  n.args = {report::text::NoteCount{2}};
  n.arch = arch;
  n.stage = 1;
  n.aligner = true;

  // A std::string must not be built from a null pointer, so an unset variable becomes the empty
  // string, which turns the writing off.
  const std::string out_dir = std::getenv("QV_REPORT_OUT") ? std::getenv("QV_REPORT_OUT") : "";
  for (Lang lang : {Lang::En, Lang::It}) {
    r.lang = lang;
    // Notes enter the report as finished text, so they are written anew for each language.
    r.notes = {report::text::note(n, lang)};
    const std::string page = report::report_html(r);
    const auto wf = report::html::check_wellformed(page);
    EXPECT_TRUE(wf) << wf.error();
    EXPECT_EQ(report_test::tidy_findings(page, lang == Lang::En ? "report_en" : "report_it"), "");
    // Rendering the same input twice must give identical bytes, so nothing like the current time
    // may enter the page.
    EXPECT_EQ(page, report::report_html(r)) << "pure";
    EXPECT_NE(page.find("Demo O&#39;Brien &lt;lower&gt;"), std::string::npos);
    EXPECT_EQ(count_of(page, "<img alt="), 2u);
    EXPECT_EQ(count_of(page, "<h2>"), 15u);  // every section, the views and the review included
    EXPECT_NE(page.find("32|31</td><td>" + report::html::num(lang, 0.3, 2)), std::string::npos);
    EXPECT_NE(page.find(lang == Lang::En ? "1 of 2 files are ready to print." : "1 file su 2 sono pronti"),
              std::string::npos);
    // The file name comes from the note's arch, stage and aligner flag, and it is the same in both
    // languages.
    EXPECT_NE(page.find("INF_allineatore_01.stl: "), std::string::npos);
    EXPECT_NE(page.find("Little RM (1975)"), std::string::npos);
    if (!out_dir.empty()) {
      // Opening the stream does not create directories, so the output directory has to exist
      // already.
      std::ofstream f(out_dir + (lang == Lang::En ? "/report_en.html" : "/report_it.html"), std::ios::binary);
      f << page;
      report::patient::PatientOptions po;
      po.label = std::string(report::text::tr(lang, "rpt-lower"));
      po.lang = lang;
      std::ofstream g(out_dir + (lang == Lang::En ? "/INF_programma_paziente_en.html" : "/INF_programma_paziente.html"),
                      std::ios::binary);
      g << report::patient::patient_html(*cal, po);
    }
  }
}

}  // namespace
