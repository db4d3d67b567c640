/*
 * Turns part files into print plates held in memory and writes them to a folder. prepare reads
 * each mesh, looks for its fitting, has the job library place the parts, then collects each
 * plate's bytes and the outlines of its parts. save_files and save_plate_models both run through
 * save_each, which puts each file in place by way of a temporary one. Progress and a cancel flag
 * are passed through the long steps, and failures come back as values in place of a result.
 */
#include "qv_print_window/work/prepare.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "qv_base/text.hpp"
#include "qv_print/commands/commands.hpp"
#include "qv_print/orient/model.hpp"
#include "qv_print/part/part.hpp"

namespace qv_print_window::work {

namespace job = qv_print::job;

namespace {

std::string shown(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }

Failure cancelled() { return Failure::of_job(job::JobError::cancelled()); }

Failure write_failure(const fs::path& p, const std::error_code& ec) {
  return {"print-write", shown(p) + ": " + ec.message()};
}

// An 8 KiB write buffer in front of one file.
class BufferedSink final : public job::FlushSink {
 public:
  explicit BufferedSink(File& f) : file_(f) { buf_.reserve(kSize); }
  std::error_code write(std::span<const uint8_t> bytes) override {
    // The first error sticks: nothing more reaches the file after it, so a writer that ignores a
    // failed call cannot leave a gap in the middle.
    if (error_) return error_;
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), kSize - buf_.size());
      buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      if (buf_.size() == kSize)
        if (auto e = flush()) return e;
    }
    return {};
  }
  // Must be called at the end, since no destructor does it. From empty, a write of 10000 bytes
  // sends 8192 on and keeps 1808 here until then.
  std::error_code flush() override {
    if (error_) return error_;
    if (!buf_.empty()) error_ = file_.write(buf_);
    buf_.clear();
    return error_;
  }

 private:
  static constexpr size_t kSize = 8192;
  File& file_;
  std::vector<uint8_t> buf_;
  std::error_code error_;
};

// IEEE 754 total order of floats as signed integers.
int32_t total_key(float v) {
  // Floats store sign and magnitude, so flipping the lower 31 bits of a negative value puts -2
  // below -1. -0 maps to -1, just below +0 at 0. NaN gets a place too, which plain < could not
  // give the sort.
  const int32_t b = std::bit_cast<int32_t>(v);
  return b < 0 ? int32_t(b ^ 0x7fffffff) : b;
}

bool before(const Pt& a, const Pt& b) {
  const int32_t ax = total_key(a[0]), bx = total_key(b[0]);
  if (ax != bx) return ax < bx;
  return total_key(a[1]) < total_key(b[1]);
}

// Cross product of the steps from o to a and from o to c: positive for a left turn, zero on a
// straight line. With o (0,0), a (1,0) and c (1,1) it is 1 - 0 = 1.
float turn(const Pt& o, const Pt& a, const Pt& c) {
  const float l = (c[1] - o[1]) * (a[0] - o[0]);
  const float r = (c[0] - o[0]) * (a[1] - o[1]);
  return l - r;
}

}  // namespace

std::vector<std::string> Prepared::ids() const {
  std::vector<std::string> out;
  for (const auto& p : plates) out.insert(out.end(), p.summary.parts.begin(), p.summary.parts.end());
  return out;
}

Outcome<qv_mesh::TriMesh> read_part(const fs::path& path) {
  auto m = qv_print::part::read_mesh(path);
  if (!m) return std::unexpected(Failure{"print-read", shown(path) + ": " + m.error().message()});
  return std::move(*m);
}

Outcome<Prepared> prepare(std::vector<Source> sources, const job::PrintJob& print_job, const CancelFlag& cancel,
                          Progress& progress) {
  const size_t n = sources.size();
  std::vector<qv_print::part::PrintPart> parts;
  Prepared out;
  for (size_t i = 0; i < n; ++i) {
    if (cancel.load()) return std::unexpected(cancelled());
    // Reading fills the bar from 0 towards 0.05, placing stands at 0.05 and the plates take 0.1 to
    // 1. The third of four parts starts at 0.05 * 2 / 4 = 0.025.
    progress.set({StepKind::Reading}, std::min(1.0f, 0.05f * float(i) / float(n)));
    const Source& s = sources[i];
    auto mesh = read_part(s.path);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    qv_print::part::PrintPart part{s.id, std::move(*mesh), std::nullopt};
    FittingSource from = FittingSource::Guessed;
    // When a model is found it decides the fitting. If it cannot be read or does not match, the
    // whole run fails instead of falling back to a guess.
    if (auto model = qv_print::orient::model::export_model(s.path)) {
      auto model_mesh = read_part(model->model);
      if (!model_mesh) return std::unexpected(std::move(model_mesh.error()));
      auto fitting = qv_print::orient::model::fitting_from_model(part.mesh, *model_mesh, model->clearance_mm + 0.3f);
      if (!fitting) {
        qv_print::commands::PrintCommandError e;
        e.kind = qv_print::commands::PrintCommandError::Kind::ModelMismatch;
        e.text = s.id;
        e.cause = shown(model->model);
        e.share = fitting.error().share;
        return std::unexpected(Failure{"print-model-mismatch", e.message()});
      }
      part.fitting = std::move(*fitting);
      from = FittingSource::Model;
    }
    parts.push_back(std::move(part));
    out.fitting.emplace_back(s.id, from);
  }

  progress.set({StepKind::Placing}, 0.05f);
  // Holds the flag by reference, so a cancel made during placing or writing is seen by the
  // library's next check.
  const job::Cancelled check = [&cancel] { return cancel.load(); };
  auto placed = job::prepare_cancellable(std::move(parts), print_job, check);
  if (!placed) return std::unexpected(Failure::of_job(placed.error()));
  out.placed = std::move(*placed);

  const size_t P = out.placed.plates.size();
  const uint32_t of = uint32_t(P);
  for (size_t p = 0; p < P; ++p) {
    const Step step{StepKind::Layers, uint32_t(p + 1), of};
    progress.set(step, std::min(1.0f, 0.1f + 0.9f * float(p) / float(P)));
    const job::PreparedPlate& plate = out.placed.plates[p];
    Plate made;
    qv_mesh::io::VectorSink sink(made.goo);
    const job::Progress layers = [&](uint32_t a, uint32_t b) {
      // Halfway through the second of two plates this gives 0.1 + 0.9 * 1.5 / 2 = 0.775. The max
      // avoids dividing by a layer count of zero.
      const float f = 0.1f + 0.9f * (float(p) + float(a) / float(std::max<uint32_t>(b, 1))) / float(P);
      progress.set(step, std::min(1.0f, f));
    };
    auto summary = job::write_plate_cancellable(plate, print_job, sink, layers, check);
    if (!summary) return std::unexpected(Failure::of_job(summary.error()));
    made.summary = std::move(*summary);
    for (const auto& part : plate.parts) {
      Outline o;
      o.id = part.id;
      const qv_mesh::TriMesh* self = &part.mesh;
      o.part = hull(std::span<const qv_mesh::TriMesh* const>(&self, 1));
      std::vector<const qv_mesh::TriMesh*> sup;
      for (const auto& m : part.supports) sup.push_back(&m);
      // One hull spans all supports of the part, so it also covers the gaps between them.
      o.supports = hull(sup);
      made.outlines.push_back(std::move(o));
    }
    out.plates.push_back(std::move(made));
  }
  progress.set({StepKind::Layers, of, of}, 1.0f);
  return out;
}

// Indices count from 0 and names from 1: index 0 gives plate_01.goo. Two digits are a minimum, so
// index 99 gives plate_100.goo.
std::string plate_file_name(uint64_t index) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "plate_%02llu.goo", static_cast<unsigned long long>(index + 1));
  return buf;
}

std::string plate_model_name(uint64_t index) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "plate_%02llu.stl", static_cast<unsigned long long>(index + 1));
  return buf;
}

// Has to accept what the two name functions above produce: plate_01.goo and plate_100.goo pass,
// plate_7.goo does not.
bool is_plate_name(std::string_view name, std::string_view ext) {
  if (!name.starts_with("plate_") || !name.ends_with(ext)) return false;
  const std::string_view digits = name.substr(6, name.size() - 6 - ext.size());
  return digits.size() >= 2 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Outcome<Saved> save_each(size_t plates, const fs::path& folder, const CancelFlag& cancel, Progress& progress,
                         FileSystem& files, const PlateName& name, const PlateWriter& write) {
  if (auto ec = files.create_directories(folder)) return std::unexpected(write_failure(folder, ec));
  Saved out;
  for (size_t i = 0; i < plates; ++i) {
    // Cancelling takes effect between plates. Files already renamed into place stay in the folder,
    // though the caller gets only the failure.
    if (cancel.load()) return std::unexpected(cancelled());
    progress.set({StepKind::Saving}, std::min(1.0f, float(i) / float(plates)));
    const fs::path target = folder / name(i);
    // Made new under a fresh name, so that a link planted in the folder is
    // never written through.
    auto made = files.create_temporary(target, ".quorvex-");
    if (!made) return std::unexpected(write_failure(target, made.error()));
    const fs::path tmp = made->path;
    File& file = *made->file;
    std::error_code ec;
    {
      BufferedSink sink(file);
      ec = write(i, sink);
      if (!ec) ec = sink.flush();
    }
    // Synced before the rename, so that the final name does not appear before the data has been
    // written out. The file is closed even after an error, and the first error is the one
    // reported.
    if (!ec) ec = file.sync();
    const std::error_code closed = file.close();
    if (!ec) ec = closed;
    if (ec) {
      (void)files.remove(tmp);
      return std::unexpected(write_failure(tmp, ec));
    }
    if (auto r = files.rename(tmp, target)) {
      (void)files.remove(tmp);
      return std::unexpected(write_failure(target, r));
    }
    out.files.push_back(target);
  }
  progress.set({StepKind::Saving}, 1.0f);
  // Plates of an earlier, larger save are the user's files: named, not removed.
  if (plates > 0) {
    const std::string ext = out.files.front().extension().string();
    std::vector<std::string> written;
    for (const auto& f : out.files) written.push_back(f.filename().string());
    for (auto& n : files.files_in(folder))
      if (is_plate_name(n, ext) && std::find(written.begin(), written.end(), n) == written.end())
        out.leftovers.push_back(std::move(n));
    std::sort(out.leftovers.begin(), out.leftovers.end());
  }
  return out;
}

Outcome<Saved> save_files(const Prepared& prepared, const fs::path& folder, const CancelFlag& cancel,
                          Progress& progress, FileSystem& files) {
  return save_each(prepared.plates.size(), folder, cancel, progress, files, plate_file_name,
                   [&](uint64_t i, qv_mesh::io::ByteSink& sink) { return sink.write(prepared.plates[i].goo); });
}

Outcome<Saved> save_plate_models(const Prepared& prepared, const fs::path& folder, const CancelFlag& cancel,
                                 Progress& progress, FileSystem& files) {
  std::string job_text;
  auto r = save_each(prepared.placed.plates.size(), folder, cancel, progress, files, plate_model_name,
                     [&](uint64_t i, qv_mesh::io::ByteSink& sink) -> std::error_code {
                       auto w = job::write_plate_stl(prepared.placed.plates[i], sink);
                       if (w) return {};
                       // Shown with the writer's own text below.
                       job_text = w.error().message();
                       return std::make_error_code(std::errc::io_error);
                     });
  // The writer's own text is the more telling one.
  if (!r && !job_text.empty() && r.error().code == "print-write") {
    // The detail reads path, colon, system text. Cutting at the last colon swaps only the system
    // text and keeps a path that itself contains a colon and space.
    const auto colon = r.error().detail.rfind(": ");
    r.error().detail = r.error().detail.substr(0, colon) + ": " + job_text;
  }
  return r;
}

// Looks at the meshes from above, using x and y only. Points that are not finite are dropped, as a
// NaN would make the turn tests meaningless.
std::vector<Pt> hull(std::span<const qv_mesh::TriMesh* const> meshes) {
  std::vector<Pt> pts;
  for (const auto* m : meshes)
    for (const auto& v : m->vertices)
      if (std::isfinite(v[0]) && std::isfinite(v[1])) pts.push_back({v[0], v[1]});
  return convex_hull(std::move(pts));
}

// Builds the hull in two sweeps over the sorted points, the lower side left to right and the upper
// side back. The result runs counterclockwise without repeating its start; points on a straight
// edge are dropped, so a line of points leaves its two ends.
std::vector<Pt> convex_hull(std::vector<Pt> points) {
  if (points.size() <= 1) return points;
  std::stable_sort(points.begin(), points.end(), before);
  if (points.size() == 2) return points;
  std::vector<Pt> h;
  for (const auto& c : points) {
    while (h.size() >= 2 && turn(h[h.size() - 2], h.back(), c) <= 0.0f) h.pop_back();
    h.push_back(c);
  }
  const size_t L = h.size();
  // The rightmost point ends the lower side and is the first one the way back adds again. L keeps
  // that sweep from popping into the finished lower side.
  h.pop_back();
  for (size_t k = points.size(); k-- > 0;) {
    const auto& c = points[k];
    while (h.size() >= L + 1 && turn(h[h.size() - 2], h.back(), c) <= 0.0f) h.pop_back();
    h.push_back(c);
  }
  // The way back ends on the leftmost point, which already opens the list.
  h.pop_back();
  return h;
}

}  // namespace qv_print_window::work
