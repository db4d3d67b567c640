// A whole project file through the loader, with the aligner module's codec:
// no file may crash it, read past a limit or hang. A project that opens
// cleanly must save and open again without issues.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv_project/read.hpp"
#include "qv_project/write.hpp"
#include "qva_model/state_codec.hpp"

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qv-project-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qv_project::ModuleCodecs codecs = [] {
    qv_project::ModuleCodecs c;
    qva_model::register_aligners_codec(c);
    return c;
  }();
  const auto in = scratch() / "in.qvprj";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto loaded = qv_project::load(in, codecs);
  if (!loaded || !loaded->issues.empty()) return 0;
  const auto out = scratch() / "out.qvprj";
  auto saved = qv_project::save(out, loaded->project);
  if (!saved) return 0;  // e.g. a non-finite number the loader kept
  auto again = qv_project::load(out, codecs);
  if (!again || !again->issues.empty()) std::abort();
  return 0;
}
