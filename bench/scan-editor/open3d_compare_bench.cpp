// The outlier filters of the scan editor against Open3D 0.16's on the same
// cloud: 40,000 points sampled from the demonstration arch, every 401st
// point pushed 5 mm along its normal where that leaves it 2 mm clear of
// every sample (the cloud and the truth of the editor's test). Open3D counts
// the point itself among its k nearest, so its statistical filter takes 17
// for our k 16 (every mean scaled alike); its radius filter with 4 points
// applies the same rule as ours with 4 neighbours (with 5 it removes 5
// inliers more). Counters: removed points,
// precision and recall against the injected outliers, and the points on
// which the two filters disagree. BM_Open3dReadsExports writes the scan
// exports through the controller and reads them back with Open3D.
#include <benchmark/benchmark.h>

#include <open3d/Open3D.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "qv_geom/cloud.hpp"
#include "qv_mesh/io.hpp"
#include "qv_scanner/control/controller.hpp"

namespace {

struct Sampled {
  qv_mesh::TriMesh mesh;
  qv_mesh::PointCloud cloud;
  std::set<uint32_t> truth;
};

const Sampled& sampled() {
  static const Sampled s = [] {
    Sampled s;
    s.mesh = *qv_mesh::io::read_with(QV_SAMPLE_STL, qv_mesh::io::MeshFormat::Stl, 1e-4f);
    s.mesh.update_normals();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float per_mm2 = 40000.0f / s.mesh.area();
    std::vector<qv_mesh::Vec3f> normals;
    float carry = 0.0f;
    for (size_t f = 0; f < s.mesh.faces.size(); ++f) {
      carry += s.mesh.face_area(f) * per_mm2;
      const auto t = s.mesh.triangle(f);
      for (; carry >= 1.0f; carry -= 1.0f) {
        float a = u(rng), b = u(rng);
        if (a + b > 1.0f) a = 1.0f - a, b = 1.0f - b;
        qv_mesh::Vec3f p;
        for (int k = 0; k < 3; ++k) p[k] = t[0][k] + a * (t[1][k] - t[0][k]) + b * (t[2][k] - t[0][k]);
        s.cloud.points.push_back(p);
        normals.push_back(s.mesh.face_normal(f));
      }
    }
    const auto index = qv_geom::cloud::index_of(s.cloud.points);
    for (uint32_t i = 17; i < s.cloud.points.size(); i += 401) {
      qv_mesh::Vec3f p = s.cloud.points[i];
      for (int a = 0; a < 3; ++a) p[a] += 5.0f * normals[i][a];
      const auto near = index.nearest(p);
      if (!near || near->dist < 2.0f) continue;
      s.cloud.points[i] = p;
      s.truth.insert(i);
    }
    return s;
  }();
  return s;
}

open3d::geometry::PointCloud to_open3d(const qv_mesh::PointCloud& c) {
  open3d::geometry::PointCloud o;
  for (const auto& p : c.points) o.points_.emplace_back(p[0], p[1], p[2]);
  return o;
}

// Open3D answers the kept indices; the removed ones are the rest.
std::vector<uint32_t> complement(const std::vector<size_t>& kept, size_t n) {
  std::vector<bool> k(n, false);
  for (size_t i : kept) k[i] = true;
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i)
    if (!k[i]) out.push_back(uint32_t(i));
  return out;
}

void score(benchmark::State& state, const std::vector<uint32_t>& removed, const std::vector<uint32_t>& other) {
  const auto& s = sampled();
  size_t hit = 0;
  for (uint32_t i : removed) hit += s.truth.count(i);
  std::vector<uint32_t> diff;
  std::set_symmetric_difference(removed.begin(), removed.end(), other.begin(), other.end(), std::back_inserter(diff));
  state.counters["outliers"] = double(s.truth.size());
  state.counters["removed"] = double(removed.size());
  state.counters["precision"] = removed.empty() ? 0.0 : double(hit) / double(removed.size());
  state.counters["recall"] = double(hit) / double(s.truth.size());
  state.counters["disagree"] = double(diff.size());
}

std::vector<uint32_t> ours_statistical() { return qv_geom::cloud::statistical_outliers(sampled().cloud, 16, 2.0f); }
std::vector<uint32_t> ours_radius() { return qv_geom::cloud::radius_outliers(sampled().cloud, 1.0f, 4); }
std::vector<uint32_t> theirs_statistical(const open3d::geometry::PointCloud& o) {
  return complement(std::get<1>(o.RemoveStatisticalOutliers(17, 2.0)), o.points_.size());
}
std::vector<uint32_t> theirs_radius(const open3d::geometry::PointCloud& o) {
  return complement(std::get<1>(o.RemoveRadiusOutliers(4, 1.0)), o.points_.size());
}

void BM_QvStatistical(benchmark::State& state) {
  std::vector<uint32_t> r;
  for (auto _ : state) r = ours_statistical();
  score(state, r, theirs_statistical(to_open3d(sampled().cloud)));
}
void BM_Open3dStatistical(benchmark::State& state) {
  const auto o = to_open3d(sampled().cloud);
  std::vector<uint32_t> r;
  for (auto _ : state) r = theirs_statistical(o);
  score(state, r, ours_statistical());
}
void BM_QvRadius(benchmark::State& state) {
  std::vector<uint32_t> r;
  for (auto _ : state) r = ours_radius();
  score(state, r, theirs_radius(to_open3d(sampled().cloud)));
}
void BM_Open3dRadius(benchmark::State& state) {
  const auto o = to_open3d(sampled().cloud);
  std::vector<uint32_t> r;
  for (auto _ : state) r = theirs_radius(o);
  score(state, r, ours_radius());
}

// The sample arch as the editor's mesh and the sampled cloud as its cloud,
// exported as STL, OBJ, PLY and the cloud as PLY, then read by Open3D.
void BM_Open3dReadsExports(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qv-scan-export-o3d-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  qv_scanner::control::ScanController c;
  c.editor().emplace(sampled().cloud);
  c.editor()->set_mesh(sampled().mesh);
  const double faces = double(sampled().mesh.faces.size());
  bool all = true;
  for (auto _ : state) {
    for (auto name : {"m.stl", "m.obj", "m.ply"}) {
      qv_json::Value p = qv_json::Value::object();
      p["path"] = (dir / name).string();
      p["what"] = "mesh";
      if (!c.execute("scan.export", p, [] { return false; })) all = false;
      open3d::geometry::TriangleMesh m;
      open3d::io::ReadTriangleMeshOptions opts;
      all = all && open3d::io::ReadTriangleMesh((dir / name).string(), m, opts) && double(m.triangles_.size()) == faces;
      state.counters[std::string(name) + "_faces"] = double(m.triangles_.size());
    }
    qv_json::Value p = qv_json::Value::object();
    p["path"] = (dir / "c.ply").string();
    p["what"] = "cloud";
    if (!c.execute("scan.export", p, [] { return false; })) all = false;
    open3d::geometry::PointCloud pc;
    all = all && open3d::io::ReadPointCloud((dir / "c.ply").string(), pc) &&
          pc.points_.size() == sampled().cloud.points.size();
    state.counters["cloud_points"] = double(pc.points_.size());
  }
  state.counters["faces"] = faces;
  state.counters["all_read"] = all ? 1.0 : 0.0;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(BM_QvStatistical)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3dStatistical)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QvRadius)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3dRadius)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3dReadsExports)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
