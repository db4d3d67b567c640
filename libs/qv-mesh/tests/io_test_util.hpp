/*
 * Helpers for building mesh files byte by byte and for looking at what the code under test made of
 * them. Tests append raw values or whole binary STL files to a vector, pass them on as a span or
 * through a scratch folder, and compare text, bytes or the error reason.
 */
#pragma once
// Small builders shared by the mesh file tests.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_mesh::testing {

// The span does not own its bytes, so the text must outlive it.
inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::vector<uint8_t> vec_of(std::string_view s) { return {s.begin(), s.end()}; }

inline std::string text_of(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  // Appends the value in the byte order of the host.
  uint8_t b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.insert(out.end(), b, b + sizeof v);
}

template <class T>
void put_be(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  // Reverses the host's bytes, which gives big-endian output on a little-endian machine.
  out.insert(out.end(), std::rbegin(b), std::rend(b));
}

// Binary STL: header text (padded with zeros to 80 bytes), a count and the
// given triangles (normals zero, attribute 0).
inline std::vector<uint8_t> binary_stl(const std::vector<std::array<Vec3f, 3>>& tris, std::string_view header = "",
                                       int64_t count = -1) {
  std::vector<uint8_t> out(80, 0);
  // A header longer than 80 bytes is cut, so the count always starts at offset 80.
  std::memcpy(out.data(), header.data(), std::min<size_t>(header.size(), 80));
  // A negative count means the real number of triangles; any other value is written as given, so a
  // test can declare more or fewer than follow.
  put<uint32_t>(out, count < 0 ? static_cast<uint32_t>(tris.size()) : static_cast<uint32_t>(count));
  for (const auto& t : tris) {
    for (int k = 0; k < 3; ++k) put<float>(out, 0.0f);
    for (const auto& c : t)
      for (float v : c) put<float>(out, v);
    put<uint16_t>(out, 0);
  }
  return out;
}

// The reason of a Format error, or a marker when the result holds no such error.
template <class R>
std::string reason(const R& r) {
  if (r) return "<success>";
  if (r.error().kind != MeshErrorKind::Format) return "<" + r.error().message() + ">";
  return r.error().reason;
}

// A scratch folder removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // Two random numbers in the name keep test runs apart.
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("qv-mesh-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload does not throw for file system errors, which would end the program
    // from a destructor.
    std::filesystem::remove_all(path, ec);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

inline std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_all(const std::filesystem::path& p, std::span<const uint8_t> b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace qv_mesh::testing
