/*
 * Writes hand-built plates through write_plate_with and write_plate_stl into memory and checks the
 * bytes, the summary and the progress reports. placed and two_parts supply blocks on pins with
 * known volumes, so preparation is not needed, and write collects what one run yields. The file is
 * then parsed back and its header compared with the summary, while cancelled or overflowing runs
 * must leave the output empty. Previews and time stamps are tested on their own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "../goo/goo_fixture.hpp"
#include "qv_mesh/io.hpp"
#include "print_fixture.hpp"

using namespace qv_print;

namespace {

// At most three pins fit: pin i starts at x + 1 + 3i, so a fourth would begin at x + 10, the far
// edge of the block. Each pin ends at 2.5 mm, 0.5 mm inside the block, which joins the two.
part::PlacedPart placed(std::string id, float x, float y, int supports) {
  part::PlacedPart p;
  p.id = std::move(id);
  p.mesh = shapes::box({x, y, 2.0f}, {x + 10, y + 8, 6.0f});
  for (int i = 0; i < supports; ++i)
    p.supports.push_back(shapes::box({x + 1 + 3.0f * i, y + 1, 0.0f}, {x + 2 + 3.0f * i, y + 2, 2.5f}));
  return p;
}

job::PreparedPlate two_parts() {
  job::PreparedPlate plate;
  plate.parts.push_back(placed("a", 20, 20, 3));
  plate.parts.push_back(placed("b", 60, 30, 3));
  // The blocks end at 6 mm, which makes 60 layers of 100 µm.
  plate.height_mm = 6.0f;
  return plate;
}

struct Written {
  job::JobResult<job::PlateSummary> summary;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> progress;
};

Written write(const job::PreparedPlate& plate, const job::PrintJob& j, std::function<bool()> cancel = {}) {
  Written w;
  qv_mesh::io::VectorSink sink(w.bytes);
  // The time is passed in rather than read from the clock, so the header can be compared exactly.
  // The progress vector has no lock, so the callback must not run on two threads at once.
  w.summary = job::write_plate_with(
      plate, j, sink, [&](uint32_t done, uint32_t) { w.progress.push_back(done); }, cancel, "2026-12-20 05:09:04");
  return w;
}

}  // namespace

TEST(JobPlate, GooFileSummaryAndChecker) {
  const auto plate = two_parts();
  const auto j = print_fixture::job(100);
  auto w = write(plate, j);
  ASSERT_TRUE(w.summary) << w.summary.error().message();
  const auto& s = *w.summary;
  EXPECT_EQ(s.parts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.layers, 60u);
  ASSERT_EQ(w.progress.size(), 60u);
  for (uint32_t i = 0; i < 60; ++i) EXPECT_EQ(w.progress[i], i + 1);
  // Two 10 x 8 x 4 mm blocks and six 1 x 1 x 2.5 mm pins.
  EXPECT_NEAR(s.volume_ml, (2 * 320 + 6 * 2.5) / 1000.0, 0.01);
  // The density is stored as a float; the plain double 1.1 differs from it by more than this
  // comparison allows.
  EXPECT_DOUBLE_EQ(s.weight_g, double(1.1f) * s.volume_ml);
  EXPECT_EQ(s.preheat_s, 450u);
  EXPECT_EQ(s.tank_target_c, machine::MachineParams::dental_45().tank_target_c);
  EXPECT_NEAR(s.resin_needed_ml, s.volume_ml + 139.568, 1e-9);
  EXPECT_EQ(s.est_time_s, job::estimate_time_s(j.settings, j.profile.machine, machine::ReleaseMode::Slow, 60));

  auto file = goo::GooFile::parse(w.bytes);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->header.print_time_s, s.est_time_s);
  EXPECT_FLOAT_EQ(file->header.volume, float(s.volume_ml * 1000.0));  // mm³, not ml
  EXPECT_FLOAT_EQ(file->header.weight_g, float(s.weight_g));
  EXPECT_EQ(file->header.software_version, "0.3.0-alpha.10");
  EXPECT_EQ(file->header.file_time, "2026-12-20 05:09:04");
  EXPECT_EQ(file->header.small_preview, job::preview(plate, j, 116));
  EXPECT_EQ(file->header.big_preview, job::preview(plate, j, 290));
  if (goo_fixture::have_python()) {
    goo_fixture::TempDir dir;
    goo_fixture::write_file(dir.path / "plate_01.goo", w.bytes);
    const auto c = goo_fixture::check_file(dir.path / "plate_01.goo", 60);
    EXPECT_EQ(c.status, 0) << c.output;
  }
}

TEST(JobPlate, WithoutMachineParamsCancelOverflowAndNoLayers) {
  const auto plate = two_parts();
  auto plain = print_fixture::job(100);
  plain.profile.machine.reset();
  auto w = write(plate, plain);
  ASSERT_TRUE(w.summary);
  EXPECT_FALSE(w.summary->tank_target_c);
  EXPECT_TRUE(part::to_json(*w.summary)->at("tank_target_c").is_null());
  EXPECT_EQ(w.summary->preheat_s, 0u);
  EXPECT_EQ(w.summary->resin_needed_ml, w.summary->volume_ml);
  EXPECT_EQ(w.summary->est_time_s, 3 * 31 + 57 * 3.5 + 0.5);  // 292.5 rounds away from zero

  // Cancelled after three layers: nothing reaches the sink.
  int asked = 0;
  // Three questions are answered no and the fourth yes, matching a last progress report of 3.
  auto c = write(plate, plain, [&] { return ++asked > 3; });
  EXPECT_EQ(c.summary.error().message(), "print-cancelled");
  EXPECT_TRUE(c.bytes.empty());
  EXPECT_EQ(c.progress.back(), 3u);

  auto small_vat = print_fixture::job(100);
  // Only 0.032 ml of room remains above the resin left in the vat, and the plate needs about 0.65
  // ml.
  small_vat.profile.machine->vat_max_ml = 139.6;
  auto o = write(plate, small_vat);
  EXPECT_EQ(o.summary.error().kind, job::JobError::Kind::VatOverflow);
  EXPECT_TRUE(o.bytes.empty());

  job::PreparedPlate empty;
  EXPECT_EQ(write(empty, plain).summary.error().message(), "print-no-parts: nothing to print");

  // A part whose top lies below the first layer's plane: no layer at all.
  job::PreparedPlate flat;
  flat.parts.push_back(placed("flat", 10, 10, 0));
  flat.parts[0].mesh = shapes::box({10, 10, 0}, {20, 20, 0.04f});
  auto f = write(flat, plain);
  ASSERT_TRUE(f.summary);
  EXPECT_EQ(f.summary->layers, 0u);
  EXPECT_TRUE(f.progress.empty());
  EXPECT_TRUE(goo::GooFile::parse(f.bytes));
}

TEST(JobPlate, PreviewsAndFileTime) {
  const auto j = print_fixture::job();
  job::PreparedPlate plate;
  plate.parts.push_back(placed("left", 0.5f, 50, 1));
  const auto img = job::preview(plate, j, 116);
  auto at = [&](const std::vector<uint16_t>& im, int r, int c) { return im[size_t(r) * 116 + size_t(c)]; };
  // The plate's 211.68 mm fill 116 pixels, so its 118.37 mm take about 64.9 rows, centred from
  // 25.6 to 90.4; rows 26 to 89 have their centres inside.
  EXPECT_EQ(at(img, 25, 100), job::kBackground);
  EXPECT_EQ(at(img, 26, 100), job::kPlateColour);
  EXPECT_EQ(at(img, 89, 100), job::kPlateColour);
  EXPECT_EQ(at(img, 90, 100), job::kBackground);
  // The part at the left end (rows about 53 to 57).
  EXPECT_EQ(at(img, 55, 3), job::kPartColour);
  EXPECT_EQ(at(img, 55, 112), job::kPlateColour);
  auto mirrored = j;
  mirrored.profile.mirror_x = true;
  const auto m = job::preview(plate, mirrored, 116);
  EXPECT_EQ(at(m, 55, 3), job::kPlateColour);
  // Mirroring sends column 3 to 115 - 3 = 112.
  EXPECT_EQ(at(m, 55, 112), job::kPartColour);
  auto none = j;
  // A width of zero gives no scale to draw at, and the picture stays black.
  none.profile.build_mm = {0.0f, 118.0f, 200.0f};
  const auto black = job::preview(plate, none, 116);
  EXPECT_TRUE(std::all_of(black.begin(), black.end(), [](uint16_t p) { return p == 0; }));

  EXPECT_EQ(job::file_time(1797743344), "2026-12-20 05:09:04");
  EXPECT_EQ(job::file_time(0), "1970-01-01 00:00:00");
  EXPECT_EQ(job::file_time(951782400), "2000-02-29 00:00:00");
  EXPECT_EQ(job::file_time_now().size(), 19u);
}

TEST(JobPlate, StlHoldsEveryMeshInPlateOrder) {
  const auto plate = two_parts();
  std::vector<uint8_t> bytes;
  qv_mesh::io::VectorSink sink(bytes);
  ASSERT_TRUE(job::write_plate_stl(plate, sink));
  // A binary STL has an 84-byte head and 50 bytes for each triangle: eight boxes of twelve
  // triangles make 4,884 bytes.
  ASSERT_EQ(bytes.size(), 84u + 8 * 12 * 50);
  auto back = qv_mesh::io::read_bytes(bytes, qv_mesh::io::MeshFormat::Stl, 0.0f).value();
  ASSERT_EQ(back.faces.size(), 96u);
  // Triangle 12 (the first support of part a) and 48 (part b) in order.
  auto corner = [&](size_t face) {
    float r[3];
    // Skips the 12-byte normal; the copy avoids reading floats from an address that may not be
    // aligned for them.
    std::memcpy(r, bytes.data() + 84 + face * 50 + 12, 12);
    return qv_mesh::Vec3f{r[0], r[1], r[2]};
  };
  EXPECT_EQ(corner(0), plate.parts[0].mesh.triangle(0)[0]);
  EXPECT_EQ(corner(12), plate.parts[0].supports[0].triangle(0)[0]);
  EXPECT_EQ(corner(48), plate.parts[1].mesh.triangle(0)[0]);
  EXPECT_EQ(corner(95), plate.parts[1].supports[2].triangle(11)[0]);
}
