/*
 * Checks a print job from its settings to the finished plates. The first test changes one setting
 * at a time and compares the message of validate; the others hand meshes to prepare, which checks
 * the job before it looks at the parts, then refuses unfit parts, and otherwise returns part plans
 * in input order beside plates that hold the placed meshes and supports. Errors follow the order
 * of the input, and neither the thread count nor the timing may change a result.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "print_fixture.hpp"
#include "qv_jobs/jobs.hpp"
#include "qv_jobs/thread_counts.hpp"

#include <tbb/task_arena.h>

using namespace qv_print;
using job::JobError;

namespace {

// Builds a fresh job for each call, so one change never leaks into the next check, and returns an
// empty string when the job is valid. The plain function pointer accepts only lambdas without
// captures.
std::string invalid(void (*change)(job::PrintJob&)) {
  auto j = print_fixture::job();
  change(j);
  auto r = j.validate();
  return r ? std::string() : r.error().message();
}

part::PrintPart part_of(std::string id, qv_mesh::TriMesh m) { return {std::move(id), std::move(m), std::nullopt}; }

}  // namespace

TEST(JobValidate, EveryCheckInOrder) {
  EXPECT_EQ(invalid([](job::PrintJob&) {}), "");
  // Both ends of the range, 10 and 200, are accepted; 9 and 201 are the first values outside.
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.layer_um = 10; }), "");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.layer_um = 200; }), "");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.layer_um = 9; }),
            "print-invalid-settings: layer_um 9 is outside 10\u2013200 \u00b5m for saturn-4-ultra-16k");
  EXPECT_NE(invalid([](job::PrintJob& j) { j.settings.layer_um = 201; }), "");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.exposure_s = 0; }),
            "print-invalid-settings: exposure_s must be a number above 0, not 0");
  EXPECT_NE(invalid([](job::PrintJob& j) { j.settings.exposure_s = NAN; }), "");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.bottom_exposure_s = -1.5f; }),
            "print-invalid-settings: bottom_exposure_s must be a number above 0, not -1.5");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.density_g_ml = INFINITY; }),
            "print-invalid-settings: density_g_ml must be a number above 0, not inf");
  // Negative zero compares equal to zero, so it passes the rule of 0 or more.
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.rest_s = -0.0f; }), "");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.rest_s = INFINITY; }),
            "print-invalid-settings: rest_s must be a number of 0 or more, not inf");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.pwm = 0; }), "print-invalid-settings: pwm must be 1\u2013255, not 0");
  EXPECT_NE(invalid([](job::PrintJob& j) { j.settings.pwm = 256; }), "");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.pwm = 1; }), "");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.settings.resin_name = std::string(32, 'a'); }),
            "print-invalid-settings: resin_name must be 1\u201331 ASCII characters, not \"" + std::string(32, 'a') + "\"");
  EXPECT_NE(invalid([](job::PrintJob& j) { j.settings.resin_name = "Resina \u00e8"; }).find("\"Resina \u00e8\""),
            std::string::npos);
  // Two margins of 60 mm add up to 120 mm, more than the 118.37 mm depth of the plate. Only the
  // first 40 characters are compared, so the rest of the text may change.
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.margin_mm = 60; }).substr(0, 40), "print-invalid-layout: a margin of 60 mm ");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.profile.machine->light_source = machine::LightSource::MachineOnly; }),
            "print-invalid-settings: the light source of DENTAL 45 follows its machine parameters only (I3 C = 0): the "
            "exposures of the file would be ignored");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.profile.machine->z_travel_mm = 200; }),
            "print-invalid-settings: the build height 220 mm of saturn-4-ultra-16k exceeds its Z travel 200 mm");
  // Without machine parameters neither machine check applies.
  EXPECT_EQ(invalid([](job::PrintJob& j) {
              j.profile.machine.reset();
              j.profile.build_mm[2] = 1000;
            }),
            "");
  EXPECT_EQ(invalid([](job::PrintJob& j) { j.support_params.tip_d_mm = 0; }).substr(0, 47),
            "print-invalid-settings: print-support-parameter");
}

TEST(JobPrepare, RefusedPartsAndErrorsInInputOrder) {
  const auto j = print_fixture::job();
  EXPECT_EQ(job::prepare({}, j).error().message(), "print-no-parts: nothing to print");
  auto bad = j;
  bad.settings.pwm = 0;
  // The part is unusable too, but the settings are checked first and their error is the one
  // returned.
  EXPECT_EQ(job::prepare({part_of("x", qv_mesh::TriMesh{})}, bad).error().kind, JobError::Kind::InvalidSettings);

  auto open = shapes::box({0, 0, 0}, {5, 5, 5});
  // Each of the three edges of the removed triangle is left with a single neighbour.
  open.faces.pop_back();
  auto inward = shapes::box({0, 0, 0}, {5, 5, 5});
  shapes::flip(inward);
  auto crossed = shapes::box({0, 0, 0}, {5, 5, 5});
  // Swapping two corners turns one triangle over, so its three edges run the same way as in the
  // neighbours while the surface stays closed.
  std::swap(crossed.faces[0][1], crossed.faces[0][2]);
  auto nonfinite = shapes::box({0, 0, 0}, {5, 5, 5});
  nonfinite.vertices[3][1] = NAN;
  auto broken = shapes::box({0, 0, 0}, {5, 5, 5});
  // Twelve faces use at most 36 corners, so index 99 is out of range whatever the vertex layout;
  // only the start of the message is checked.
  broken.faces[2][0] = 99;
  const std::pair<qv_mesh::TriMesh, std::string> cases[] = {
      {qv_mesh::TriMesh{}, "the mesh has no triangles"},
      {open, "not a closed solid: 3 open (boundary) edges"},
      {crossed, "triangles not consistently oriented: 3 edges between flipped triangles"},
      {inward, "volume -125.000 mm\u00b3 is not positive (triangles facing inward)"},
      {nonfinite, "the mesh has a non-finite vertex"},
      {print_fixture::torus(10, 3, 48, 24), "1 holes through the wall (genus 1)"},
  };
  for (const auto& [mesh, why] : cases) {
    auto r = job::prepare({part_of("p", mesh)}, j);
    ASSERT_FALSE(r) << why;
    EXPECT_EQ(r.error().message(), "print-invalid-part: p: " + why);
  }
  EXPECT_TRUE(job::prepare({part_of("p", broken)}, j).error().message().starts_with("print-invalid-part: p: "));
  // When flags are given there must be one for each face, and a box has twelve.
  part::PrintPart flags{"f", shapes::box({0, 0, 0}, {5, 5, 5}), std::vector<bool>(5, false)};
  EXPECT_EQ(job::prepare({flags}, j).error().message(), "print-invalid-part: f: 5 fitting flags for 12 faces");

}

TEST(JobPrepare, ErrorsInInputOrderNotInTime) {
  // One worker takes the parts in order; the n-th question about
  // cancellation is answered yes.
  const auto j = print_fixture::job();
  auto open = shapes::box({0, 0, 0}, {5, 5, 5});
  open.faces.pop_back();
  const auto cube = shapes::box({0, 0, 0}, {10, 10, 10});
  auto run = [&](std::vector<part::PrintPart> parts, int yes_at) {
    std::atomic<int> asked{0};
    // A single slot admits one thread to the work, and execute returns after it is done, so the
    // captured counter outlives the preparation.
    tbb::task_arena one(1);
    return one.execute([&] {
      // Equality rather than "at least" gives exactly one yes: later questions are answered no, so
      // just one part is cancelled and the other can still fail by itself.
      return job::prepare_cancellable(std::move(parts), j, [&] { return ++asked == yes_at; }).error().message();
    });
  };
  // a is cancelled, b fails later: the cancellation is reported.
  EXPECT_EQ(run({part_of("a", cube), part_of("b", open)}, 1), "print-cancelled");
  // b fails first, a is cancelled after it: b's failure is reported.
  EXPECT_EQ(run({part_of("b", open), part_of("a", cube)}, 2),
            "print-invalid-part: b: not a closed solid: 3 open (boundary) edges");
  // b is cancelled, the earlier a fails: a's failure hides it.
  EXPECT_EQ(run({part_of("a", open), part_of("b", cube)}, 2),
            "print-invalid-part: a: not a closed solid: 3 open (boundary) edges");
}

TEST(JobPrepare, ThreeShellsNestOnOnePlate) {
#if defined(__SANITIZE_ADDRESS__)
  const auto shell = print_fixture::horseshoe(80, 16);  // the sanitiser tree gets a lighter shell
#else
  const auto shell = print_fixture::horseshoe(500, 50);
  // 499 strips of 204 triangles and two end caps of 100 make 101,996.
  ASSERT_GE(shell.faces.size(), 100'000u);
#endif
  std::vector<part::PrintPart> parts;
  for (int i = 0; i < 3; ++i) parts.push_back(part_of("shell" + std::to_string(i), shell));
  // The vector is passed as it is, not moved, because its ids are compared with the plans below.
  const auto run = job::prepare(parts, print_fixture::job());
  ASSERT_TRUE(run) << run.error().message();
  const auto& r = *run;
  ASSERT_EQ(r.plates.size(), 1u);
  ASSERT_EQ(r.plates[0].parts.size(), 3u);
  ASSERT_EQ(r.parts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.parts[i].id, parts[i].id);
    EXPECT_EQ(r.parts[i].plate, 0u);
    EXPECT_GT(r.parts[i].contacts, 0u);
    EXPECT_FLOAT_EQ(r.parts[i].orientation.lift_mm, 5.0f);
  }
  EXPECT_GT(r.plates[0].volume_ml, 0.5);
}

TEST(JobPrepare, TheSameForAnyThreadCount) {
  const std::vector<part::PrintPart> parts{part_of("a", print_fixture::horseshoe(40, 12)),
                                           part_of("b", shapes::box({0, 0, 0}, {10, 10, 10}))};
  // The whole preparation is repeated, and the first run is the reference for the rest.
  const auto runs = qv_jobs::under_thread_counts([&] { return job::prepare(parts, print_fixture::job()); });
  ASSERT_TRUE(runs[0]) << runs[0].error().message();
  for (size_t t = 1; t < runs.size(); ++t) {
    ASSERT_TRUE(runs[t]);
    EXPECT_EQ(runs[t]->parts, runs[0]->parts) << "run " << t;
    ASSERT_EQ(runs[t]->plates.size(), runs[0]->plates.size());
    // The sums are compared for exact equality, so adding volumes in an order that depends on the
    // threads could fail here through rounding alone.
    EXPECT_EQ(runs[t]->plates[0].volume_ml, runs[0]->plates[0].volume_ml);
    EXPECT_EQ(runs[t]->plates[0].parts[1].mesh, runs[0]->plates[0].parts[1].mesh);
    EXPECT_EQ(runs[t]->plates[0].parts[1].supports, runs[0]->plates[0].parts[1].supports);
  }
}

TEST(JobPrepare, VatOverflowNamesThePlate) {
  auto j = print_fixture::job();
  // That leaves room for 0.432 ml, while the cube alone takes 1 ml before its supports.
  j.profile.machine->vat_max_ml = 140.0;  // 139.568 ml stay in the vat
  auto r = job::prepare({part_of("cube", shapes::box({0, 0, 0}, {10, 10, 10}))}, j);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, JobError::Kind::VatOverflow);
  EXPECT_EQ(r.error().plate, 0u);
  // The text is matched only up to "1." because supports add a fraction that is not fixed here.
  EXPECT_TRUE(r.error().message().starts_with("print-vat-overflow: plate 0 needs 1.")) << r.error().message();
  EXPECT_NE(r.error().message().find("plus 139.6 ml left in the vat, the vat holds 140 ml"), std::string::npos);
}

TEST(JobPrepare, HollowSphereAndCubeShareAPlateInsideTheMargins) {
  const auto j = print_fixture::job();
  auto r = job::prepare({part_of("sphere", print_fixture::hollow_sphere(10, 9)),
                         part_of("cube", shapes::box({0, 0, 0}, {10, 10, 10}))},
                        j);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->plates.size(), 1u);
  const auto& plate = r->plates[0];
  // Part volumes (1135 and 1000 mm³) plus their supports.
  EXPECT_GT(plate.volume_ml, 2.135);
  EXPECT_LT(plate.volume_ml, 4.0);
  for (const auto& p : plate.parts) {
    qv_mesh::TriMesh all = p.mesh;
    // Supports can stand out past the part, so the margin has to hold for the box around both.
    for (const auto& s : p.supports) shapes::append(all, s);
    const auto box = all.aabb().value();
    EXPECT_GE(box.min[0], j.margin_mm - 0.01f) << p.id;
    EXPECT_GE(box.min[1], j.margin_mm - 0.01f) << p.id;
    EXPECT_LE(box.max[0], j.profile.build_mm[0] - j.margin_mm + 0.01f) << p.id;
    EXPECT_LE(box.max[1], j.profile.build_mm[1] - j.margin_mm + 0.01f) << p.id;
    EXPECT_GE(box.min[2], 0.0f);
    EXPECT_FALSE(p.supports.empty());
  }
  EXPECT_EQ(plate.height_mm, std::max(r->parts[0].height_mm, r->parts[1].height_mm));
}
