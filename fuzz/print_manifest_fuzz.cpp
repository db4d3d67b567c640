// Export package manifests: the print manifest's CSV lines and the model
// paths they name. No input may crash; a model path that is accepted never
// leaves the package root.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qv_print/orient/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace model = qv_print::orient::model;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const auto fields = model::csv_fields(text.substr(start, nl - start));
    if (fields.empty()) std::abort();
    for (const auto& f : fields)
      if (const auto p = model::package_path("/pkg", f)) {
        const auto rel = p->lexically_normal().lexically_relative("/pkg");
        if (rel.empty() || *rel.begin() == "..") std::abort();
      }
    start = nl + 1;
  }
  return 0;
}
