#pragma once
// The pure steps of the shell provider: rigid moves of meshes, the stamp
// sites and trim axes of the teeth at a stage, the boxes kept free around
// ramps, the note texts of bars and weak joins, the stamp's fold check and
// the parallelism hint.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/stamp/stamp.hpp"
#include "qva_algo/trim/bars.hpp"
#include "qva_algo/trim/tooth.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/state_records.hpp"

namespace qva_module::commands::export_::shells {

using qv_case::Fdi;
using qv_case::Mat4;
using qva_algo::Vec3;

// Every position moved by `m` (in f64, stored as f32); the same faces and
// nothing else.
qv_mesh::TriMesh rigid(const Mat4& m, const qv_mesh::TriMesh& mesh);
Vec3 apply_point(const Mat4& m, const Vec3& p);
Vec3 apply_vector(const Mat4& m, const Vec3& v);

// A stamped copy `s` of `moved` (= `model` moved into the stamp frame)
// placed back: vertex i that equals moved[i] exactly is model[i], bit for
// bit; every other vertex goes through `back`. The faces are those of s.
qv_mesh::TriMesh place_back(const qv_mesh::TriMesh& s, const qv_mesh::TriMesh& moved, const qv_mesh::TriMesh& model,
                            const Mat4& back);

// Lengths of note arguments: round(max(x, 0) * 1000) held in 0..u32 max.
uint32_t micrometres(double mm);

// One site per trim tooth, in order; an axis (the frame's x axis moved by
// `to_arch` x the tooth's stage move) for teeth with a frame.
std::vector<qva_algo::stamp::ToothSite> stamp_sites(std::span<const qva_algo::trim::Tooth> teeth,
                                                    const std::map<Fdi, Mat4>& deltas, const Mat4& to_arch,
                                                    const std::map<Fdi, qva_model::ToothFrame>& frames);

// Per tooth of `fdis` with a frame: the frame origin and its unit y axis
// moved by `to_arch` x the stage move (a zero axis when it cannot be
// normalised).
std::map<Fdi, std::pair<Vec3, Vec3>> trim_axes(std::span<const Fdi> fdis, const std::map<Fdi, Mat4>& deltas,
                                               const Mat4& to_arch,
                                               const std::map<Fdi, qva_model::ToothFrame>& frames);

struct Box {
  Vec3 min{};
  Vec3 max{};
  bool operator==(const Box&) const = default;
};
// The bounding box of every mesh with a vertex, grown by `margin`.
std::vector<Box> ramp_boxes(std::span<const qv_mesh::TriMesh> meshes, double margin);

// "11-21, 22-23" and "11-21 (0.5 mm²), ...".
std::string bars_text(std::span<const qva_algo::trim::bars::Bar> bars);
std::string weak_text(std::span<const qva_algo::trim::bars::Weak> weak);

// The baseline of the stamp check and of the reduction check.
struct Defects {
  std::optional<uint64_t> self_intersections;
  uint64_t degenerate = 0;
  bool operator==(const Defects&) const = default;
};
// None when the candidate adds no self-intersection and no triangle of no
// area over the baseline; else the rejection text.
std::optional<std::string> fold_check(const Defects& base, const Defects& candidate);
// The defects of `after`, a copy of `before` changed in one place, from
// `base`, those `count` gives for `before`. A face of both (the same
// corners, bit for bit) crosses another face of both alike in each, and a
// changed face can cross only faces whose boxes meet its own; so `count`
// runs again only on the faces of each whose box meets the box of the
// changed faces, and the difference is exact. The whole of `after` is
// counted when that box holds most of it, a corner is not finite or `base`
// has no crossings counted.
Defects defects_after_change(const qv_mesh::TriMesh& before, const Defects& base, const qv_mesh::TriMesh& after,
                             const std::function<Defects(const qv_mesh::TriMesh&)>& count);

// floor(4 (voxel / 0.1)^2) held in 2..64.
size_t parallel_hint_for(double voxel_mm);

}  // namespace qva_module::commands::export_::shells
