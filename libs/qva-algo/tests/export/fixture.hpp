#pragma once
// Small arches and stage plans for the export tests: a strip of gum with two
// crowns per arch, teeth that move for a given number of stages and then hold.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qva_algo/export/params.hpp"

namespace qva_algo::export_::testing {

inline Fdi fdi(uint8_t n) { return Fdi::try_from(n).value(); }

// A temporary folder removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    static std::atomic<int> n{0};
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("qva-export-" + std::to_string(::getpid()) + "-" + std::to_string(rd()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void spit(const std::filesystem::path& p, std::string_view s) {
  std::ofstream(p, std::ios::binary) << s;
}

// One arch: a grid strip (gum, label 0) with two crowns in it.
struct ArchData {
  qv_mesh::TriMesh scan;
  std::vector<uint16_t> labels;
  std::map<Fdi, Pose> rest;
  std::map<Fdi, int8_t> md_signs;
  Arch arch = Arch::Upper;

  ArchSeries series(const GumDeform* gum = nullptr) const { return {scan, labels, rest, md_signs, gum, arch}; }
};

inline ArchData make_arch(Arch arch, size_t cols = 24, size_t rows = 6) {
  ArchData a;
  a.arch = arch;
  const uint16_t left = arch == Arch::Upper ? 11 : 41, right = arch == Arch::Upper ? 21 : 31;
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c) {
      const float x = static_cast<float>(c) - static_cast<float>(cols) / 2.0f;
      const float y = static_cast<float>(r);
      const bool crown = r >= rows / 2 && (c % 12 >= 3 && c % 12 <= 8);
      a.scan.vertices.push_back({x, y, crown ? 2.0f : 0.0f});
      a.labels.push_back(crown ? (c < cols / 2 ? left : right) : 0);
    }
  for (uint32_t r = 0; r + 1 < rows; ++r)
    for (uint32_t c = 0; c + 1 < cols; ++c) {
      const uint32_t i = r * static_cast<uint32_t>(cols) + c, j = i + static_cast<uint32_t>(cols);
      a.scan.faces.push_back({i, i + 1, j});
      a.scan.faces.push_back({i + 1, j + 1, j});
    }
  a.rest[fdi(static_cast<uint8_t>(left))] = Pose::make({-6.0, 4.0, 1.0}, {0, 0, 0, 1});
  a.rest[fdi(static_cast<uint8_t>(right))] = Pose::make({6.0, 4.0, 1.0}, {0, 0, 0, 1});
  a.md_signs[fdi(static_cast<uint8_t>(left))] = -1;
  a.md_signs[fdi(static_cast<uint8_t>(right))] = 1;
  return a;
}

// Stages 1..max(n_upper, n_lower): each arch's teeth move a step per stage
// up to its count and hold after it.
inline std::vector<qva_model::Stage> plan_stages(uint32_t n_upper, uint32_t n_lower) {
  std::vector<qva_model::Stage> out;
  const uint32_t n = std::max(n_upper, n_lower);
  for (uint32_t k = 1; k <= n; ++k) {
    qva_model::Stage s;
    s.index = k;
    const double ku = std::min(k, n_upper), kl = std::min(k, n_lower);
    const double half = 0.5 * 0.0087266462599716477;  // half of 0.5 degree
    s.poses[fdi(11)] = Pose::make({0.1 * ku, 0.05 * ku, 0.0}, {0, 0, std::sin(half * ku), std::cos(half * ku)});
    s.poses[fdi(21)] = Pose::make({-0.1 * ku, 0.0, 0.02 * ku}, {std::sin(half * ku), 0, 0, std::cos(half * ku)});
    if (n_lower > 0) {
      s.poses[fdi(41)] = Pose::make({0.08 * kl, 0.0, 0.0}, {0, std::sin(half * kl), 0, std::cos(half * kl)});
      s.poses[fdi(31)] = Pose::make({0.0, -0.04 * kl, 0.0}, {0, 0, 0, 1});
    }
    out.push_back(std::move(s));
  }
  return out;
}

// A clock on 2025-06-01 12:00 UTC.
inline int64_t june_first() { return int64_t{20240} * 86400 + 43200; }

}  // namespace qva_algo::export_::testing
