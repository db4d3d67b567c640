/*
 * Slices whole plates with the real printer profile and checks lit pixels, volume, errors and the
 * finished GOO file. Most plates go through write_plate, which feeds each sliced layer to the
 * writer while counting lit pixels independently. The other tests call slice_plate with a small
 * consumer of their own, to discard layers, count calls or stop early. The last test hands files,
 * intact and damaged, to an external Python checker.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../goo/goo_fixture.hpp"
#include "qv_base/version.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/solid.hpp"
#include "qv_print/goo/goo.hpp"
#include "qv_print/slice/slice.hpp"
#include "shapes.hpp"

namespace {

using namespace qv_print;
using qv_print::goo::GooError;
using Refs = std::vector<std::reference_wrapper<const qv_mesh::TriMesh>>;

// One shared instance, so that the case table in InputErrors can hold its address.
const profile::PrinterProfile& printer() {
  static const auto p = profile::saturn_4_ultra_16k();
  return p;
}

struct Written {
  std::vector<uint8_t> bytes;
  double volume = 0.0;
  std::vector<uint64_t> lit;  // per layer, from the runs handed over
};

// Slices a plate straight into a GOO file, then rewrites the header with the
// sliced volume.
Written write_plate(const Refs& meshes, const profile::PrinterProfile& p = printer(), uint32_t layer_um = 50) {
  // The header needs the number of layers before any layer is sliced, so it is computed separately
  // here.
  const uint32_t n = slice::layer_count(meshes, layer_um);
  goo::JobSettings job = goo_fixture::job();
  job.layer_um = layer_um;
  auto header = goo::Header::create(p, job, n, qv_base::kVersion, "2026-12-26 10:00:00");
  // The function returns a value, so the fatal ASSERT macros, which need a void function, cannot
  // be used; a failure is recorded and execution goes on.
  EXPECT_TRUE(header);
  auto w = goo::GooWriter::create({}, *header, job);
  EXPECT_TRUE(w);
  Written out;
  auto volume = slice::slice_plate(meshes, p, layer_um, [&](uint32_t k, slice::SlicedLayer l) -> goo::GooResult<void> {
    // Layers must arrive in order from 0, without gaps: the number of layers seen so far is the
    // index expected next.
    EXPECT_EQ(k, out.lit.size());
    uint64_t lit = 0;
    for (const auto& r : l.runs) lit += r.value ? r.length : 0;
    out.lit.push_back(lit);
    // A writer error is returned to slice_plate, which ends the slicing with it.
    return w->write_layer(l.runs);
  });
  EXPECT_TRUE(volume) << volume.error().message();
  out.volume = *volume;
  auto bytes = std::move(*w).finish();
  EXPECT_TRUE(bytes) << bytes.error().message();
  // The volume is known only after the last layer, when the header is already in the buffer. The
  // header is serialised again and copied over the front of the file, leaving the layers behind it
  // in place.
  header->volume = float(out.volume);
  auto hb = header->to_bytes();
  std::copy(hb->begin(), hb->end(), bytes->begin());
  out.bytes = std::move(*bytes);
  return out;
}

TEST(SlicePlate, TenMillimetreCube) {
  const auto cube = shapes::box({20, 20, 0}, {30, 30, 10});
  // A positive volume confirms that the faces point outward before the slicer is tested with them.
  ASSERT_GT(qv_mesh::solid_topology(cube).volume, 0.0);
  const Refs plate{cube};
  EXPECT_EQ(slice::layer_count(plate, 50), 200u);
  const Written w = write_plate(plate);
  ASSERT_EQ(w.lit.size(), 200u);
  // Columns 1429..2142 (714) and rows 1053..1578 (526) have their centres inside.
  for (uint64_t lit : w.lit) EXPECT_EQ(lit, 714u * 526u);
  // 714 × 526 × 200 pixels of 0.014 × 0.019 × 0.05 mm give about 999.0 mm³. Whole pixels cannot
  // match the cube's edges exactly, hence the tolerance of 1.5 below.
  EXPECT_DOUBLE_EQ(w.volume, 0.014 * 0.019 * double(714 * 526 * 200) * 50 / 1000);
  EXPECT_NEAR(w.volume, 1000.0, 1.5);

  auto file = goo::GooFile::parse(w.bytes);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->header.software_version, qv_base::kVersion);
  EXPECT_EQ(file->layers.size(), 200u);
  EXPECT_EQ(file->layers[199].settings.layer_z_mm, 10.0f);

  // A top at 10.03 mm gives one layer more.
  const auto taller = shapes::box({20, 20, 0}, {30, 30, 10.03f});
  // Layer k is cut at its middle, (2k + 1) × 50 / 2000 mm. Layer 200 is cut at 10.025 mm, which is
  // still below 10.03.
  EXPECT_EQ(slice::layer_count(Refs{taller}, 50), 201u);
}

TEST(SlicePlate, SphereVolume) {
  const double r = 10.0, pi = 3.14159265358979323846;
  // The ball rests on the plate and is 20 mm high, so it takes 200 layers of 100 µm.
  const auto ball = shapes::sphere({60, 60, 10}, r, 180, 360);
  const double mesh_volume = qv_mesh::solid_topology(ball).volume;
  const double exact = 4.0 / 3.0 * pi * r * r * r;
  const Refs plate{ball};
  // A coarser layer keeps the test quick; the pixels are the printer's.
  const auto v = slice::slice_plate(plate, printer(), 100, [](uint32_t, slice::SlicedLayer) -> goo::GooResult<void> {
    return {};
  });
  ASSERT_TRUE(v);
  EXPECT_NEAR(*v / exact, 1.0, 0.005) << *v << " of " << exact;
  // The mesh is inscribed in the true sphere and slightly smaller, so the result is held against
  // both volumes.
  EXPECT_NEAR(*v / mesh_volume, 1.0, 0.005);
  RecordProperty("sphere_volume_mm3", std::to_string(*v));
}

TEST(SlicePlate, SameFileForAnyThreadCount) {
  // Overlapping parts, a hollow box and a reversed one, more layers than one
  // batch, part of it beyond the image.
  auto hollow = shapes::box({40, 40, 0}, {50, 50, 3});
  auto cavity = shapes::box({42, 42, 1}, {48, 48, 2});
  shapes::flip(cavity);
  shapes::append(hollow, cavity);
  const auto a = shapes::box({1, 1, 0}, {6, 8, 2.2f});
  const auto b = shapes::box({4, 2, 0.5f}, {9, 5, 3});
  // The ball reaches x = 213 mm, past the 211.68 mm image, and starts at z = -6, below the plate.
  // Its top at 10 mm sets the 200 layers.
  const auto ball = shapes::sphere({205, 60, 2}, 8, 24, 48);
  const Refs plate{a, b, hollow, ball};
  const auto runs = qv_jobs::under_thread_counts([&] { return write_plate(plate); });
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].lit.size(), 200u);
  EXPECT_EQ(runs[0].bytes, runs[1].bytes);
  EXPECT_EQ(runs[0].bytes, runs[2].bytes);
  // The volume must be bit-identical too, so floating-point additions may not depend on how
  // threads share the work.
  EXPECT_EQ(runs[0].volume, runs[2].volume);
  double sum = 0;
  for (uint64_t lit : runs[0].lit) sum += 0.019 * 0.014 * double(lit) * 50 / 1000;
  // Here the terms are multiplied and added in another way than in the slicer, so only a relative
  // match is asked for.
  EXPECT_NEAR(runs[0].volume, sum, 1e-9 * sum);
}

TEST(SlicePlate, InputErrors) {
  const auto cube = shapes::box({0, 0, 0}, {1, 1, 1});
  auto bad_index = cube;
  // A box has vertices 0 to 7, so 8 is the first index out of range.
  bad_index.faces[3][1] = 8;
  auto nan_vertex = cube;
  nan_vertex.vertices[5][1] = NAN;
  auto unused_nan = cube;
  // No face uses this vertex, so the infinite coordinate must be ignored and the plate accepted.
  unused_nan.vertices.push_back({INFINITY, 0, 0});
  // 220.05 mm needs 4401 layers of 50 µm, one more than the 4400 that fit in 220 mm.
  const auto tall = shapes::box({0, 0, 0}, {1, 1, 220.05f});
  auto p_nan = printer();
  p_nan.pixel_pitch_y_um = NAN;
  auto p_zero = printer();
  p_zero.pixel_pitch_x_um = 0;
  auto p_low = printer();
  p_low.build_mm[2] = 1.0f;  // 1000 µm: 20 layers of 50 µm fit exactly
  auto p_nan_height = printer();
  p_nan_height.build_mm[2] = NAN;
  auto p_huge = printer();
  p_huge.resolution_y = 1u << 30;
  const auto fits = shapes::box({0, 0, 0}, {1, 1, 1.0f});
  // Layer 20 is cut at 1.025 mm, below this top, so 21 layers are needed where 20 fit.
  const auto one_more = shapes::box({0, 0, 0}, {1, 1, 1.03f});
  struct Case {
    const char* what;
    Refs meshes;
    const profile::PrinterProfile* p;
    uint32_t layer_um;
    std::string message;  // empty: accepted
  };
  // Some cases hold several errors to fix which is reported first: layer height 0 wins over a NaN
  // pitch and a bad index. With two faulty meshes, the one listed first decides. A NaN build
  // height is refused even without meshes.
  const Case cases[] = {
      {"layer height first", {bad_index}, &p_nan, 0, "goo-field: layer height"},
      {"pitch NaN", {cube}, &p_nan, 50, "goo-field: pixel pitch"},
      {"pitch zero", {cube}, &p_zero, 50, "goo-field: pixel pitch"},
      {"index", {cube, bad_index}, &printer(), 50, "goo-field: triangle index out of range"},
      {"non-finite", {nan_vertex}, &printer(), 50, "goo-field: non-finite vertex"},
      {"index before coordinates", {nan_vertex, bad_index}, &printer(), 50, "goo-field: non-finite vertex"},
      {"unreferenced vertex", {unused_nan}, &printer(), 50, ""},
      {"build height", {tall}, &printer(), 50, "goo-field: plate taller than the build volume"},
      {"exactly the build height", {fits}, &p_low, 50, ""},
      {"one layer over", {one_more}, &p_low, 50, "goo-field: plate taller than the build volume"},
      {"NaN height", {}, &p_nan_height, 50, "goo-field: plate taller than the build volume"},
      {"image too large", {cube}, &p_huge, 50, "goo-field: resolution"},
      {"no meshes", {}, &printer(), 50, ""},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto r = slice::slice_plate(c.meshes, *c.p, c.layer_um, [&](uint32_t, slice::SlicedLayer) -> goo::GooResult<void> {
      ++calls;
      return {};
    });
    if (c.message.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is never called on
      // a successful result.
      EXPECT_TRUE(r) << c.what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.message) << c.what;
      // Input must be checked in full before the first layer is handed over, so a refused plate
      // leaves no partial output.
      EXPECT_EQ(calls, 0) << c.what;
    }
  }
  auto empty = slice::slice_plate(Refs{}, printer(), 50, [](uint32_t, slice::SlicedLayer) -> goo::GooResult<void> {
    ADD_FAILURE() << "no layer to consume";
    return {};
  });
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0.0);
  // At or below half a layer: no layer at all.
  const auto flat = shapes::box({0, 0, 0}, {1, 1, 0.0625f});
  // The first cut is at 125 / 2000 = 0.0625 mm, exact in a float. A top lying on the plane does
  // not count as crossing it.
  EXPECT_EQ(slice::layer_count(Refs{flat}, 125), 0u);
}

TEST(SlicePlate, ConsumerErrorStopsInOrder) {
  const auto cube = shapes::box({10, 10, 0}, {12, 12, 5});  // 100 layers
  // The stops cover the first and last layers and both sides of the smallest batch, 8 layers: 7
  // ends the first batch and 8 begins the second.
  for (uint32_t stop : {0u, 7u, 8u, 57u, 99u}) {
    const auto seen = qv_jobs::under_thread_counts([&] {
      std::vector<uint32_t> ks;
      auto r = slice::slice_plate(Refs{cube}, printer(), 50, [&](uint32_t k, slice::SlicedLayer) -> goo::GooResult<void> {
        ks.push_back(k);
        if (k == stop) return std::unexpected(GooError::field("cancelled"));
        return {};
      });
      EXPECT_FALSE(r);
      if (!r) {
        EXPECT_EQ(r.error().message(), "goo-field: cancelled");
      }
      return ks;
    });
    // The consumer must see 0 to stop and nothing later, even if further layers of the batch were
    // already computed.
    std::vector<uint32_t> want(stop + 1);
    for (uint32_t i = 0; i <= stop; ++i) want[i] = i;
    for (const auto& ks : seen) EXPECT_EQ(ks, want) << stop;
  }
  // The size is four times the argument, held between 8 and 96: 3 gives 12, while 1 is raised to 8
  // and 64 is cut to 96.
  EXPECT_EQ(slice::batch_size(1), 8u);
  EXPECT_EQ(slice::batch_size(2), 8u);
  EXPECT_EQ(slice::batch_size(3), 12u);
  EXPECT_EQ(slice::batch_size(24), 96u);
  EXPECT_EQ(slice::batch_size(64), 96u);
}

TEST(GooChecker, AcceptsOursAndRefusesDamage) {
  if (!goo_fixture::have_python()) GTEST_SKIP() << "python3 missing";
  goo_fixture::TempDir dir;
  const auto cube = shapes::box({20, 20, 0}, {30, 30, 10});
  const Written w = write_plate(Refs{cube});
  const auto path = dir.path / "plate_01.goo";
  goo_fixture::write_file(path, w.bytes);
  const auto ok = goo_fixture::check_file(path, 200);
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("layers=200 lit=" + std::to_string(714u * 526u * 200u)), std::string::npos) << ok.output;

  // A plate with several parts and a hollow; and the zero-layer file.
  auto hollow = shapes::box({40, 40, 0}, {50, 50, 3});
  auto cavity = shapes::box({42, 42, 1}, {48, 48, 2});
  shapes::flip(cavity);
  shapes::append(hollow, cavity);
  const auto ball = shapes::sphere({100, 60, 4}, 4, 24, 48);
  goo_fixture::write_file(dir.path / "plate_02.goo", write_plate(Refs{hollow, ball}).bytes);
  // The ball's top at 8 mm gives 160 layers of 50 µm; the hollow box ends at 3 mm.
  EXPECT_EQ(goo_fixture::check_file(dir.path / "plate_02.goo", 160).status, 0)
      << goo_fixture::check_file(dir.path / "plate_02.goo").output;
  goo_fixture::write_file(dir.path / "plate_03.goo", write_plate(Refs{}).bytes);
  EXPECT_EQ(goo_fixture::check_file(dir.path / "plate_03.goo", 0).status, 0);

  // Damage on a small file: a 2 mm cube in 20 layers of 100 µm.
  const auto small = shapes::box({20, 20, 0}, {22, 22, 2});
  const Written sw = write_plate(Refs{small}, printer(), 100);
  ASSERT_EQ(sw.lit.size(), 20u);
  goo_fixture::write_file(dir.path / "plate_04.goo", sw.bytes);
  EXPECT_EQ(goo_fixture::check_file(dir.path / "plate_04.goo", 20).status, 0);
  const size_t first = goo::kHeaderSize;
  // The first layer's data size is stored big-endian just before the data, which starts at offset
  // 70. The damage cases use it to find the checksum, the last data byte, and the delimiter after
  // it.
  const uint32_t size0 = uint32_t(sw.bytes[first + 66]) << 24 | uint32_t(sw.bytes[first + 67]) << 16 |
                         uint32_t(sw.bytes[first + 68]) << 8 | sw.bytes[first + 69];
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Each entry spoils one thing only. XOR with a non-zero mask always changes the byte, whereas a
  // plain assignment works only while the written value differs from the one in a good file.
  const Case cases[] = {
      {"checksum", [&](auto& b) { b[first + 70 + size0 - 1] ^= 0x01; }},
      {"magic", [](auto& b) { b[5] = 1; }},
      {"layer offset", [](auto& b) { b[195473] ^= 1; }},
      {"layer z", [&](auto& b) { b[first + 9] ^= 0x01; }},
      {"layer count", [](auto& b) { b[195313] ^= 1; }},
      {"coverage", [](auto& b) { b[195315] ^= 1; }},
      {"volume", [](auto& b) { b[195451] ^= 0x40; }},
      {"end marker", [](auto& b) { b.back() = 7; }},
      {"truncated", [](auto& b) { b.resize(b.size() - 20); }},
      {"data delimiter", [&](auto& b) { b[first + 70 + size0] = 0; }},
  };
  for (const auto& c : cases) {
    // A fresh copy each time keeps one kind of damage from hiding the next.
    auto b = sw.bytes;
    c.damage(b);
    const auto p = dir.path / "damaged.goo";
    goo_fixture::write_file(p, b);
    // No layer count is passed, so the checker has to find the damage from the file alone.
    const auto r = goo_fixture::check_file(p);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.output;
    // An uncaught Python exception also exits with status 1; the prefix, matched at position 0,
    // shows that the checker reported the damage itself.
    EXPECT_EQ(r.output.rfind("error: ", 0), 0u) << c.what << ": " << r.output;
  }
}

}  // namespace
