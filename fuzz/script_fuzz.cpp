// The command-line tool's command scripts: a --cmd text and a whole
// --cmd-file. Every step read must carry null or object parameters.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qv_cli/script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto step = qv_cli::script::parse_cmd(text, "--cmd 1"))
    if (!step->params.is_null() && !step->params.is_object()) std::abort();
  if (auto steps = qv_cli::script::parse_cmd_text(text, "steps.txt"))
    for (const auto& s : *steps)
      if (!s.params.is_null() && !s.params.is_object()) std::abort();
  return 0;
}
