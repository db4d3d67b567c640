// The update manifest and its minisign signature: the input is the
// signature file, a NUL byte, then the manifest. No input may crash the
// readers, and nothing the verifier accepts may fail to read as a manifest
// or carry a signature the verifier alone refuses.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "qv_update/manifest/manifest.hpp"
#include "qv_update/manifest/minisign.hpp"
#include "qv_update/manifest/version.hpp"

namespace {
// A key made for the seed corpus only; its secret half was never kept.
constexpr std::string_view kFuzzKey = "RWRomYU3Rn8UIj2LVF3qfj48vjs8RGgaBUakxHUH42AP3P/TZqD8VXQf";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv_update::manifest;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  const std::string_view sig_text = nul == std::string_view::npos ? all : all.substr(0, nul);
  const std::string_view body = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());

  (void)minisign::decode_public_key(sig_text);
  (void)parse_version(sig_text);
  auto parsed = Manifest::parse(bytes);
  auto verified = Manifest::verified(bytes, sig_text, kFuzzKey);
  if (verified) {
    if (!parsed || !(parsed->assets == verified->assets) || parsed->version != verified->version) std::abort();
    auto key = minisign::decode_public_key(kFuzzKey);
    auto sig = minisign::decode_signature(sig_text);
    if (!key || !sig || !minisign::verify(*key, *sig, bytes)) std::abort();
  }
  return 0;
}
