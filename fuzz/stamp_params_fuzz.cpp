// Stamp parameters from JSON: a record that reads must write and read back
// to itself, and laying its label out must end in a value or an error.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qva_algo/stamp/label.hpp"
#include "qva_algo/stamp/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qva_algo::stamp;
  auto v = qv_json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  auto p = qv_json::read<Params>(*v);
  if (!p) return 0;
  auto text = qv_json::to_text(*p);
  if (!text) std::abort();
  if (!qv_json::check_finite(*p)) {
    auto back = qv_json::from_text<Params>(*text);
    if (!back || !(*back == *p)) std::abort();
  }
  if (p->text.size() > 256) return 0;
  auto l = Layouts::make(*p, Arch::Upper, [] { return int64_t{1791892800}; });
  (void)l;
  return 0;
}
