/*
 * Builds projects with known contents and takes saved archives apart so that tests can compare or
 * alter them. The meshes depend only on the arguments of grid, so their references repeat from
 * call to call, while scan ids are random. An archive is read into a list of entries in file
 * order, which a test may edit in memory and then pack again. Editing data leaves the manifest's
 * digests and lengths as they were until relist recomputes them, so a test can choose whether the
 * two agree.
 */
#pragma once
// Shared pieces of the project tests: a small module state, sample
// projects, a scratch folder, and an archive rewriter for damaged files.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/finite.hpp"
#include "qv_mesh/qvm.hpp"
#include "qv_project/codec.hpp"
#include "qv_project/lib.hpp"
#include "qv_project/read.hpp"
#include "qv_project/write.hpp"

namespace qv_project_test {

namespace fs = std::filesystem;
using qv_case::BlobRef;
using qv_json::Value;

// A module state naming meshes, with one number and one text.
struct Marks : qv_case::ModuleDataBase<Marks> {
  std::vector<BlobRef> meshes;
  double offset = 0.0;
  std::string label;

  // Has to stay equal to the version registered in marks_codecs.
  uint32_t schema_version() const override { return 2; }
  qv_json::Result<Value> to_json() const override { return qv_json::to_value(*this); }
  std::optional<std::string> find_non_finite() const override { return qv_case::find_non_finite(*this); }
  // Makes the module's meshes count as referenced: the sample's marked mesh is named nowhere else,
  // yet is saved.
  std::vector<BlobRef> referenced_blobs() const override { return meshes; }
  std::string debug() const override { return "Marks"; }
};

// Gives the JSON keys of the fields. It must stay in the namespace of Marks, where
// argument-dependent lookup finds it through Tag<Marks>.
inline auto json_record(qv_json::Tag<Marks>) {
  using namespace qv_json;
  return record<Marks>("Marks", field("meshes", &Marks::meshes), field("offset", &Marks::offset),
                       field("label", &Marks::label));
}

// Registers "marks" alone, so "future-module" from the sample has no codec here.
inline qv_project::ModuleCodecs marks_codecs() {
  qv_project::ModuleCodecs c;
  c.register_codec("marks", qv_project::ModuleCodec::typed<Marks>(2));
  return c;
}

// An n x n grid of squares (2 n^2 faces) lifted by z.
inline qv_mesh::TriMesh grid(uint32_t n, float z = 0.0f) {
  qv_mesh::TriMesh m;
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x)
      m.vertices.push_back({static_cast<float>(x), static_cast<float>(y), z + 0.01f * static_cast<float>(x * y % 7)});
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      // Corners of one square: a and b on row y, c and d above them on the next. For n = 4, x = 1,
      // y = 2 they are 11, 12, 16 and 17. Both triangles run counter-clockwise seen from +z.
      uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      m.faces.push_back({a, b, d});
      m.faces.push_back({a, d, c});
    }
  return m;
}

inline qv_case::Scan scan_of(qv_case::ScanRole role, const BlobRef& mesh, std::string name) {
  qv_case::Scan s;
  // A fresh random id for each scan, so two samples never give the same case.json; byte
  // comparisons between saves need the same Sample.
  s.id = qv_json::Uuid::new_v4();
  s.role = role;
  s.role_source = qv_case::RoleSource::FileName;
  s.source_name = std::move(name);
  s.source_units = qv_mesh::io::Units::Millimeters;
  // The four rotation numbers have unit length: 0.36 + 0.64 = 1.
  s.import_xform = qv_case::Pose::make({1.5, -2.0, 0.25}, {0.0, 0.0, 0.6, 0.8});
  s.mesh = mesh;
  return s;
}

inline const qv_project::AppInfo kApp{"0.4.1", "abc1234"};
inline const std::string kTime = "2024-05-01T10:00:00Z";

// Two scans, a known module naming a third mesh, an opaque module of a
// module this build does not know, a history and a thumbnail; one more mesh
// sits in the store unreferenced.
struct Sample {
  qv_project::Project project;
  BlobRef upper, lower, marked, loose;
};

inline Sample sample_project() {
  qv_case::CaseState st(qv_case::Case::make("P-0042"));
  BlobRef upper = st.blobs.insert(grid(4, 0.0f));
  BlobRef lower = st.blobs.insert(grid(5, -10.0f));
  BlobRef marked = st.blobs.insert(grid(2, 3.0f));
  BlobRef loose = st.blobs.insert(grid(3, 7.0f));
  st.case_.scans.push_back(scan_of(qv_case::ScanRole::Upper, upper, "upper.stl"));
  st.case_.scans.push_back(scan_of(qv_case::ScanRole::Lower, lower, "lower.stl"));
  Marks marks;
  // Shares the upper mesh with a scan, so one blob has two users.
  marks.meshes = {marked, upper};
  marks.offset = 0.1;
  marks.label = "trimmed";
  st.set_module("marks", qv_case::ModuleState::make<Marks>(marks));
  // Values that are easily lost in a round trip: a huge double, negative zero, the largest 64-bit
  // unsigned integer, non-ASCII text and an escaped line break. It also holds the lower mesh's
  // digest as plain text.
  auto opaque = qv_json::parse(R"({"z":[1.5e300,-0.0,18446744073709551615,"ü\n"],"a":{"ref":")" + lower.to_hex() +
                               R"("},"m":null})");
  st.set_module("future-module", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(7, *opaque));
  Sample s{qv_project::Project::make(kApp, kTime, std::move(st)), upper, lower, marked, loose};
  s.project.history = *qv_json::parse(R"([{"step":1,"cmd":"import"},{"step":2,"cmd":"trim","x":0.5}])");
  s.project.thumbnail = std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 1, 2, 3};
  return s;
}

// A fresh scratch folder per test, removed afterwards.
class TempDir {
 public:
  // The path is made of the process id and the test name, so two objects in one test mean the same
  // folder and the later one empties it. Needs a running test, since current_test_info is null
  // outside.
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in their names, which would turn into nested folders.
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = fs::temp_directory_path() / ("qv_project_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload does not throw on a file-system error, which would end the program
    // in a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& n) const { return path_ / n; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare with a fixed list.
    // Subfolders are listed by name but not entered.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Only a view: the text must outlive the span.
inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Runs a shell command; its standard output, or nothing when the tool is
// missing (exit code 127).
inline std::optional<std::string> run(const std::string& cmd, int* status = nullptr) {
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  // pclose returns a wait status that must be decoded; a shell ended by a signal counts as -1. For
  // a pipeline the code is that of its last command.
  int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  if (status) *status = code;
  if (code == 127) return std::nullopt;
  return out;
}

inline bool have_tool(const std::string& name) {
  int st = 0;
  // Shells differ in the code for an unknown name, so any non-zero status counts as missing and
  // the output is ignored.
  run("command -v " + name, &st);
  return st == 0;
}

// One archive entry as the rewriter sees it.
struct ZEntry {
  std::string name;
  std::string data;
  qv_project::write::ZipMethod method = qv_project::write::ZipMethod::Deflate;
};

inline std::vector<ZEntry> read_archive(const fs::path& p) {
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr);
  std::vector<ZEntry> out;
  // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    ZEntry e;
    // The raw flag returns the name's bytes as stored, without conversion to another character
    // set.
    e.name = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    e.method = st.comp_method == ZIP_CM_STORE ? qv_project::write::ZipMethod::Stored
                                              : qv_project::write::ZipMethod::Deflate;
    // st.size is the unpacked length; zip_fread unpacks straight into the string.
    e.data.resize(st.size);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    zip_fread(f, e.data.data(), st.size);
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_discard(za);
  return out;
}

// Packs the entries in list order without comparing them with the manifest. A failing ASSERT
// leaves only this function, and the calling test goes on.
inline void write_archive(const fs::path& p, const std::vector<ZEntry>& entries) {
  fs::remove(p);
  auto f = qv_project::write::os_file_system().create_new(p);
  ASSERT_TRUE(f.has_value());
  qv_project::write::ZipWriter z(**f);
  for (const auto& e : entries) ASSERT_TRUE(z.add(e.name, as_bytes(e.data), e.method, 6).has_value());
  ASSERT_TRUE(z.finish().has_value());
  // close returns an error_code, which is true on failure.
  ASSERT_FALSE((*f)->close());
}

// Gives the first match, or null. The pointer goes into the vector, so adding or removing entries
// may invalidate it.
inline ZEntry* find_entry(std::vector<ZEntry>& es, const std::string& name) {
  for (auto& e : es)
    if (e.name == name) return &e;
  return nullptr;
}

// Needs a manifest entry with valid JSON, as neither the lookup nor the parse result is checked.
inline Value manifest_of(std::vector<ZEntry>& es) { return *qv_json::parse(find_entry(es, "manifest.json")->data); }
inline void set_manifest(std::vector<ZEntry>& es, const Value& m) {
  find_entry(es, "manifest.json")->data = qv_json::dump(m, qv_json::Style::Pretty);
}
// Lists every entry with its true digest and length, as a writer would.
inline void relist(std::vector<ZEntry>& es) {
  Value m = manifest_of(es);
  // Starting from an empty object drops names that are no longer in the list; the other manifest
  // fields stay.
  m["entries"] = Value::object();
  for (const auto& e : es) {
    if (e.name == "mimetype" || e.name == "manifest.json") continue;
    // Digest and length are those of the unpacked data, so the packing method has no effect on
    // them.
    m["entries"][e.name] = {{"blake3", BlobRef::of_bytes(as_bytes(e.data)).to_hex()}, {"bytes", e.data.size()}};
  }
  set_manifest(es, m);
}

}  // namespace qv_project_test
