// The answers that quorvex-cli reads from the app's control bridge: one
// answer line to request 3, the auth.hello result, a render answer, and
// the content of a token file. None may crash; a result is always JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qv_cli/remote.hpp"
#include "qv_control/token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qv_control::parse_token(text);
  if (!qv_json::valid_utf8(text)) return 0;
  auto answer = qv_cli::remote::read_answer(text, 3);
  if (!answer) return 0;
  const qv_control::Token token{};
  const qv_control::Nonce client{};
  if (qv_cli::remote::check_hello(*answer, token, 7300, client)) std::abort();  // a forged proof never passes
  auto png = qv_cli::remote::render_answer(*answer);
  if (png && *png && (*answer)["png"].get<std::string>().size() / 4 * 3 < (*png)->size()) std::abort();
  return 0;
}
