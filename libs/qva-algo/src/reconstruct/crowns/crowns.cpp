/*
 * Turns a labelled arch mesh into one closed surface per tooth. Each tooth's crown patch is taken
 * from the arch and closed along a first direction; if that result has crossings or is not a
 * solid, further directions are tried in parallel and the best attempt is picked. The whole-arch
 * run checks the input once, builds one edge list that all teeth share, and spreads the teeth over
 * threads that meet only in a few atomics and a guarded error slot. The input check has to come
 * before the per-tooth step, which reads labels by vertex index without testing bounds.
 */
#include "qva_algo/reconstruct/crowns/crowns.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include "qv_jobs/parallel.hpp"  // also oneTBB's task arena
#include "qv_mesh/mesh.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_algo/points.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::reconstruct {

namespace {

using geom::Vec3;
using Kind = ReconstructError::Kind;

ReconstructError err(Kind k, uint16_t tooth = 0) { return {k, {}, tooth}; }

// A zero vector comes back unchanged instead of being divided by zero, so the result is not always
// of unit length. NaN input passes the zero test and stays NaN; closing_axes rejects both with its
// test on z.
Vec3 safe_unit(const Vec3& v) {
  const double s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (s == 0.0) return v;
  const double l = std::sqrt(s);
  return {v[0] / l, v[1] / l, v[2] / l};
}
using qva_algo::dot;

}  // namespace

// Only InvalidInput reads text, and Cancelled reads neither text nor tooth, so those errors can
// leave the tooth at 0.
std::string ReconstructError::message() const {
  const std::string t = std::to_string(tooth);
  switch (kind) {
    case Kind::InvalidInput:
      return "invalid input: " + text;
    case Kind::NoCrown:
      return "tooth " + t + " has no crown surface";
    case Kind::NonFinite:
      return "tooth " + t + " could not be closed: every closing gives non-finite vertices";
    case Kind::Open:
      return "tooth " + t + " could not be closed: every closing leaves a hole or a non-manifold edge";
    case Kind::Tunnel:
      return "tooth " + t + " could not be closed: every closing leaves a tunnel through the tooth";
    case Kind::Cancelled:
      return "cancelled";
  }
  return {};
}

// Stops at the first problem found. The label count is compared first because later code walks the
// vertices and reads the label at the same index.
ReconstructResult<void> check(const LabelledArch& arch) {
  const size_t nv = arch.vertices.size();
  if (arch.labels.size() != nv)
    return std::unexpected(ReconstructError{
        Kind::InvalidInput, std::to_string(arch.labels.size()) + " labels for " + std::to_string(nv) + " vertices", 0});
  for (const auto& f : arch.faces)
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv)
      return std::unexpected(ReconstructError{Kind::InvalidInput, "a triangle refers to a missing vertex", 0});
  // A far or non-finite vertex makes every closing attempt slow and wrong.
  for (const auto& v : arch.vertices)
    if (!usable_point(v)) return std::unexpected(ReconstructError{Kind::InvalidInput, kUnusablePoint, 0});
  return {};
}

// Collects vertices of other labelled teeth that lie in the patch's bounding box grown by 3 units
// on each side. Label 0 and the tooth itself are left out. The box starts inverted, so an empty
// patch would match nothing.
std::vector<Vec3> neighbour_points(const LabelledArch& arch, const Patch& patch, uint16_t tooth) {
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const Vec3& p : patch.points)
    for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], p[d]), hi[d] = std::max(hi[d], p[d]);
  for (int d = 0; d < 3; ++d) lo[d] -= 3.0, hi[d] += 3.0;
  std::vector<Vec3> out;
  for (size_t i = 0; i < arch.vertices.size(); ++i) {
    const uint16_t l = arch.labels[i];
    if (l == 0 || l == tooth) continue;
    const Vec3& p = arch.vertices[i];
    bool in = true;
    for (int d = 0; d < 3; ++d) in = in && p[d] >= lo[d] && p[d] <= hi[d];
    if (in) out.push_back(p);
  }
  return out;
}

// Returns one to four directions, the caller's axis first and untested. The candidates are the
// wall axis, plain +z and the normal of the plane through the longest border loop; each is kept
// only if it adds a really different direction.
std::vector<Vec3> closing_axes(const Patch& patch, const Vec3& axis) {
  std::vector<Vec3> axes{safe_unit(axis)};
  std::vector<Vec3> cand;
  std::vector<uint32_t> all(patch.faces.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint32_t>(i);
  cand.push_back(teeth::wall_axis(patch.points, patch.faces, all, axes[0]));
  cand.push_back({0, 0, 1});
  const auto loops = geom::boundary_loops(patch.faces);
  if (!loops.empty()) {
    size_t best = 0;
    // Longest means most vertices, not greatest length, and the earlier loop wins a tie.
    for (size_t i = 1; i < loops.size(); ++i)
      if (loops[i].size() > loops[best].size()) best = i;
    std::vector<Vec3> pts;
    for (uint32_t v : loops[best]) pts.push_back(patch.points[v]);
    const Vec3 c = geom::mean(pts);
    Vec3 n = geom::plane_normal(pts, c);
    // A fitted plane normal has no preferred sign, so it is turned to the same side as the
    // caller's axis. Without this, a good normal pointing down would fail the z test below.
    if (!(dot(n, axes[0]) >= 0)) n = {-n[0], -n[1], -n[2]};
    cand.push_back(n);
  }
  for (const Vec3& x : cand) {
    const Vec3 n = safe_unit(x);
    // Keeps directions within 60 degrees of +z. Written as a negated comparison so that NaN is
    // rejected too, as is a zero vector.
    if (!(n[2] > 0.5)) continue;
    bool apart = true;
    // The limit is the cosine of 4 degrees. A candidate 3 degrees from a kept axis has a dot
    // product of about 0.9986 and is dropped as a repeat, while one at 5 degrees gives about
    // 0.9962 and is kept.
    for (const Vec3& y : axes) apart = apart && dot(y, n) < 0.9975640502598242;
    if (apart) axes.push_back(n);
  }
  return axes;
}

// Scores one closing. crossings stays unset when a vertex is not finite, and pick uses that to
// tell such attempts from the rest.
Attempt evaluate(ClosedCrown crown) {
  Attempt a;
  bool finite = true;
  for (const Vec3& v : crown.vertices) finite = finite && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
  // If the intersection count itself fails, the attempt is scored with its face count, so it ranks
  // behind results with fewer crossings but can still be chosen.
  if (finite) a.crossings = geom::self_intersections(crown.vertices, crown.faces).value_or(crown.faces.size());
  std::vector<qv_mesh::Vec3f> vf(crown.vertices.size());
  for (size_t i = 0; i < vf.size(); ++i)
    vf[i] = {static_cast<float>(crown.vertices[i][0]), static_cast<float>(crown.vertices[i][1]),
             static_cast<float>(crown.vertices[i][2])};
  // Topology is judged on a single-precision copy of the vertices, while the crown that is handed
  // on keeps its doubles.
  const qv_mesh::TriMesh mesh(std::move(vf), crown.faces);
  const auto st = qv_mesh::solid_topology(mesh);
  if (st.faces == 0 || st.boundary_edges > 0 || st.non_manifold_edges > 0)
    a.soundness = Soundness::Open;
  else if (st.components != 1 || !st.genus || *st.genus != 0)
    a.soundness = Soundness::Tunnel;
  else
    a.soundness = Soundness::Solid;
  a.crown = std::move(crown);
  return a;
}

// Chooses among finite solids by fewest crossings, then fewest fill vertices. The comparison is
// strict, so on a full tie the earlier attempt stays.
std::expected<size_t, Kind> pick(std::span<const Attempt> attempts) {
  std::optional<size_t> choice;
  for (size_t i = 0; i < attempts.size(); ++i) {
    const Attempt& a = attempts[i];
    if (!a.crossings || a.soundness != Soundness::Solid) continue;
    if (!choice) {
      choice = i;
    } else {
      const Attempt& b = attempts[*choice];
      if (std::pair(*a.crossings, a.crown.fill_vertices) < std::pair(*b.crossings, b.crown.fill_vertices)) choice = i;
    }
    // Zero crossings ends the search at once. With crossings of 3, 0 and 0 the second attempt
    // wins, even if the third has fewer fill vertices.
    if (*attempts[*choice].crossings == 0) break;
  }
  if (choice) return *choice;
  bool tunnel = false, open = false;
  for (const Attempt& a : attempts) {
    if (!a.crossings) continue;
    tunnel = tunnel || a.soundness == Soundness::Tunnel;
    open = open || a.soundness == Soundness::Open;
  }
  // With no solid to return, the error names the mildest failure seen: a tunnel before an opening,
  // and NonFinite only when no finite attempt exists.
  return std::unexpected(tunnel ? Kind::Tunnel : open ? Kind::Open : Kind::NonFinite);
}

ReconstructResult<ClosedTooth> closed_tooth_with(const LabelledArch& arch, std::span<const geom::Edge> edges, Fdi tooth,
                                                 const Vec3& axis, const Params& params, const Cancel* cancel) {
  const uint16_t fdi = tooth.get();
  const Patch patch = crown_patch(arch.vertices, arch.faces, arch.labels, edges, fdi);
  if (patch.faces.empty()) return std::unexpected(err(Kind::NoCrown, fdi));
  const std::vector<Vec3> near = neighbour_points(arch, patch, fdi);
  const std::vector<Vec3> axes = closing_axes(patch, axis);
  std::vector<Attempt> attempts;
  attempts.push_back(evaluate(close_crown(patch, axes[0], params, near)));
  // An unset count compares unequal to zero, so a non-finite first attempt also leads to the other
  // axes being tried.
  const bool clean = attempts[0].crossings == size_t{0} && attempts[0].soundness == Soundness::Solid;
  if (!clean && axes.size() > 1) {
    if (cancel && (*cancel)()) return std::unexpected(err(Kind::Cancelled));
    std::atomic<bool> stopped{false};
    // Index i stands for axes[i + 1], since axes[0] has been evaluated already. The flag lets one
    // worker's cancellation stop the others without each having to ask the callback.
    auto more = qv_jobs::par_map(axes.size() - 1, 1, [&](size_t i) -> std::optional<Attempt> {
      if (cancel && (stopped.load() || (*cancel)())) {
        stopped = true;
        return std::nullopt;
      }
      return evaluate(close_crown(patch, axes[i + 1], params, near));
    });
    if (stopped.load()) return std::unexpected(err(Kind::Cancelled));
    // An empty entry is made only together with setting stopped, and that case has returned above,
    // so the dereference always finds a value.
    for (auto& a : more) attempts.push_back(std::move(*a));
  }
  const auto chosen = pick(attempts);
  if (!chosen) return std::unexpected(err(chosen.error(), fdi));
  Attempt& a = attempts[*chosen];
  ClosedTooth out;
  out.info.crown_vertices = patch.points.size();
  out.info.fill_vertices = a.crown.fill_vertices;
  out.info.bridge_vertices = static_cast<uint64_t>(std::count(patch.bridge.begin(), patch.bridge.end(), true));
  out.info.thin_vertices = static_cast<uint64_t>(std::count(patch.thin.begin(), patch.thin.end(), true));
  out.info.closing_axis = *chosen;
  out.info.crossing_faces = *a.crossings;
  out.info.convex_held = a.crown.convex_held;
  out.info.despiked = a.crown.despiked;
  out.info.sharp_left = a.crown.sharp_left;
  out.info.contact_filled = a.crown.contact_filled;
  out.info.tapered = a.crown.tapered;
  out.info.handles_cut = patch.handles;
  out.vertices = std::move(a.crown.vertices);
  out.faces = std::move(a.crown.faces);
  return out;
}

// progress and cancel are called from worker threads, possibly at the same time, so both must
// tolerate concurrent calls.
ReconstructResult<ClosedTeeth> run_with_progress(const LabelledArch& arch, const Params& params,
                                                 const Progress& progress, const Cancel& cancel) {
  if (auto c = check(arch); !c) return std::unexpected(c.error());
  const std::vector<geom::Edge> edges = geom::unique_edges(arch.faces);
  std::vector<std::pair<Fdi, Vec3>> teeth(arch.axes.begin(), arch.axes.end());
  const size_t total = teeth.size();
  std::atomic<size_t> done{0};
  std::atomic<bool> failed{false};
  std::mutex slot_lock;
  std::optional<ReconstructError> first;
  auto fail = [&](ReconstructError e) {
    std::unique_lock lock(slot_lock, std::try_to_lock);
    if (lock.owns_lock() && !first) first = std::move(e);
    failed = true;
  };
  auto close_one = [&](size_t i) -> std::optional<ClosedTooth> {
    if (failed.load()) return std::nullopt;
    if (cancel()) {
      fail(err(Kind::Cancelled));
      return std::nullopt;
    }
    auto r = closed_tooth_with(arch, edges, teeth[i].first, teeth[i].second, params, &cancel);
    // Counts finished teeth whether or not they succeeded. Each count is given out once, but two
    // threads may report theirs out of order.
    progress(done.fetch_add(1) + 1, total);
    if (!r) {
      fail(std::move(r.error()));
      return std::nullopt;
    }
    return std::move(*r);
  };
  // The largest crowns start first, so that no long tooth begins last and
  // holds the run while the other threads idle; each tooth's own parallel
  // loops are isolated, so a thread waiting in one never picks up a whole
  // other tooth and delays the first.
  std::vector<size_t> size(total, 0);
  {
    // One slot for each possible 16-bit label, so no label can index past the end.
    std::vector<size_t> of_label(65536, 0);
    for (uint16_t l : arch.labels) ++of_label[l];
    for (size_t i = 0; i < total; ++i) size[i] = of_label[teeth[i].first.get()];
  }
  std::vector<size_t> order(total);
  for (size_t i = 0; i < total; ++i) order[i] = i;
  // Sizes of 40, 90 and 90 give the order 1, 2, 0; the stable sort keeps equal teeth in their
  // input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
  std::atomic<size_t> next{0};
  std::vector<std::optional<ClosedTooth>> results(total);
  qv_jobs::par_for(total, 1, [&](size_t) {
    // The loop's own index is ignored because the shared counter decides who starts next, which
    // holds the size order however the range is split. Results are stored by tooth index, so
    // threads write to different slots.
    const size_t i = order[next.fetch_add(1)];
    tbb::this_task_arena::isolate([&] { results[i] = close_one(i); });
  });
  // Tested before the stored error, so a cancelled run reports Cancelled even if a tooth also
  // failed.
  if (cancel()) return std::unexpected(err(Kind::Cancelled));
  if (failed.load()) {
    std::lock_guard lock(slot_lock);
    if (first) return std::unexpected(*first);
  }
  ClosedTeeth out;
  for (size_t i = 0; i < total; ++i)
    if (results[i]) out.emplace(teeth[i].first, std::move(*results[i]));
  return out;
}

ReconstructResult<ClosedTeeth> run(const LabelledArch& arch, const Params& params) {
  return run_with_progress(arch, params, [](size_t, size_t) {}, [] { return false; });
}

// Checks the arch and builds the edge list on every call, so run is cheaper when many teeth of one
// arch are wanted.
ReconstructResult<ClosedTooth> closed_tooth(const LabelledArch& arch, Fdi tooth, const Vec3& axis,
                                            const Params& params) {
  if (auto c = check(arch); !c) return std::unexpected(c.error());
  const std::vector<geom::Edge> edges = geom::unique_edges(arch.faces);
  return closed_tooth_with(arch, edges, tooth, axis, params);
}

}  // namespace qva_algo::reconstruct
