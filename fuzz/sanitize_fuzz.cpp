// Sanitiser: any text is cleaned without crashing, into valid UTF-8, and
// the cutting helpers keep their byte budgets and character boundaries.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qv_diagnostics/sanitize/sanitize.hpp"
#include "qv_json/json.hpp"

using qv_diagnostics::sanitize::Sanitizer;

namespace {

// Built on the first call and reused for later inputs, so every run cleans against the same set of
// words.
const Sanitizer& sanitizer() {
  static const Sanitizer s = [] {
    Sanitizer x(std::string_view("/home/alice"), std::string_view("alice"));
    // These words go in as digests made with the salt given first, while redact takes plain text.
    x.remember("salt", {Sanitizer::digest("salt", "PAT-0042"), Sanitizer::digest("salt", "Rossi")});
    x.redact("CASE-17");
    x.redact("Mario Bianchi");
    return x;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = sanitizer().clean(in);
  if (!qv_json::valid_utf8(out)) std::abort();
  const std::string code = qv_diagnostics::sanitize::clean_code(in);
  // Even empty input must give a code of 1 to 64 bytes.
  if (code.empty() || code.size() > 64) std::abort();
  // Ranges from 3 to 66: size 63 gives 66, size 64 gives 3 again, too small for a four-byte UTF-8
  // character.
  const size_t budget = size % 64 + 3;
  const std::string head = qv_diagnostics::sanitize::cut(out, budget);
  const std::string tail = qv_diagnostics::sanitize::cut_front(out, budget);
  if (head.size() > budget || tail.size() > budget) std::abort();
  // Since out was valid above, a failure here means a cut split a character.
  if (!qv_json::valid_utf8(head) || !qv_json::valid_utf8(tail)) std::abort();
  return 0;
}
