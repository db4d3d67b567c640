// The window's work on real parts: preparation with model and guessed
// fitting sides, the model mismatch, cancellation, progress, the GOO files
// read back by the print library, the outlines against a brute-force hull,
// and saving through temporary files with a disk that fills up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "../support/parts.hpp"
#include "qv_print/goo/goo.hpp"
#include "qv_print/profile/profile.hpp"
#include "qv_print_window/resin/resin.hpp"
#include "qv_print_window/work/prepare.hpp"

namespace {

using namespace qv_print_window::work;
namespace fs = std::filesystem;

// A scratch folder for one test. The tag separates tests within a process and the process id
// separates runs side by side; anything left under the same name is removed first.
struct Dir {
  fs::path p;
  explicit Dir(const std::string& tag) {
    p = fs::temp_directory_path() / ("qv-pw-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
  }
  ~Dir() {
    // The overloads taking an error code do not throw, which a destructor must not do. The folder
    // needs its write permission before its entries can be removed.
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_all, ec);
    fs::remove_all(p, ec);
  }
};

// Returned by value, so a test can change its own copy, as the progress test does with the margin
// and the gap.
qv_print::job::PrintJob test_job() {
  qv_print_window::resin::Resin r{"Clear aligner", 50, 2.5f, 30.0f, 4, 1.0f, 1.1f};
  auto j = qv_print::job::PrintJob::make(qv_print::profile::saturn_4_ultra_16k(), r.job_settings(), 3.0f, 4.0f, 1.1f);
  return j;
}

// Pairs the ids INF-1, INF-2 and so on with the exported aligners in order. n must not exceed
// their number, since the index is not checked.
std::vector<Source> sources(size_t n) {
  const auto& e = parts::real_export();
  std::vector<Source> s;
  for (size_t i = 0; i < n; ++i) s.push_back({"INF-" + std::to_string(i + 1), e.aligners[i]});
  return s;
}

// Every prepared run of the file, once.
const Prepared& prepared_three() {
  // Prepared on the first call and then shared read-only by the tests that use it. If value()
  // throws, the static stays uninitialized and the next call tries again.
  static const Prepared p = [] {
    CancelFlag c{false};
    Progress pr;
    return prepare(sources(3), test_job(), c, pr).value();
  }();
  return p;
}

TEST(ConvexHull, EdgeCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The inner point (1,1) is dropped. The corners run counter-clockwise from the smallest x, with
  // the smallest y deciding a tie, and the first corner is not repeated at the end.
  EXPECT_EQ(convex_hull({{1, 1}, {0, 0}, {2, 0}, {2, 2}, {0, 2}}), (std::vector<Pt>{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  // Input without an area still has a fixed result: equal points give that point twice, and points
  // on one line give its two ends.
  EXPECT_EQ(convex_hull({{3, 4}, {3, 4}, {3, 4}}), (std::vector<Pt>{{3, 4}, {3, 4}}));
  EXPECT_EQ(convex_hull({{0, 0}, {1, 1}, {2, 2}, {3, 3}}), (std::vector<Pt>{{0, 0}, {3, 3}}));
  EXPECT_EQ(convex_hull({}), std::vector<Pt>{});
  EXPECT_EQ(convex_hull({{5, 1}}), (std::vector<Pt>{{5, 1}}));
  // Zeros of either sign compare equal, so this checks that the hull begins at x zero and not at x
  // 1.
  EXPECT_EQ(convex_hull({{1, 0}, {-0.0f, 0}, {0.0f, 1}}).front()[0], -0.0f);
  // Vertex 1 has a NaN coordinate and belongs to no triangle; it must not reach the outline.
  // Heights are dropped, so (0,4,1) becomes (0,4).
  qv_mesh::TriMesh m({{0, 0, 0}, {nan, 5, 0}, {4, 0, 0}, {0, 4, 1}}, {{0, 2, 3}});
  const qv_mesh::TriMesh* ms[] = {&m};
  EXPECT_EQ(hull(ms), (std::vector<Pt>{{0, 0}, {4, 0}, {0, 4}}));
}

// Names count from 1 while indices count from 0, padded to at least two digits: index 0 gives 01,
// index 99 gives 100. The name check insists on the padding, on digits only and on the given
// extension.
TEST(PlateNames, NumbersAndKinds) {
  EXPECT_EQ(plate_file_name(0), "plate_01.goo");
  EXPECT_EQ(plate_file_name(11), "plate_12.goo");
  EXPECT_EQ(plate_file_name(99), "plate_100.goo");
  EXPECT_EQ(plate_model_name(0), "plate_01.stl");
  EXPECT_TRUE(is_plate_name("plate_05.goo", ".goo"));
  EXPECT_FALSE(is_plate_name("plate_5.goo", ".goo"));
  EXPECT_FALSE(is_plate_name("plate_05.stl", ".goo"));
  EXPECT_FALSE(is_plate_name("plate_0a.goo", ".goo"));
}

// A code gives the same key with or without its "print-" prefix, and codes without a text of their
// own fall back to "print-err-other".
TEST(FailureKeys, KnownCodesAndTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"print-read", "print-err-read"},           {"read", "print-err-read"},
      {"print-vat-overflow", "print-err-other"},  {"vat-overflow", "print-err-other"},
      {"print-no-folder", "print-err-no-folder"}, {"print-internal", "print-err-internal"},
      {"print-cancelled", "print-err-other"},     {"print-support-too-large", "print-err-other"}};
  for (const auto& [code, key] : cases) EXPECT_EQ((Failure{code, ""}.key()), key) << code;
  using qv_print::job::JobError;
  EXPECT_EQ(Failure::of_job(JobError::cancelled()).code, "print-cancelled");
  EXPECT_EQ(Failure::of_job(JobError::io("disk")).code, "print-io");
  EXPECT_EQ(Failure::of_job(JobError::no_parts()).detail, "print-no-parts: nothing to print");
}

// Gift wrapping over every point in double: the reference hull.
std::vector<Pt> brute_hull(const std::vector<Pt>& pts) {
  std::vector<Pt> out;
  if (pts.size() < 3) return pts;
  // Starts at the smallest x, then the smallest y, the same corner convex_hull begins with, so the
  // two results can be compared from their first point.
  size_t start = 0;
  for (size_t i = 1; i < pts.size(); ++i)
    if (pts[i][0] < pts[start][0] || (pts[i][0] == pts[start][0] && pts[i][1] < pts[start][1])) start = i;
  size_t cur = start;
  // The walk ends on returning to the start index. The size bound ends it as well if rounding
  // keeps it from ever getting back there.
  do {
    out.push_back(pts[cur]);
    size_t next = (cur + 1) % pts.size();
    for (size_t i = 0; i < pts.size(); ++i) {
      const double cr = (double(pts[next][0]) - pts[cur][0]) * (double(pts[i][1]) - pts[cur][1]) -
                        (double(pts[next][1]) - pts[cur][1]) * (double(pts[i][0]) - pts[cur][0]);
      const double d1 = std::hypot(double(pts[i][0]) - pts[cur][0], double(pts[i][1]) - pts[cur][1]);
      const double d2 = std::hypot(double(pts[next][0]) - pts[cur][0], double(pts[next][1]) - pts[cur][1]);
      // A negative cross product puts point i to the right of the line from cur to next, so i
      // becomes the new candidate and the walk runs counter-clockwise. From (0,0) with next (2,2),
      // the point (2,0) gives 2*0 - 2*2 = -4 and wins. On a tie the farther point wins, which
      // leaves out points along an edge.
      if (cr < 0 || (cr == 0 && d1 > d2)) next = i;
    }
    cur = next;
  } while (cur != start && out.size() <= pts.size());
  return out;
}

TEST(Prepare, RealAlignersWithModelsGiveCheckedPlates) {
  const Prepared& p = prepared_three();
  ASSERT_FALSE(p.plates.empty());
  ASSERT_EQ(p.fitting.size(), 3u);
  // These aligners come from a full export with their models, so no side may have been guessed.
  for (const auto& [id, src] : p.fitting) EXPECT_EQ(src, FittingSource::Model) << id;
  EXPECT_EQ(p.ids().size(), 3u);
  // The outlines against a brute-force hull of every placed vertex.
  double worst = 0;
  for (size_t k = 0; k < p.plates.size(); ++k) {
    const auto& plate = p.plates[k];
    // Outlines and placed parts are matched by index, so their counts have to agree before the
    // loop reads both.
    ASSERT_EQ(plate.outlines.size(), p.placed.plates[k].parts.size());
    for (size_t i = 0; i < plate.outlines.size(); ++i) {
      const auto& placed = p.placed.plates[k].parts[i];
      std::vector<Pt> all;
      for (const auto& v : placed.mesh.vertices) all.push_back({v[0], v[1]});
      auto want = brute_hull(all);
      auto got = plate.outlines[i].part;
      ASSERT_GE(got.size(), 3u);
      EXPECT_EQ(got.front(), want.front());
      // Every vertex lies inside or on the hull; every hull corner is a vertex.
      for (const auto& q : all)
        for (size_t a = 0; a < got.size(); ++a) {
          const Pt& u = got[a];
          const Pt& v = got[(a + 1) % got.size()];
          const double cr = (double(v[0]) - u[0]) * (double(q[1]) - u[1]) - (double(v[1]) - u[1]) * (double(q[0]) - u[0]);
          // On a counter-clockwise hull a point inside gives a positive product for every edge, so
          // the minimum is the worst excursion outside. The product is an area, edge length times
          // distance: 0.0001 mm outside a 4 mm edge gives -0.0004, which the limit below allows.
          worst = std::min(worst, cr);
        }
      // Shoelace sums, both twice the area, so neither needs halving. The containment check alone
      // would accept a hull that is too large; equal areas rule that out.
      double area_got = 0, area_want = 0;
      for (size_t a = 0; a < got.size(); ++a)
        area_got += double(got[a][0]) * got[(a + 1) % got.size()][1] - double(got[(a + 1) % got.size()][0]) * got[a][1];
      for (size_t a = 0; a < want.size(); ++a)
        area_want +=
            double(want[a][0]) * want[(a + 1) % want.size()][1] - double(want[(a + 1) % want.size()][0]) * want[a][1];
      EXPECT_NEAR(area_got, area_want, 1e-3 * std::abs(area_want));
      EXPECT_GE(plate.outlines[i].supports.size(), 3u);
    }
  }
  EXPECT_GE(worst, -1e-3);
  std::printf("plates %zu, parts/plate %zu, hull corners %zu, worst outside %.2e mm^2\n", p.plates.size(),
              p.plates[0].outlines.size(), p.plates[0].outlines[0].part.size(), -worst);
}

TEST(Prepare, GooFilesReadBackWithTheirLayersAndImages) {
  const Prepared& p = prepared_three();
  Dir d("goo");
  CancelFlag c{false};
  Progress pr;
  const auto saved = save_files(p, d.p, c, pr).value();
  ASSERT_EQ(saved.files.size(), p.plates.size());
  const auto prof = qv_print::profile::saturn_4_ultra_16k();
  for (size_t k = 0; k < saved.files.size(); ++k) {
    std::ifstream in(saved.files[k], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The file must hold exactly the bytes prepared in memory; the parser then works on what was
    // read from the disk.
    EXPECT_EQ(bytes, p.plates[k].goo);
    auto f = qv_print::goo::GooFile::parse(bytes);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->header.layer_count, p.plates[k].summary.layers);
    EXPECT_EQ(f->layers.size(), p.plates[k].summary.layers);
    EXPECT_EQ(f->header.resolution_x, prof.resolution_x);
    EXPECT_EQ(f->header.resolution_y, prof.resolution_y);
    EXPECT_EQ(f->header.small_preview.size(), qv_print::goo::kSmallPreview);
    EXPECT_EQ(f->header.big_preview.size(), qv_print::goo::kBigPreview);
    // Decoding every layer would be slow, so layers 0, 97, 194 and so on stand for the rest.
    for (size_t l = 0; l < f->layers.size(); l += 97) {
      auto runs = f->layers[l].runs();
      ASSERT_TRUE(runs) << l;
      uint64_t covered = 0;
      for (const auto& r : *runs) covered += r.length;
      // The runs of a layer have to add up to every pixel of the screen, dark ones included. The
      // cast makes the product 64 bits wide.
      EXPECT_EQ(covered, uint64_t(prof.resolution_x) * prof.resolution_y) << l;
    }
  }
}

TEST(Prepare, GuessedSideMismatchAndCancellation) {
  const auto& e = parts::real_export();
  Dir d("sources");
  // Outside an export: the library guesses the side.
  fs::copy_file(e.aligners[0], d.p / "loose.stl");
  // An export whose model lies 5 mm away: another position.
  fs::create_directories(d.p / "x" / "stampa_resina");
  // The model is found through this folder layout, with the file names the export gave; the loose
  // file above has no such neighbour.
  fs::create_directories(d.p / "x" / "modelli_termoformatura");
  fs::copy_file(e.aligners[0], d.p / "x" / "stampa_resina" / e.aligners[0].filename());
  auto moved = e.model_meshes[0];
  for (auto& v : moved.vertices) v[0] += 5.0f;
  (void)qv_mesh::io::write(d.p / "x" / "modelli_termoformatura" / e.models[0].filename(), moved,
                           qv_mesh::io::MeshFormat::Stl)
      .value();
  // One flag serves all the calls in this test, so the cancellation, which leaves it set, has to
  // come last.
  CancelFlag c{false};
  Progress pr;
  auto g = prepare({{"LOOSE", d.p / "loose.stl"}}, test_job(), c, pr);
  ASSERT_TRUE(g) << g.error().detail;
  EXPECT_EQ(g->fitting.front().second, FittingSource::Guessed);
  auto m = prepare({{"INF-1", d.p / "x" / "stampa_resina" / e.aligners[0].filename()}}, test_job(), c, pr);
  // A model that does not match is an error naming the part; the preparation must not fall back to
  // guessing the side.
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().code, "print-model-mismatch");
  EXPECT_NE(m.error().detail.find("INF-1"), std::string::npos) << m.error().detail;
  auto r = prepare({{"GONE", d.p / "none.stl"}}, test_job(), c, pr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "print-read");
  // Cancelled while the second part is read: the third is never read.
  Progress watch;
  std::vector<float> reads;
  watch.on_set = [&](const Progress::Value& v) {
    if (v.step.kind == StepKind::Reading) {
      reads.push_back(v.fraction);
      // Set from inside the progress callback, as the second part is announced. A third Reading
      // value would make reads.size() 3, so the count below shows that the preparation stopped in
      // time.
      if (reads.size() == 2) c.store(true);
    }
  };
  auto x = prepare(sources(3), test_job(), c, watch);
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().code, "print-cancelled");
  EXPECT_EQ(reads.size(), 2u);
}

TEST(Prepare, ProgressOverThreePlates) {
  auto j = test_job();
  // A margin that leaves room for one aligner per plate.
  j.margin_mm = 32.0f;
  j.gap_mm = 45.0f;
  CancelFlag c{false};
  Progress pr;
  std::vector<Progress::Value> seen;
  pr.on_set = [&](const Progress::Value& v) {
    // Keeps the first value of each plate's layer step, and also any value of exactly 1, since the
    // last one has the same step as the third plate's first value.
    if (v.step.kind == StepKind::Layers && (seen.empty() || seen.back().step != v.step || v.fraction == 1.0f))
      seen.push_back(v);
  };
  auto p = prepare(sources(3), j, c, pr);
  ASSERT_TRUE(p) << p.error().detail;
  ASSERT_EQ(p->plates.size(), 3u);
  ASSERT_GE(seen.size(), 4u);
  // Layers begin at 0.1 and the other 0.9 is shared equally by the plates: plate two starts at 0.1
  // + 0.9/3 = 0.4 and plate three at 0.1 + 2*0.9/3 = 0.7.
  EXPECT_FLOAT_EQ(seen[0].fraction, 0.1f);
  EXPECT_NEAR(seen[1].fraction, 0.4f, 1e-6);
  EXPECT_NEAR(seen[2].fraction, 0.7f, 1e-6);
  EXPECT_EQ(seen.back().fraction, 1.0f);
  EXPECT_EQ(seen.back().step, (Step{StepKind::Layers, 3, 3}));
}

// Files of a disk that fills up when the nth temporary file is written.
struct FullDisk : FileSystem {
  std::string full_on;  // the plate whose temporary fills the disk
  // Wraps a real file and owns it. Only write can be made to fail; sync and close go through to
  // the real file.
  struct F : File {
    std::unique_ptr<File> inner;
    bool full = false;
    std::error_code write(std::span<const uint8_t> b) override {
      return full ? std::make_error_code(std::errc::no_space_on_device) : inner->write(b);
    }
    std::error_code sync() override { return inner->sync(); }
    std::error_code close() override { return inner->close(); }
  };
  // Apart from the wrapped file, every operation acts on the real disk, so the clean-up after the
  // failure is tested on real files.
  std::error_code create_directories(const fs::path& d) override { return os_files().create_directories(d); }
  std::expected<NewFile, std::error_code> create_temporary(const fs::path& t, std::string_view prefix) override {
    auto f = os_files().create_temporary(t, prefix);
    if (!f) return f;
    auto w = std::make_unique<F>();
    w->inner = std::move(f->file);
    // t is the final path of the plate, not the temporary's, so the plate can be chosen by its
    // plain name.
    w->full = t.filename() == full_on;
    // The real temporary's path is passed on unchanged, because the later rename or remove has to
    // find that file.
    return NewFile{f->path, std::move(w)};
  }
  std::error_code rename(const fs::path& a, const fs::path& b) override { return os_files().rename(a, b); }
  std::error_code remove(const fs::path& p) override { return os_files().remove(p); }
  std::vector<std::string> files_in(const fs::path& d) override { return os_files().files_in(d); }
};

Prepared fake_plates(size_t n) {
  Prepared p;
  for (size_t i = 0; i < n; ++i) {
    Plate pl;
    // Each plate has its own size and fill byte, 20000 zeros for the first and 20001 ones for the
    // second, so a file size tells which plate was written.
    pl.goo.assign(20000 + i, uint8_t(i));
    p.plates.push_back(std::move(pl));
  }
  return p;
}

std::vector<std::string> names(const fs::path& d) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted for comparison. Dot files are
  // listed too, which is how a forgotten temporary would show up.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Save, FullDiskOnThePlateThreeLeavesTwoFilesAndNoTemporary) {
  Dir d("full");
  FullDisk disk;
  disk.full_on = "plate_03.goo";
  CancelFlag c{false};
  Progress pr;
  // The folder "usb" does not exist yet, so the save has to create it. Plates one and two are
  // complete before the third fails, and the fourth must not appear.
  auto r = save_files(fake_plates(4), d.p / "usb", c, pr, disk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "print-write");
  const std::string tmp = (d.p / "usb" / ".quorvex-plate_03.goo.").string();
  // rfind from position 0 tests for a prefix. The part of the temporary's name before ".tmp" is
  // not predictable, so only the beginning and the end of the message are compared.
  EXPECT_EQ(r.error().detail.rfind(tmp, 0), 0u) << r.error().detail;
  EXPECT_TRUE(r.error().detail.ends_with(".tmp: " + std::make_error_code(std::errc::no_space_on_device).message()))
      << r.error().detail;
  EXPECT_EQ(names(d.p / "usb"), (std::vector<std::string>{"plate_01.goo", "plate_02.goo"}));
}

TEST(Save, EarlierPlatesReplacedOrLeftAndNamed) {
  Dir d("left");
  for (const char* n : {"plate_02.goo", "plate_05.goo", "plate_04.stl", "notes.txt"}) std::ofstream(d.p / n) << "old";
  CancelFlag c{false};
  Progress pr;
  const auto plates = fake_plates(3);
  auto r = save_files(plates, d.p, c, pr).value();
  EXPECT_EQ(r.files, (std::vector<fs::path>{d.p / "plate_01.goo", d.p / "plate_02.goo", d.p / "plate_03.goo"}));
  // Three plates are saved, so the old plate_05.goo belongs to no new plate and is reported, but
  // stays on disk. The model and the notes are not plates of this kind and are not reported.
  EXPECT_EQ(r.leftovers, std::vector<std::string>{"plate_05.goo"});
  // The old file held three bytes, so the size of 20001 shows that it was replaced.
  EXPECT_EQ(fs::file_size(d.p / "plate_02.goo"), plates.plates[1].goo.size());
  EXPECT_EQ(names(d.p), (std::vector<std::string>{"notes.txt", "plate_01.goo", "plate_02.goo", "plate_03.goo",
                                                  "plate_04.stl", "plate_05.goo"}));
  // Twelve plates and a cancelled save.
  auto many = save_files(fake_plates(12), d.p / "twelve", c, pr).value();
  EXPECT_EQ(many.files.back().filename(), "plate_12.goo");
  c.store(true);
  auto x = save_files(plates, d.p / "stopped", c, pr);
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().code, "print-cancelled");
  // Root may write to a read-only folder, so the failure can only be provoked as an ordinary user.
  if (::geteuid() != 0) {
    fs::create_directories(d.p / "ro");
    fs::permissions(d.p / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // The cancelled save left the flag set; without the reset this save would end as cancelled and
    // never reach the write error.
    c.store(false);
    auto ro = save_files(plates, d.p / "ro", c, pr);
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error().code, "print-write");
    // No temporary could be created here, so the message names the plate's final path instead.
    EXPECT_EQ(ro.error().detail.rfind((d.p / "ro" / "plate_01.goo: ").string(), 0), 0u) << ro.error().detail;
  }
}

TEST(Save, LinksPlantedAtTemporaryNamesAreNotWrittenThrough) {
  Dir d("links");
  fs::create_directories(d.p / "usb");
  std::ofstream(d.p / "victim") << "precious";
  // The fixed names an earlier save used, and the names of the plates.
  for (const char* n : {".quorvex-0.tmp", ".quorvex-1.tmp", ".quorvex-plate_01.goo.tmp"})
    fs::create_symlink(d.p / "victim", d.p / "usb" / n);
  CancelFlag c{false};
  Progress pr;
  const auto plates = fake_plates(2);
  auto r = save_files(plates, d.p / "usb", c, pr);
  ASSERT_TRUE(r) << r.error().detail;
  std::ifstream victim(d.p / "victim");
  // Writing through one of the links would have changed the file they point to.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious");
  for (int i = 0; i < 2; ++i) {
    const fs::path f = d.p / "usb" / plate_file_name(uint64_t(i));
    // symlink_status does not follow links, so a link in place of the plate would fail here even
    // if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f))) << f;
    EXPECT_EQ(fs::file_size(f), plates.plates[size_t(i)].goo.size());
  }
  // The links that were there before are left in place, and the save adds nothing but its two
  // plates.
  EXPECT_EQ(names(d.p / "usb"), (std::vector<std::string>{".quorvex-0.tmp", ".quorvex-1.tmp", ".quorvex-plate_01.goo.tmp",
                                                          "plate_01.goo", "plate_02.goo"}));
}

}  // namespace
