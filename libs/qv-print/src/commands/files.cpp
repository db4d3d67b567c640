/*
 * Reads shell meshes, runs the job's preparation and puts the plates and a summary into the output
 * folder as one set. prepare_files drives it: write_staged writes each output to a temporary file
 * beside its target, Staged collects the pairs of names, and the renames start only once all of
 * them are written. Until the first rename, a failure removes the temporary files and leaves
 * earlier output as it was. Plates of an earlier run, known from its summary.json, are deleted
 * last. The counter behind the temporary names is the state that calls share.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "qv_base/file.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_print/commands/commands.hpp"
#include "qv_print/orient/model.hpp"

namespace qv_print::commands {

using qv_json::Value;

namespace {

// Shared by all calls in the process; being atomic, it gives two threads different numbers without
// a lock.
std::atomic<uint64_t> g_temp_counter{0};

// Has to be called straight after the failing call, before a close or unlink can overwrite errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// An 8192-byte buffered writer over a file descriptor.
class BufferedFile final : public job::FlushSink {
 public:
  // The descriptor stays the caller's: nothing here closes it, and bytes still held reach the file
  // only through flush.
  explicit BufferedFile(int fd) : fd_(fd) { buf_.reserve(kSize); }
  std::error_code write(std::span<const uint8_t> bytes) override {
    // Held bytes go out first to keep the order; a block of 8192 bytes or more then bypasses the
    // buffer. With 8000 bytes held, a write of 500 drains the 8000 and holds the 500. The buffer
    // thus never outgrows its reserve.
    if (buf_.size() + bytes.size() > kSize) {
      if (auto ec = drain()) return ec;
      if (bytes.size() >= kSize) return put(bytes);
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::error_code flush() override { return drain(); }

 private:
  static constexpr size_t kSize = 8192;
  // Clears the buffer even when the write fails, so act on the returned error: a later flush has
  // nothing left to write and reports success.
  std::error_code drain() {
    auto ec = put(buf_);
    buf_.clear();
    return ec;
  }
  std::error_code put(std::span<const uint8_t> b) {
    while (!b.empty()) {
      // write may take fewer bytes than it was given, so the loop carries on with the rest. A call
      // interrupted by a signal before it wrote anything is repeated.
      const ssize_t n = ::write(fd_, b.data(), b.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      b = b.subspan(size_t(n));
    }
    return {};
  }
  int fd_;
  std::vector<uint8_t> buf_;
};

// Folds only a, and only ASCII letters, so b has to be lower case already: "STL" matches "stl",
// but not the other way round.
bool iequal3(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool stale_plate_name(const std::string& name) {
  if (!qv_json::valid_utf8(name)) return false;
  if (!name.starts_with("plate_")) return false;
  if (!name.ends_with(".goo") && !name.ends_with(".stl")) return false;
  // The prefix has 6 characters, the ending 4, and at least 2 digits are required: plate_1.goo has
  // 11 characters and is refused, while plate_01.goo has 12 and leaves "01" for the digit test.
  if (name.size() < 6 + 4 + 2) return false;
  const std::string_view mid = std::string_view(name).substr(6, name.size() - 10);
  return std::all_of(mid.begin(), mid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pads to two digits, the least stale_plate_name accepts: 7 gives "07" and 100 stays "100".
std::string plate_number(size_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

// Renaming sits behind a function object so that a caller of prepare_files can pass another one.
// The error_code overload returns a failure as a value instead of throwing.
FileOps FileOps::standard() {
  FileOps ops;
  ops.rename = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  return ops;
}

// Emptying the list makes a second call do nothing. Failures to unlink are ignored, as this runs
// while another error is being reported.
void Staged::discard() {
  for (const auto& [tmp, _] : files) ::unlink(tmp.c_str());
  files.clear();
}

// Stays in the target's folder, so the later rename does not cross file systems. Process 4321 with
// counter 7 gives plate_01.goo.4321.7.tmp, whose ending keeps stale_plate_name from taking it for
// a plate.
fs::path temp_name(const fs::path& target) {
  const uint64_t n = g_temp_counter.fetch_add(1);
  fs::path p = target;
  p += "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
  return p;
}

// On success the pair of names joins staged, whose owner then renames or discards it. On failure
// nothing is added and the temporary file made here is unlinked.
CommandResult<void> write_staged(Staged& staged, const fs::path& target,
                                 const std::function<CommandResult<void>(job::FlushSink&)>& write) {
  fs::path tmp;
  int fd = -1;
  for (;;) {
    tmp = temp_name(target);
    // O_EXCL makes open fail on a name that exists, so no other file is ever written over. A taken
    // name goes round the loop, where temp_name draws the next number.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    if (errno == EINTR || errno == EEXIST) continue;
    return std::unexpected(PrintCommandError::write(target.string(), last_error().message()));
  }
  // The error is built before this runs, so its errno text is taken before close and unlink can
  // change errno.
  auto fail = [&](PrintCommandError e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  BufferedFile file(fd);
  if (auto r = write(file); !r) return fail(std::move(r.error()));
  if (auto ec = file.flush()) return fail(PrintCommandError::write(target.string(), ec.message()));
  // The data has to be on disk before the rename; otherwise a crash could leave the final name on
  // an empty or partial file.
  if (::fsync(fd) != 0) return fail(PrintCommandError::write(target.string(), last_error().message()));
  // Does not go through fail, which would close the descriptor a second time; after a failed close
  // its number may already belong to another file.
  if (::close(fd) != 0) {
    const auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(PrintCommandError::write(target.string(), ec.message()));
  }
  staged.files.emplace_back(std::move(tmp), target);
  return {};
}

// Looks at the folder itself, not at its subfolders. is_regular_file follows links, so a link to a
// mesh file counts.
CommandResult<std::vector<fs::path>> stl_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(PrintCommandError::no_inputs(dir.string() + ": " + ec.message()));
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    const fs::path p = it->path();
    if (!fs::is_regular_file(p, e2) || e2) continue;
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    // Skips names without an extension and a file called just ".stl", which would leave the part
    // without a name.
    if (dot == std::string::npos || dot == 0) continue;
    if (iequal3(std::string_view(name).substr(dot + 1), "stl")) out.push_back(p);
  }
  // Directory order is unspecified; sorting gives the parts the same order on every run.
  std::sort(out.begin(), out.end());
  return out;
}

CommandResult<qv_mesh::TriMesh> read_part(const fs::path& path) {
  auto m = part::read_mesh(path);
  if (!m) return std::unexpected(PrintCommandError::read(path, std::move(m.error())));
  return std::move(*m);
}

// Works in groups of two and checks each group before starting the next: five files go as 2, 2 and
// 1, and an error in the first group leaves the other three unread. Each part comes back with the
// source of its fitting surface.
CommandResult<std::vector<std::pair<part::PrintPart, FittingSource>>> read_parts(const std::vector<fs::path>& files) {
  using One = CommandResult<std::pair<part::PrintPart, FittingSource>>;
  auto read_one = [](const fs::path& path) -> One {
    auto mesh = read_part(path);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    part::PrintPart pp;
    pp.id = qv_json::utf8_lossy(path.filename().has_extension() ? path.stem().string() : path.filename().string());
    pp.mesh = std::move(*mesh);
    auto model = orient::model::export_model(path);
    // Without a model, fitting keeps its default value and the part is marked Geometry.
    if (!model) return std::pair{std::move(pp), FittingSource::Geometry};
    auto model_mesh = read_part(model->model);
    // A model that was found but cannot be read is an error; the part does not fall back to
    // Geometry.
    if (!model_mesh) return std::unexpected(std::move(model_mesh.error()));
    // The distance passed on is the clearance plus 0.3 mm: a clearance of 0.1 gives 0.4.
    auto flags = orient::model::fitting_from_model(pp.mesh, *model_mesh, model->clearance_mm + 0.3f);
    if (!flags) {
      PrintCommandError e;
      e.kind = PrintCommandError::Kind::ModelMismatch;
      e.text = pp.id;
      e.cause = model->model.string();
      e.share = flags.error().share;
      return std::unexpected(e);
    }
    pp.fitting = std::move(*flags);
    return std::pair{std::move(pp), FittingSource::Model};
  };
  std::vector<std::pair<part::PrintPart, FittingSource>> out;
  for (size_t g = 0; g < files.size(); g += 2) {
    const size_t n = std::min<size_t>(2, files.size() - g);
    auto group = qv_jobs::par_map(n, 1, [&](size_t i) { return read_one(files[g + i]); });
    for (auto& r : group) {
      if (!r) return std::unexpected(std::move(r.error()));
      // Ids come from file names without folder or extension, so a/jaw.stl and b/jaw.obj both
      // become "jaw" and are refused. out grows inside the loop, so the two files of one group are
      // compared as well.
      for (const auto& [p, _] : out)
        if (p.id == r->first.id)
          return std::unexpected(
              PrintCommandError::invalid("two parts are named " + p.id + ": give files with different names"));
      out.push_back(std::move(*r));
    }
  }
  return out;
}

std::vector<std::string> own_plate_names(const fs::path& out_dir) {
  // The previous summary names the plates an earlier run wrote; a summary
  // that cannot be read or parsed names none.
  std::vector<std::string> out;
  // Reads at most 16 MiB (16 shifted left by 20 bits).
  auto text = qv_base::read_regular_file(out_dir / "summary.json", uint64_t(16) << 20);
  if (!text) return out;
  auto v = qv_json::parse(*text);
  if (!v || !v->is_object()) return out;
  auto plates = v->find("plates");
  if (plates == v->end() || !plates->is_array()) return out;
  for (const Value& p : *plates) {
    if (!p.is_object()) continue;
    for (const char* key : {"goo", "stl"}) {
      auto it = p.find(key);
      // Takes only names of the plate form, so nothing else the summary lists can lead to a
      // removal.
      if (it != p.end() && it->is_string() && stale_plate_name(it->get<std::string>())) out.push_back(it->get<std::string>());
    }
  }
  return out;
}

// Only sorts the files into remove and leftovers; deleting is left to remove_stale_plates, after
// the new set is in place.
CommandResult<StalePlates> stale_plates(const fs::path& out_dir, std::string_view out_dir_text,
                                        const std::vector<fs::path>& targets, const std::vector<fs::path>& inputs) {
  std::error_code ec;
  fs::directory_iterator it(out_dir, ec);
  auto list_failed = [&](const std::error_code& e) {
    return std::unexpected(PrintCommandError::write(std::string(out_dir_text), e.message()));
  };
  if (ec) return list_failed(ec);
  const std::vector<std::string> own = own_plate_names(out_dir);
  StalePlates out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return list_failed(ec);
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (!stale_plate_name(name)) continue;
    // Targets are built as out_dir / name, just as the iterator builds its paths, so comparing the
    // paths is enough.
    if (std::find(targets.begin(), targets.end(), p) != targets.end()) continue;
    std::error_code e2;
    // is_directory follows links, so links are ruled out first: a link to a folder is listed as a
    // leftover, while a real folder is skipped.
    const bool dir = it->is_symlink(e2) ? false : it->is_directory(e2);
    if (e2) return list_failed(e2);
    if (dir) continue;
    // Compares the files themselves, not their paths, so an input given through another path or a
    // link is still recognised.
    const bool input = std::any_of(inputs.begin(), inputs.end(), [&](const fs::path& f) {
      std::error_code e3;
      return fs::equivalent(f, p, e3);
    });
    // Removal needs a file that is no link, is named by the earlier summary and is not an input.
    // If that run wrote plates 1 to 3 and this one writes 1 and 2, both files of plate 3 go, while
    // a plate_07.goo the summary does not name is a leftover.
    const bool ours = !it->is_symlink(e2) && std::find(own.begin(), own.end(), name) != own.end();
    if (ours && !input) out.remove.push_back(p);
    else out.leftovers.push_back(name);
  }
  // A failed increment turns the iterator into the end one, so the loop stops before its own check
  // and the error has to be looked at here.
  if (ec) return list_failed(ec);
  std::sort(out.leftovers.begin(), out.leftovers.end());
  return out;
}

// A file that is already gone counts as removed; any other failure stops at that file.
CommandResult<void> remove_stale_plates(const StalePlates& stale) {
  for (const auto& p : stale.remove)
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(PrintCommandError::write(p.string(), last_error().message()));
  return {};
}

Value warnings(const profile::PrinterProfile& p) {
  Value out = Value::array();
  for (const auto& code : p.warnings())
    out.push_back(Value{{"code", code}, {"message", profile::warning_message(code, p)}});
  return out;
}

CommandResult<Value> prepare_files(const PrepareInputs& in, const job::PrintJob& job, const Cancelled& cancelled,
                                   const Progress& progress, const FileOps& ops) {
  auto report = [&](double f) {
    if (progress) progress(float(f));
  };
  // 1. The files.
  std::vector<fs::path> files;
  // Equal means both given or both absent, and either is refused.
  if (in.inputs.has_value() == in.dir.has_value())
    return std::unexpected(
        PrintCommandError::invalid("give exactly one of inputs (a list of files) and dir (a folder)"));
  if (in.inputs) {
    for (const auto& f : *in.inputs) files.emplace_back(f);
  } else {
    std::error_code e1, e2;
    const fs::path a = fs::canonical(*in.dir, e1), b = fs::canonical(in.out_dir, e2);
    // canonical resolves links and dots, so two spellings of one folder compare equal. It fails
    // for an out_dir that does not exist yet, which cannot be the input folder, so the comparison
    // is skipped.
    if (!e1 && !e2 && a == b)
      return std::unexpected(PrintCommandError::invalid("out_dir must be another folder than dir"));
    auto listed = stl_files(*in.dir);
    if (!listed) return std::unexpected(std::move(listed.error()));
    files = std::move(*listed);
  }
  if (files.empty()) return std::unexpected(PrintCommandError::no_inputs("no file to print"));

  // 2. The parts.
  auto read = read_parts(files);
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<part::PrintPart> parts;
  std::vector<FittingSource> sources;
  for (auto& [p, s] : *read) {
    parts.push_back(std::move(p));
    sources.push_back(s);
  }
  // Taken now, because parts is moved into the preparation below.
  const size_t part_count = parts.size();

  // 3. Preparation.
  report(0.0);
  auto prepared = job::prepare_cancellable(std::move(parts), job, cancelled);
  if (!prepared) return std::unexpected(PrintCommandError::of_job(std::move(prepared.error())));
  report(0.1);

  // 4. The part plans.
  Value plans = Value::array();
  for (size_t i = 0; i < prepared->parts.size(); ++i) {
    auto v = part::to_json(prepared->parts[i]);
    if (!v) return std::unexpected(json_error(v.error()));
    // Sources are matched to plans by index, which relies on the preparation keeping the parts in
    // input order.
    if (i < sources.size()) (*v)["fitting_source"] = std::string(qv_json::text_of(sources[i]));
    plans.push_back(std::move(*v));
  }

  // 5. The output folder.
  const fs::path out_dir(in.out_dir);
  {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) return std::unexpected(PrintCommandError::write(in.out_dir, ec.message()));
  }

  // 6. Every plate into temporary files beside its targets.
  Staged staged;
  // From here on every early return has to go through fail, or the temporary files staged so far
  // stay in the folder.
  auto fail = [&](PrintCommandError e) {
    staged.discard();
    return std::unexpected(std::move(e));
  };
  // Taken once, so all plates of a run carry the same time.
  const std::string time = job::file_time_now();
  const size_t plate_count = prepared->plates.size();
  Value plates = Value::array();
  double total_volume = 0.0, total_weight = 0.0;
  uint64_t total_time = 0;
  std::vector<fs::path> targets;
  for (size_t i = 0; i < plate_count; ++i) {
    const auto& plate = prepared->plates[i];
    const std::string nn = plate_number(i + 1);
    const std::string goo_name = "plate_" + nn + ".goo", stl_name = "plate_" + nn + ".stl";
    const fs::path goo_target = out_dir / goo_name, stl_target = out_dir / stl_name;
    job::PlateSummary summary;
    auto plate_progress = [&](uint32_t done, uint32_t total) {
      // Preparation fills the first tenth and the plates share the rest equally: halfway through
      // the second of two plates gives 0.1 + 0.9 * 1.5 / 2 = 0.775. A total of 0 is raised to 1 to
      // avoid dividing by zero.
      report(0.1 + 0.9 * (double(i) + double(done) / double(std::max<uint32_t>(total, 1))) / double(plate_count));
    };
    auto goo = write_staged(staged, goo_target, [&](job::FlushSink& sink) -> CommandResult<void> {
      auto s = job::write_plate_with(plate, job, sink, plate_progress, cancelled, time);
      if (!s) return std::unexpected(PrintCommandError::of_job(std::move(s.error())));
      summary = std::move(*s);
      return {};
    });
    if (!goo) return fail(std::move(goo.error()));
    auto stl = write_staged(staged, stl_target, [&](job::FlushSink& sink) -> CommandResult<void> {
      if (auto w = job::write_plate_stl(plate, sink); !w) return std::unexpected(PrintCommandError::of_job(w.error()));
      return {};
    });
    if (!stl) return fail(std::move(stl.error()));
    targets.push_back(goo_target);
    targets.push_back(stl_target);
    total_volume += summary.volume_ml;
    total_weight += summary.weight_g;
    total_time += summary.est_time_s;
    auto v = part::to_json(summary);
    if (!v) return fail(json_error(v.error()));
    (*v)["goo"] = goo_name;
    (*v)["stl"] = stl_name;
    plates.push_back(std::move(*v));
  }

  // An input named like one of this run's files would be replaced by it.
  for (const auto& t : targets)
    for (const auto& f : files) {
      std::error_code e;
      // A target that does not exist yet gives false, so a first run into an empty folder passes.
      if (fs::equivalent(f, t, e))
        return fail(PrintCommandError::invalid("out_dir holds the input " + f.string() +
                                               ", which this run would replace: choose another out_dir"));
    }
  // Plate files this run does not write: those an earlier run wrote (named
  // by its summary) go once the new set is in place; any other, an input
  // above all, stays and is listed.
  auto stale = stale_plates(out_dir, in.out_dir, targets, files);
  if (!stale) return fail(std::move(stale.error()));

  // 7. The summary.
  Value summary = Value::object();
  summary["density_g_ml"] = double(job.density_g_ml);
  summary["layer_um"] = uint64_t(job.settings.layer_um);
  {
    Value left = Value::array();
    for (const auto& n : stale->leftovers) left.push_back(n);
    summary["leftovers"] = std::move(left);
  }
  summary["out_dir"] = in.out_dir;
  summary["parts"] = std::move(plans);
  summary["plates"] = std::move(plates);
  summary["profile"] = job.profile.id;
  summary["profile_validated"] = job.profile.validated;
  summary["resin_name"] = job.settings.resin_name;
  summary["total"] = Value{{"est_time_s", total_time},
                           {"parts", uint64_t(part_count)},
                           {"plates", uint64_t(plate_count)},
                           {"volume_ml", total_volume},
                           {"weight_g", total_weight}};
  summary["warnings"] = warnings(job.profile);
  const fs::path summary_target = out_dir / "summary.json";
  const std::string text = qv_json::dump(summary, qv_json::Style::Pretty) + "\n";
  // Staged after the plates and therefore renamed last: if a plate's move fails, the earlier
  // summary is still there and still names the earlier plates.
  auto written = write_staged(staged, summary_target, [&](job::FlushSink& sink) -> CommandResult<void> {
    if (auto ec = sink.write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())))
      return std::unexpected(PrintCommandError::of_job(job::JobError::io(ec.message())));
    return {};
  });
  if (!written) return fail(std::move(written.error()));
  targets.push_back(summary_target);

  // 8. The new files move in first; the earlier run's stale plates go only
  // once every new file is in place, so a failed move keeps the old set.
  for (size_t k = 0; k < staged.files.size(); ++k) {
    const auto [tmp, target] = staged.files[k];
    if (auto ec = ops.rename(tmp, target)) {
      // Files before k have already moved and stay; only those from k on still have a temporary
      // file. If the third of five fails, two stay in place and three are unlinked.
      for (size_t j = k; j < staged.files.size(); ++j) ::unlink(staged.files[j].first.c_str());
      staged.files.clear();
      return std::unexpected(PrintCommandError::write(target.string(), ec.message()));
    }
  }
  staged.files.clear();
  // An error here comes after the new set is complete: the new files stay, and only old plates may
  // be left beside them.
  if (auto r = remove_stale_plates(*stale); !r) return std::unexpected(std::move(r.error()));

  report(1.0);
  return summary;
}

}  // namespace qv_print::commands
