/*
 * Exercises the format-independent layer of mesh reading and writing: choosing a format from the
 * path, guessing and converting units, checking the mesh, and handling files on disk. Reads run
 * from bytes in memory or from a scratch folder, and failures are compared by kind, system error
 * code or exact message. Writes are tested against a byte vector, a sink that always fails, and
 * real files, where the folder listing shows whether anything was left behind.
 */
#include "qv_mesh/io.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <chrono>
#include <cmath>

#include "io_test_util.hpp"

using namespace qv_mesh;
using namespace qv_mesh::testing;
using io::MeshFormat;
using io::Units;

namespace {

// Starts at 1 instead of 0, so a detector that looked at the largest coordinate and not at the
// extent would give another answer.
TriMesh span_mesh(float s) { return TriMesh({{1, 1, 1}, {1 + s, 1 + s / 2, 1}}, {}); }

// Refuses every write and counts the attempts, which shows whether a writer carries on after an
// error.
class FailingSink final : public io::ByteSink {
 public:
  size_t calls = 0;
  std::error_code write(std::span<const uint8_t>) override {
    ++calls;
    return std::make_error_code(std::errc::no_space_on_device);
  }
};

}  // namespace

TEST(MeshFormat, FromPath) {
  struct Case {
    const char* path;
    std::optional<MeshFormat::Value> format;
  };
  // Case is ignored and only the last extension of the file name counts. ".stl" is a hidden file
  // without an extension, while "..stl" has the stem "." and so does have one; an extension on a
  // folder does not help.
  const Case cases[] = {
      {"scan.STL", MeshFormat::Stl}, {"a/b/c.Obj", MeshFormat::Obj}, {"x.PLY", MeshFormat::Ply},
      {"..stl", MeshFormat::Stl},    {"scan.stl.bak", std::nullopt}, {"stl", std::nullopt},
      {".stl", std::nullopt},        {"dir.stl/scan", std::nullopt}, {"scan.", std::nullopt},
      {"scan.xyz", std::nullopt},    {"scan.st\xFFl", std::nullopt},
  };
  for (const Case& c : cases) {
    auto f = MeshFormat::from_path(c.path);
    if (c.format) {
      ASSERT_TRUE(f) << c.path;
      EXPECT_EQ(*f, *c.format) << c.path;
    } else {
      ASSERT_FALSE(f) << c.path;
      EXPECT_EQ(f.error().message(), std::string("unsupported mesh format: ") + c.path);
    }
  }
  EXPECT_EQ(MeshFormat(MeshFormat::Ply).extension(), "ply");
}

TEST(Units, TextForms) {
  for (Units u : {Units::Meters, Units::Centimeters, Units::Millimeters, Units::Micrometers})
    EXPECT_EQ(io::units_from_text(io::units_text(u)), u);
  EXPECT_EQ(io::units_text(Units::Micrometers), "um");
  EXPECT_EQ(io::units_debug(Units::Centimeters), "Centimeters");
  // Matching is exact: neither case nor trailing blanks are forgiven.
  EXPECT_FALSE(io::units_from_text("MM"));
  EXPECT_FALSE(io::units_from_text("mm "));
  EXPECT_FALSE(io::units_from_text(""));
}

TEST(Units, DetectionBounds) {
  struct Case {
    float span;
    Units units;
  };
  // The ranges include both ends: 0.02 to 0.2 is metres, 2 to 20 centimetres, 20000 to 200000
  // micrometres, and anything else millimetres. Each of the three corresponds to an object of 20
  // to 200 mm; for example 0.2 m and 20 cm are both 200 mm.
  const Case cases[] = {
      {0.0f, Units::Millimeters},      {0.0199f, Units::Millimeters},  {0.02f, Units::Meters},
      {0.2f, Units::Meters},           {0.21f, Units::Millimeters},    {1.99f, Units::Millimeters},
      {2.0f, Units::Centimeters},      {20.0f, Units::Centimeters},    {20.01f, Units::Millimeters},
      {19999.0f, Units::Millimeters},  {20000.0f, Units::Micrometers}, {200000.0f, Units::Micrometers},
      {200001.0f, Units::Millimeters},
  };
  for (const Case& c : cases) {
    // Built so that max - min is exactly the span in single precision.
    TriMesh m({{0, 0, 0}, {c.span, c.span / 4, 0}}, {});
    auto u = io::detect_units(m);
    ASSERT_TRUE(u);
    EXPECT_EQ(*u, c.units) << c.span;
  }
  // Without an extent to judge, the answer falls back to millimetres.
  EXPECT_EQ(*io::detect_units(TriMesh{}), Units::Millimeters);
  EXPECT_EQ(*io::detect_units(TriMesh({{5, 5, 5}}, {})), Units::Millimeters);
  EXPECT_EQ(*io::detect_units(span_mesh(0.1f)), Units::Meters);
}

TEST(Units, NonFiniteAndNormalisation) {
  // The NaN sits in a vertex that no face uses, and it still stops the conversion.
  TriMesh m({{0.1f, 0, 0}, {0, 0.05f, 0}, {0, 0, std::nanf("")}}, {{0, 1, 0}});
  auto u = io::normalize_units(m);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), "invalid mesh data: non-finite vertex positions");
  // A failed conversion must leave the mesh as it was, not partly scaled.
  EXPECT_EQ(m.vertices[0][0], 0.1f);

  // With the NaN vertex gone the largest extent is 0.1, which reads as metres and scales by 1000.
  m.vertices.pop_back();
  m.normals = std::vector<Vec3f>{{0, 0.6f, 0.8f}, {1, 0, 0}};
  u = io::normalize_units(m);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, Units::Meters);
  EXPECT_EQ(m.vertices[0], (Vec3f{0.1f * 1000.0f, 0, 0}));
  EXPECT_EQ(m.vertices[0][0], 100.0f);
  // Scaling positions evenly does not turn normals, so they keep their unit length.
  EXPECT_EQ((*m.normals)[0], (Vec3f{0, 0.6f, 0.8f}));
}

TEST(Units, ScaleToMm) {
  // -0 and the float just above 1 would both reveal needless arithmetic; the bits are compared
  // because == treats -0 and +0 as equal.
  TriMesh m({{1, 2, 3}, {-0.0f, 0.1f, std::nextafter(1.0f, 2.0f)}}, {});
  TriMesh same = m;
  same.scale_to_mm(Units::Millimeters);
  for (size_t i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(std::bit_cast<uint32_t>(same.vertices[i][k]), std::bit_cast<uint32_t>(m.vertices[i][k]));
  TriMesh cm = m;
  cm.scale_to_mm(Units::Centimeters);
  EXPECT_EQ(cm.vertices[0], (Vec3f{10, 20, 30}));
  TriMesh um = m;
  um.scale_to_mm(Units::Micrometers);
  // The expected values use multiplication by 0.001f, since dividing by 1000 can round
  // differently.
  EXPECT_EQ(um.vertices[0], (Vec3f{1 * 0.001f, 2 * 0.001f, 3 * 0.001f}));
}

TEST(MeshIo, ReadChecksTheMesh) {
  // An OBJ face cannot point past the vertices, but a PLY face can: the check
  // reports it.
  constexpr std::string_view ply =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0 1 0 0 0 1 0\n3 0 1 3\n";
  auto r = io::read_bytes(bytes_of(ply), MeshFormat::Ply, 0.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "triangle 0 references vertex 3, but the mesh has 3 vertices");
  // Vertices without faces are a valid scan; the object count is then present and 0.
  auto s = io::read_scan_bytes(bytes_of("v 0 0 0\n"), MeshFormat::Obj, 0.0f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->objects, 0u);
  EXPECT_EQ(s->format, MeshFormat::Obj);
  auto e = io::read_bytes(bytes_of("solid\nvertex 1 2\n"), MeshFormat::Stl, 0.0f);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "invalid STL data: line 2: bad vertex");
}

TEST(MeshIo, ReadScanFromFiles) {
  TempDir dir;
  // Unknown extension: rejected before the (missing) file is opened.
  auto missing = io::read_scan(dir.path / "scan.xyz", 0.0f);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, MeshErrorKind::UnsupportedFormat);
  // A known extension gets as far as opening the file, so this time the system error comes
  // through.
  auto nofile = io::read_scan(dir.path / "scan.stl", 0.0f);
  ASSERT_FALSE(nofile);
  EXPECT_EQ(nofile.error().kind, MeshErrorKind::Io);
  EXPECT_EQ(nofile.error().io, std::errc::no_such_file_or_directory);

  write_all(dir.path / "tri.obj", bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  auto o = io::read_scan(dir.path / "tri.obj", 0.0f);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->objects, 1u);
  EXPECT_EQ(o->mesh.faces.size(), 1u);
  auto fixture = io::read_scan(std::filesystem::path(QV_TEST_DATA_DIR) / "tetra_ascii.stl", 0.0f);
  ASSERT_TRUE(fixture) << fixture.error().message();
  // STL reports no object count at all, unlike the 0 that OBJ gives for a file without faces.
  EXPECT_FALSE(fixture->objects);
  EXPECT_EQ(fixture->format, MeshFormat::Stl);
  // Four facets store 12 corners, so 4 vertices means that equal corners were merged.
  EXPECT_EQ(fixture->mesh.vertices.size(), 4u);
  EXPECT_EQ(fixture->mesh.faces.size(), 4u);
  auto with = io::read_with(std::filesystem::path(QV_TEST_DATA_DIR) / "tetra_ascii.stl", MeshFormat::Stl, 0.0f);
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, fixture->mesh);
}

// Hostile scan files: a link to /dev/zero, a FIFO without a writer and a
// 64 GiB sparse file end at once with a clear Io error instead of reading
// forever or allocating the file.
TEST(MeshIo, ReadScanRefusesEndlessAndHugeFiles) {
  TempDir dir;
  std::filesystem::create_symlink("/dev/zero", dir.path / "zero.stl");
  // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to be
  // found out without waiting.
  ASSERT_EQ(::mkfifo((dir.path / "pipe.ply").c_str(), 0600), 0);
  write_all(dir.path / "huge.obj", bytes_of("v 0 0 0\n"));
  // Growing the file only sets its length; the test does not need 64 GiB of disk.
  std::filesystem::resize_file(dir.path / "huge.obj", uint64_t(64) << 30);
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"zero.stl", "not a regular file"},
      {"pipe.ply", "not a regular file"},
      {"huge.obj", "file larger than the size limit"},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    auto r = io::read_scan(dir.path / c.name, 0.0f);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, MeshErrorKind::Io) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(MeshIo, WriteChecksFirstAndReportsSinkErrors) {
  TriMesh bad({{0, 0, 0}}, {{0, 0, 1}});
  for (MeshFormat f : {MeshFormat::Stl, MeshFormat::Obj, MeshFormat::Ply}) {
    // The index check runs before any output, so the vector stays empty.
    std::vector<uint8_t> out;
    auto r = io::write_to(out, bad, f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, MeshErrorKind::IndexOutOfRange);
    EXPECT_TRUE(out.empty());
    FailingSink sink;
    // A face that repeats one valid index passes the check, so this mesh gets as far as the sink.
    auto e = io::write_to(sink, TriMesh({{0, 0, 0}}, {{0, 0, 0}}), f);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, MeshErrorKind::Io);
    EXPECT_EQ(e.error().io, std::errc::no_space_on_device);
    EXPECT_EQ(sink.calls, 1u);
  }
}

TEST(MeshIo, WriteGoesThroughATemporaryFile) {
  TempDir dir;
  const auto target = dir.path / "out.stl";
  TriMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  ASSERT_TRUE(io::write(target, m, MeshFormat::Stl));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.stl"}));
  // 80 header bytes, 4 for the count and 50 per triangle: 84 + 50 = 134, and 184 with two.
  EXPECT_EQ(read_all(target).size(), 134u);
  auto back = io::read_with(target, MeshFormat::Stl, 0.0f);
  ASSERT_TRUE(back);
  // Merging numbers the corners in order of first appearance, which restores 0, 1, 2.
  EXPECT_EQ(back->faces, m.faces);

  // Replacing works; a mesh that fails the check leaves the old file alone.
  m.faces.push_back({2, 1, 0});
  ASSERT_TRUE(io::write(target, m, MeshFormat::Stl));
  EXPECT_EQ(read_all(target).size(), 184u);
  TriMesh bad({{0, 0, 0}}, {{0, 0, 1}});
  EXPECT_FALSE(io::write(target, bad, MeshFormat::Stl));
  EXPECT_FALSE(io::write(dir.path / "new.obj", bad, MeshFormat::Obj));
  EXPECT_EQ(read_all(target).size(), 184u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.stl"}));

  // A folder in the way of the rename: Io, no temporary file left behind.
  std::filesystem::create_directories(dir.path / "taken.ply" / "inner");
  // A file cannot be renamed over a folder, so the failure comes at the last step, after the data
  // was written.
  auto r = io::write(dir.path / "taken.ply", m, MeshFormat::Ply);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, MeshErrorKind::Io);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.stl", "taken.ply"}));
  // A missing folder: Io.
  auto nodir = io::write(dir.path / "no" / "such.obj", m, MeshFormat::Obj);
  ASSERT_FALSE(nodir);
  EXPECT_EQ(nodir.error().io, std::errc::no_such_file_or_directory);
}
