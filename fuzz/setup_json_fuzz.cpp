// The setup's JSON readers: command parameters and stored setup notes. A
// value that reads must write and read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qva_algo/setup/notes.hpp"
#include "qva_algo/setup/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qva_algo::setup;
  auto v = qv_json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  if (auto p = read_params(*v)) {
    if (!check(*p)) {
      auto back = read_params(params_value(*p));
      if (!back || !(*back == *p)) std::abort();
    }
  }
  if (auto n = deserialize(*v)) {
    auto back = deserialize(serialize(*n));
    if (!back || !(*back == *n)) std::abort();
  }
  return 0;
}
