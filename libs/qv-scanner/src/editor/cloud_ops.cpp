/*
 * Describes, reads, writes and applies point-cloud edits, each one an alternative of the CloudOp
 * variant. One static table of tags and fields drives both the schema and the reader, and it is
 * tied to the variant by index, so the table, the variant and the field lists in build and to_json
 * have to change together. Applying an edit checks its values first, then computes either a list
 * of points to remove or a whole new cloud, and only at the end hands a cloud to the editor. A
 * failed check, a cancelled run or an empty selection leaves the editor's cloud as it was.
 */
#include "qv_scanner/editor/cloud_ops.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "qv_geom/cloud.hpp"
#include "qv_scanner/control/schema.hpp"
#include "invalid_params.hpp"
#include "tagged_op.hpp"

namespace qv_scanner::editor {

using qv_json::Value;

namespace {

// One parameter of an edit. The name is the JSON key, and the type string selects the schema in
// cloud_op_schema; a misspelt type would not fail there but come out as an index array.
struct CloudField {
  std::string_view name;
  std::string_view type;  // "float", "count", "count32", "vec3", "indices"
  std::string_view description;
};

// One row of the table. The order of its fields is also the order of the values in the array form
// and the order in which build consumes them.
struct CloudVariant {
  std::string_view tag;
  std::string_view type_name;
  std::string_view description;
  std::vector<CloudField> fields;
};

// In declaration order of CloudOp.
const std::vector<CloudVariant>& cloud_variants() {
  // Built once on first use and returned by reference, so it stays valid for the rest of the
  // program. Row 0 must describe alternative 0 of the variant and so on, because to_json takes the
  // tag from the variant's index.
  static const std::vector<CloudVariant> v = {
      {"downsample", "Downsample", "Keeps one point (the centroid) per voxel.", {{"voxel_mm", "float", "Voxel edge (mm)."}}},
      {"remove-statistical",
       "RemoveStatistical",
       "Removes points whose mean distance to their `k` neighbours exceeds\nthe global mean by `std_ratio` standard "
       "deviations.",
       {{"k", "count", "Neighbours per point."}, {"std_ratio", "float", "Threshold in standard deviations."}}},
      {"remove-radius",
       "RemoveRadius",
       "Removes points with fewer than `min_neighbors` within `radius_mm`.",
       {{"radius_mm", "float", "Search radius (mm)."}, {"min_neighbors", "count", "Fewest neighbours to keep a point."}}},
      {"isolate",
       "Isolate",
       "Keeps only the largest cluster of points connected within `radius_mm`.",
       {{"radius_mm", "float", "Connection radius (mm)."}}},
      {"smooth",
       "Smooth",
       "Moves points towards their local plane.",
       {{"k", "count", "Neighbours per point."},
        {"iterations", "count32", "Passes."},
        {"strength", "float", "Blend towards the plane, `0..=1`."}}},
      {"delete-aabb",
       "DeleteAabb",
       "Deletes the points inside a box.",
       {{"min", "vec3", "Minimum corner (mm)."}, {"max", "vec3", "Maximum corner (mm)."}}},
      {"delete-sphere",
       "DeleteSphere",
       "Deletes the points inside a sphere.",
       {{"center", "vec3", "Centre (mm)."}, {"radius_mm", "float", "Radius (mm)."}}},
      {"delete-plane",
       "DeletePlane",
       "Deletes the points on the side of the plane the normal points to.",
       {{"point", "vec3", "A point of the plane (mm)."}, {"normal", "vec3", "Plane normal."}}},
      {"delete-indices",
       "DeleteIndices",
       "Deletes the listed points (e.g. a lasso selection).",
       {{"indices", "indices", "Point indices."}}},
      {"estimate-normals", "EstimateNormals", "Recomputes the normals from `k` neighbours.", {{"k", "count", "Neighbours per point."}}},
  };
  return v;
}

// The field values of one variant, in field order, from an object or an array.
using Fields = std::vector<const Value*>;

template <class T>
qv_json::Result<T> get(const Value& v) {
  return qv_json::read<T>(v);
}

// Builds the variant from its field values (all present).
template <size_t I>
qv_json::Result<CloudOp> build(size_t index, const Fields& f) {
  if constexpr (I < std::variant_size_v<CloudOp>) {
    if (index != I) return build<I + 1>(index, f);
    using T = std::variant_alternative_t<I, CloudOp>;
    T out{};
    std::optional<qv_json::JsonError> err;
    size_t i = 0;
    // Reads the next value into a member, with the type taken from the member. After the first
    // error the remaining fields are skipped, so that error is the one returned. The position is
    // not checked against f, so callers must supply all the fields of the row.
    auto field = [&](auto& member) {
      using M = std::remove_cvref_t<decltype(member)>;
      if (err) return;
      auto r = get<M>(*f[i++]);
      if (!r) err = r.error();
      else member = std::move(*r);
    };
    if constexpr (std::is_same_v<T, cloud_op::Downsample>) field(out.voxel_mm);
    // The comma operator evaluates from left to right, so k takes the first value and std_ratio
    // the second. Swapping the calls would swap the values; a new alternative needs its own line
    // here.
    if constexpr (std::is_same_v<T, cloud_op::RemoveStatistical>) field(out.k), field(out.std_ratio);
    if constexpr (std::is_same_v<T, cloud_op::RemoveRadius>) field(out.radius_mm), field(out.min_neighbors);
    if constexpr (std::is_same_v<T, cloud_op::Isolate>) field(out.radius_mm);
    if constexpr (std::is_same_v<T, cloud_op::Smooth>) field(out.k), field(out.iterations), field(out.strength);
    if constexpr (std::is_same_v<T, cloud_op::DeleteAabb>) field(out.min), field(out.max);
    if constexpr (std::is_same_v<T, cloud_op::DeleteSphere>) field(out.center), field(out.radius_mm);
    if constexpr (std::is_same_v<T, cloud_op::DeletePlane>) field(out.point), field(out.normal);
    if constexpr (std::is_same_v<T, cloud_op::DeleteIndices>) field(out.indices);
    if constexpr (std::is_same_v<T, cloud_op::EstimateNormals>) field(out.k);
    if (err) return std::unexpected(*err);
    return CloudOp(std::move(out));
  } else {
    // Only an index beyond the last alternative gets here.
    return std::unexpected(qv_json::missing_field("op"));
  }
}

Value to_json(const CloudOp& c) {
  Value out = Value::object();
  out["op"] = std::string(cloud_variants()[c.index()].tag);
  std::visit(
      [&](const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        // The names used below must equal those in the table, since the reader looks the fields up
        // by the table's names and a written edit could otherwise not be read back.
        auto put = [&](std::string_view name, const auto& m) { out[std::string(name)] = qv_json::to_value(m).value(); };
        if constexpr (std::is_same_v<T, cloud_op::Downsample>) put("voxel_mm", x.voxel_mm);
        if constexpr (std::is_same_v<T, cloud_op::RemoveStatistical>) put("k", x.k), put("std_ratio", x.std_ratio);
        if constexpr (std::is_same_v<T, cloud_op::RemoveRadius>) put("radius_mm", x.radius_mm), put("min_neighbors", x.min_neighbors);
        if constexpr (std::is_same_v<T, cloud_op::Isolate>) put("radius_mm", x.radius_mm);
        if constexpr (std::is_same_v<T, cloud_op::Smooth>)
          put("k", x.k), put("iterations", x.iterations), put("strength", x.strength);
        if constexpr (std::is_same_v<T, cloud_op::DeleteAabb>) put("min", x.min), put("max", x.max);
        if constexpr (std::is_same_v<T, cloud_op::DeleteSphere>) put("center", x.center), put("radius_mm", x.radius_mm);
        if constexpr (std::is_same_v<T, cloud_op::DeletePlane>) put("point", x.point), put("normal", x.normal);
        if constexpr (std::is_same_v<T, cloud_op::DeleteIndices>) put("indices", x.indices);
        if constexpr (std::is_same_v<T, cloud_op::EstimateNormals>) put("k", x.k);
      },
      c);
  return out;
}

std::string f32(float v) { return f32_text(v); }

using detail::bad;

// Returns an error text or nothing. NaN and infinity are refused along with 0 and negative values.
std::optional<ScanError> positive(std::string_view name, float v) {
  if (std::isfinite(v) && v > 0.0f) return std::nullopt;
  return bad(std::string(name) + " must be > 0 (got " + f32(v) + ")");
}
std::optional<ScanError> at_least_one(std::string_view name, uint64_t k) {
  if (k >= 1) return std::nullopt;
  return bad(std::string(name) + " must be >= 1");
}
// Tests the three coordinates and reports the vector's name, not which coordinate was at fault.
std::optional<ScanError> finite(std::string_view name, const V3& p) {
  for (float c : p)
    if (!std::isfinite(c)) return bad(std::string(name) + " must be finite");
  return std::nullopt;
}

using Outcome = std::variant<std::vector<uint32_t>, qv_mesh::PointCloud>;

}  // namespace

Value cloud_op_schema() {
  Value alts = variant_schemas(cloud_variants(), [](const CloudField& f, Value& p) {
    if (f.type == "float") {
      p["type"] = "number";
      p["format"] = "float";
    } else if (f.type == "count" || f.type == "count32") {
      p["type"] = "integer";
      p["minimum"] = 0;
      // Only count32 gets an upper limit, matching a 32-bit member; a plain count is limited from
      // below alone.
      if (f.type == "count32") p["maximum"] = UINT32_MAX;
    } else if (f.type == "vec3") {
      p["type"] = "array";
      p["items"] = Value::object();
      p["items"]["type"] = "number";
      p["minItems"] = 3;
      p["maxItems"] = 3;
    } else {
      // The remaining type, "indices": whole numbers of 32 bits. Whether an index exists in the
      // cloud can only be checked in apply_cloud, where the number of points is known.
      p["type"] = "array";
      p["items"] = Value::object();
      p["items"]["type"] = "integer";
      p["items"]["minimum"] = 0;
      p["items"]["maximum"] = UINT32_MAX;
    }
    p["description"] = std::string(f.description);
    return true;
  });
  Value out = Value::object();
  out["oneOf"] = std::move(alts);
  out["description"] = "A point-cloud edit.";
  return out;
}

// Runs in three steps: check the values, compute an outcome, store it. The cloud is used by
// reference up to set_cloud and its original size is kept in n, because the count of removed
// points is needed after the cloud has been replaced.
ScanResult<Value> apply_cloud(ScanEditor& editor, const CloudOp& cop, const Cancel& cancel) {
  const qv_mesh::PointCloud& cloud = editor.cloud();
  const size_t n = cloud.points.size();
  if (n == 0) return std::unexpected(ScanError::of(ScanErrorKind::Empty, "cloud"));
  std::optional<ScanError> err;
  auto check = [&](std::optional<ScanError> e) {
    // Keeps the first error and drops later ones, so the order of the checks below decides which
    // message the caller sees.
    if (!err && e) err = std::move(e);
  };
  // Checks first (in the documented order), then the operation.
  std::visit(
      [&](const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<T, cloud_op::Downsample>) check(positive("voxel_mm", x.voxel_mm));
        if constexpr (std::is_same_v<T, cloud_op::RemoveStatistical>)
          check(at_least_one("k", x.k)), check(positive("std_ratio", x.std_ratio));
        if constexpr (std::is_same_v<T, cloud_op::RemoveRadius> || std::is_same_v<T, cloud_op::Isolate>)
          check(positive("radius_mm", x.radius_mm));
        if constexpr (std::is_same_v<T, cloud_op::Smooth>) {
          // Written as a negated range so that NaN, for which both comparisons are false, is
          // refused too. It comes before the check of k, so a bad strength is reported first.
          if (!(x.strength >= 0.0f && x.strength <= 1.0f))
            check(bad("strength " + f32(x.strength) + " not in [0, 1]"));
          check(at_least_one("k", x.k));
        }
        if constexpr (std::is_same_v<T, cloud_op::DeleteAabb>) check(finite("min", x.min)), check(finite("max", x.max));
        if constexpr (std::is_same_v<T, cloud_op::DeleteSphere>)
          check(finite("center", x.center)), check(positive("radius_mm", x.radius_mm));
        if constexpr (std::is_same_v<T, cloud_op::DeletePlane>) {
          check(finite("normal", x.normal));
          const float sq = x.normal[0] * x.normal[0] + x.normal[1] * x.normal[1] + x.normal[2] * x.normal[2];
          // Squares of very small components can underflow: 1e-30 in each gives a sum of 0 in
          // float and is refused like a true zero. This keeps the later division by the length
          // from dividing by zero.
          if (sq == 0.0f) check(bad("normal must not be zero"));
          check(finite("point", x.point));
        }
        // Stops at the first bad index. With 100 points, 99 is accepted and 100 is refused; no
        // index is silently skipped.
        if constexpr (std::is_same_v<T, cloud_op::DeleteIndices>)
          for (uint32_t i : x.indices)
            if (i >= n) {
              check(bad("index " + std::to_string(i) + " out of range (" + std::to_string(n) + " points)"));
              break;
            }
        if constexpr (std::is_same_v<T, cloud_op::EstimateNormals>) check(at_least_one("k", x.k));
      },
      cop);
  if (err) return std::unexpected(std::move(*err));

  // A list of indices means points to remove, a cloud means a full replacement, and no value at
  // all means that the work was cancelled.
  std::optional<Outcome> outcome;
  std::visit(
      [&](const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        namespace g = qv_geom::cloud;
        if constexpr (std::is_same_v<T, cloud_op::Downsample>) outcome = g::voxel_downsample(cloud, x.voxel_mm);
        if constexpr (std::is_same_v<T, cloud_op::RemoveStatistical>)
          outcome = g::statistical_outliers(cloud, size_t(x.k), x.std_ratio);
        if constexpr (std::is_same_v<T, cloud_op::RemoveRadius>)
          outcome = g::radius_outliers(cloud, x.radius_mm, size_t(x.min_neighbors));
        if constexpr (std::is_same_v<T, cloud_op::Isolate>) outcome = g::largest_cluster(cloud, x.radius_mm);
        if constexpr (std::is_same_v<T, cloud_op::Smooth>) {
          // The only edit that is given the cancel token. Without a result the outcome stays
          // unset, which is reported as Cancelled further down.
          auto s = g::smooth_cloud(cloud, x.k, x.iterations, x.strength, cancel);
          if (s) outcome = std::move(*s);
        }
        if constexpr (std::is_same_v<T, cloud_op::DeleteAabb>) {
          V3 lo, hi;
          // The corners may be given in any order, since each axis is sorted by itself: (5, 0, 0)
          // and (1, 2, 3) become the box from (1, 0, 0) to (5, 2, 3).
          for (int a = 0; a < 3; ++a) lo[a] = std::min(x.min[a], x.max[a]), hi[a] = std::max(x.min[a], x.max[a]);
          outcome = g::select_in_aabb(cloud, lo, hi);
        }
        if constexpr (std::is_same_v<T, cloud_op::DeleteSphere>) outcome = g::select_in_sphere(cloud, x.center, x.radius_mm);
        if constexpr (std::is_same_v<T, cloud_op::DeletePlane>) {
          const float sq = x.normal[0] * x.normal[0] + x.normal[1] * x.normal[1] + x.normal[2] * x.normal[2];
          // Scales the normal to unit length: (0, 0, 2) has the squared length 4, so the factor is
          // 0.5 and the result (0, 0, 1).
          const float inv = 1.0f / std::sqrt(sq);
          outcome = g::select_by_plane(cloud, x.point, V3{x.normal[0] * inv, x.normal[1] * inv, x.normal[2] * inv});
        }
        // Taken as given, possibly unsorted and with repeats; the common step below puts the list
        // in order.
        if constexpr (std::is_same_v<T, cloud_op::DeleteIndices>) outcome = x.indices;
        if constexpr (std::is_same_v<T, cloud_op::EstimateNormals>) {
          // The normals are estimated in place, so this works on a copy and leaves the editor's
          // cloud unchanged until set_cloud.
          qv_mesh::PointCloud copy = cloud;
          g::estimate_normals(copy, size_t(x.k), std::nullopt);
          outcome = std::move(copy);
        }
      },
      cop);
  if (!outcome) return std::unexpected(ScanError::of(ScanErrorKind::Cancelled));

  qv_mesh::PointCloud next;
  if (auto* sel = std::get_if<std::vector<uint32_t>>(&*outcome)) {
    // Nothing was selected, so the edit succeeds with 0 removed and set_cloud is not called: an
    // edit without effect does not replace the cloud.
    if (sel->empty()) {
      Value r = Value::object();
      r["points"] = uint64_t(n);
      r["removed"] = 0;
      return r;
    }
    // Sorting brings repeats together, as unique drops only neighbouring ones: 7, 3, 7 becomes 3,
    // 7, and each point is removed once.
    std::sort(sel->begin(), sel->end());
    sel->erase(std::unique(sel->begin(), sel->end()), sel->end());
    next = cloud.remove_indices(*sel);
  } else {
    next = std::move(std::get<qv_mesh::PointCloud>(*outcome));
  }
  // Read before the move below, after which next can no longer be relied on for its size.
  const size_t after = next.points.size();
  editor.set_cloud(std::move(next));
  Value r = Value::object();
  r["points"] = uint64_t(after);
  // The sizes are unsigned, so a cloud that had grown would wrap to a huge number without this
  // guard. Going from 1000 to 400 points gives 600; an edit that keeps the number of points gives
  // 0.
  r["removed"] = uint64_t(after < n ? n - after : 0);
  return r;
}

}  // namespace qv_scanner::editor

using qv_scanner::editor::CloudOp;

// Goes through a Value, so the written text has the same object form that read accepts.
void qv_json::Codec<CloudOp>::write(Sink& s, const CloudOp& op) {
  qv_json::Codec<Value>::write(s, qv_scanner::editor::to_json(op));
}

// read_tagged receives the table and two builders, each called with the row of an edit. The first
// collects the fields by name from an object, the second by position from an array; both put them
// in table order, so build need not know which form was used.
qv_json::Result<CloudOp> qv_json::Codec<CloudOp>::read(const Value& v) {
  using namespace qv_scanner::editor;
  const auto& all = cloud_variants();
  return read_tagged<CloudOp>(
      v, all, "CloudOp",
      [&](size_t i) -> Result<CloudOp> {
        Fields f;
        for (const auto& fd : all[i].fields) {
          auto m = v.find(std::string(fd.name));
          // Fields are looked up in table order, so when several are missing the first of the row
          // is named.
          if (m == v.end()) return std::unexpected(missing_field(fd.name));
          // Stores a pointer into v, not a copy. This holds because build reads the values before
          // this call returns.
          f.push_back(&*m);
        }
        return build<0>(i, f);
      },
      [&](size_t i) -> Result<CloudOp> {
        const auto& d = all[i];
        // Element 0 is the tag, so the values start at 1 and one is subtracted from the size. The
        // array "smooth", 10, 3, 0.5 has three values for three fields; "smooth", 10 has only one
        // and is refused before any element past the end is accessed.
        if (v.size() - 1 < d.fields.size()) return std::unexpected(too_few_fields(v.size() - 1, "CloudOp", d));
        Fields f;
        for (size_t j = 0; j < d.fields.size(); ++j) f.push_back(&v[j + 1]);
        return build<0>(i, f);
      });
}
