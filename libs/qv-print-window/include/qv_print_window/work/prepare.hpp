#pragma once
// The work the print window runs on its worker threads: the chosen aligners
// read with the fitting side from their export models, oriented, supported
// and placed by the print library, each plate sliced into GOO bytes in
// memory with the outlines of its parts; and the prepared plates saved into
// a folder, as GOO print files or as STL plates, each through a temporary
// file. Nothing here touches the window's state.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_mesh/sink.hpp"
#include "qv_print/job/job.hpp"
#include "qv_print_window/work/files.hpp"
#include "qv_print_window/work/worker.hpp"

namespace qv_print_window::work {

// One aligner to prepare: its part id and its STL file.
struct Source {
  std::string id;
  fs::path path;
};

// Where a part's fitting side (the inner side, kept free of supports) came
// from: its thermoforming model in the export, or the print library's guess
// from the shell's shape.
enum class FittingSource : uint8_t { Model, Guessed };

using Pt = std::array<float, 2>;

// The footprint of one placed part, in plate millimetres: the convex hulls
// of the part and of all its supports, counter-clockwise from the point
// with the smallest x (then y).
struct Outline {
  std::string id;
  std::vector<Pt> part;
  std::vector<Pt> supports;
  bool operator==(const Outline&) const = default;
};

struct Plate {
  qv_print::job::PlateSummary summary;
  std::vector<uint8_t> goo;  // the complete print file
  std::vector<Outline> outlines;
};

// Never changed once made: shared read-only by the window and a save.
struct Prepared {
  std::vector<Plate> plates;
  qv_print::job::PreparedPlates placed;
  std::vector<std::pair<std::string, FittingSource>> fitting;  // source order
  // Every plate's part ids in order, plate after plate.
  std::vector<std::string> ids() const;
};

// What a save wrote, and the plate files of the same kind that it found in
// the folder without writing them (an earlier, larger save's): left alone,
// but worth telling the user.
struct Saved {
  std::vector<fs::path> files;
  std::vector<std::string> leftovers;
  bool operator==(const Saved&) const = default;
};

Outcome<Prepared> prepare(std::vector<Source> sources, const qv_print::job::PrintJob& job, const CancelFlag& cancel,
                          Progress& progress);
// The code "print-read" with the path and the mesh error on failure.
Outcome<qv_mesh::TriMesh> read_part(const fs::path& path);

Outcome<Saved> save_files(const Prepared& prepared, const fs::path& folder, const CancelFlag& cancel,
                          Progress& progress, FileSystem& files = os_files());
Outcome<Saved> save_plate_models(const Prepared& prepared, const fs::path& folder, const CancelFlag& cancel,
                                 Progress& progress, FileSystem& files = os_files());
// The per-plate loop of both: the name and the bytes of plate i vary.
using PlateName = std::function<std::string(uint64_t index)>;
using PlateWriter = std::function<std::error_code(uint64_t index, qv_mesh::io::ByteSink& sink)>;
Outcome<Saved> save_each(size_t plates, const fs::path& folder, const CancelFlag& cancel, Progress& progress,
                         FileSystem& files, const PlateName& name, const PlateWriter& write);

// "plate_01.goo" for index 0, "plate_100.goo" for index 99.
std::string plate_file_name(uint64_t index);
std::string plate_model_name(uint64_t index);
// Whether a file name is "plate_" + at least two digits + `ext`.
bool is_plate_name(std::string_view name, std::string_view ext);

// The convex hull of the x and y of every finite vertex of the meshes.
std::vector<Pt> hull(std::span<const qv_mesh::TriMesh* const> meshes);
// Monotone chain in single precision: counter-clockwise, collinear points
// dropped, from the smallest x (then y) in IEEE total order.
std::vector<Pt> convex_hull(std::vector<Pt> points);

}  // namespace qv_print_window::work
