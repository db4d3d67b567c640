// GOO reader: no input may crash, hang or allocate beyond its size. Inputs
// starting with 0 are the layer records and end marker after a valid header
// of a small printer (so that mutations reach the layers without carrying a
// 195 kB header); others are whole files. A file that reads must decode every
// layer to the full image, and its runs must encode and decode unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qv_print/goo/goo.hpp"

namespace {

std::vector<uint8_t> make_prefix(uint32_t layers) {
  auto p = qv_print::profile::saturn_4_ultra_16k();
  p.resolution_x = 8;
  p.resolution_y = 2;
  qv_print::goo::JobSettings job;
  job.resin_name = "fuzz";
  auto h = qv_print::goo::Header::create(p, job, layers, "0", "0");
  if (!h) std::abort();
  auto b = h->to_bytes();
  if (!b) std::abort();
  return *b;
}

const std::vector<uint8_t>& header_prefix(uint32_t layers) {
  static const auto prefixes = [] {
    std::vector<std::vector<uint8_t>> v;
    for (uint32_t n = 0; n < 8; ++n) v.push_back(make_prefix(n));
    return v;
  }();
  return prefixes[layers];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv_print::goo;
  const std::span<const uint8_t> in(data, size);
  (void)rle::decode(in);
  std::vector<uint8_t> file;
  if (size >= 2 && data[0] == 0) {
    file = header_prefix(data[1] % 8);
    file.insert(file.end(), data + 2, data + size);
  } else {
    file.assign(data, data + size);
  }
  auto f = GooFile::parse(file);
  if (!f) return 0;
  const uint64_t pixels = uint64_t(f->header.resolution_x) * f->header.resolution_y;
  std::vector<uint8_t> again;
  for (const auto& layer : f->layers) {
    auto runs = layer.runs();
    if (!runs) std::abort();
    uint64_t total = 0;
    for (const auto& r : *runs) total += r.length;
    if (total != pixels) std::abort();
    if (rle::encode(*runs, again) != pixels) std::abort();
    auto back = rle::decode(again);
    if (!back || *back != *runs) std::abort();
  }
  return 0;
}
