/*
 * Decodes minisign public keys and signature files and verifies a message against them, using
 * OpenSSL for the cryptography. The decode functions turn text into fixed-size fields and check
 * each length before copying. verify then needs both parts to hold: the signature over the
 * BLAKE2b-512 digest of the message, and the global signature over that signature and the trusted
 * comment. Failures return a readable reason.
 */
#include "qv_update/manifest/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "qv_update/download/download.hpp"

namespace qv_update::manifest::minisign {
namespace {

// A character's position is its six-bit value: 'A' is 0 and '/' is 63. Encoding and decoding both
// depend on this order.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  const size_t i = kAlphabet.find(c);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

// Drops the carriage return of a CRLF line end, which would otherwise break the base64 and change
// the trusted comment.
std::string_view line_text(std::string_view l) {
  if (l.ends_with('\r')) l.remove_suffix(1);
  return l;
}

// Ed25519 does its own hashing, so OpenSSL requires the digest argument to be null. Only a result
// of 1 means a match; zero and negative values both count as failure.
bool ed25519_verify(const std::array<uint8_t, 32>& key, std::span<const uint8_t> sig, std::span<const uint8_t> msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

std::expected<std::array<uint8_t, 64>, std::string> blake2b512(std::span<const uint8_t> data) {
  std::array<uint8_t, 64> out{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_blake2b512(), nullptr) != 1 || n != out.size())
    return std::unexpected(std::string("BLAKE2b-512 is not available"));
  return out;
}

// Copies N bytes starting at offset at, without a bounds check: the caller must first make sure
// that src holds at least at + N bytes.
template <size_t N>
void take(std::array<uint8_t, N>& dst, std::string_view src, size_t at) {
  for (size_t i = 0; i < N; ++i) dst[i] = static_cast<uint8_t>(src[at + i]);
}

std::string key_id_hex(const std::array<uint8_t, 8>& id) {
  // minisign prints the id as a little-endian number.
  std::array<uint8_t, 8> rev;
  // Stored bytes 01 02 03 04 05 06 07 08 are shown as 0807060504030201.
  for (size_t i = 0; i < 8; ++i) rev[i] = id[7 - i];
  std::string h = download::hex(rev);
  for (char& c : h)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return h;
}

}  // namespace

// Strict decoding: no spaces or line breaks, and the padding must be present. Empty text gives an
// empty result.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("base64 length is not a multiple of 4"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    size_t pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding counts only in the last two places of the final group. Anywhere else '=' falls
      // through and is refused as an invalid character.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      // A normal character after padding, as in "TW=E", is an error.
      if (pad) return std::unexpected(std::string("invalid base64 padding"));
      v[j] = sextet(c);
      if (v[j] < 0) return std::unexpected(std::string("invalid base64 character"));
    }
    // Four six-bit values form 24 bits. "TWE=" gives 19, 22, 4 and 0, so n is 0x4D6100; with one
    // pad character the last byte is dropped and "Ma" remains.
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    // The cast to uint8_t matters where char is signed: a byte such as 0xff would otherwise widen
    // to all ones and overwrite its neighbours.
    uint32_t v = uint32_t(static_cast<uint8_t>(bytes[i])) << 16;
    if (n > 1) v |= uint32_t(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (n > 2) v |= uint32_t(static_cast<uint8_t>(bytes[i + 2]));
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
  }
  return out;
}

std::expected<PublicKey, std::string> decode_public_key(std::string_view base64) {
  auto raw = base64_decode(base64);
  if (!raw) return std::unexpected("invalid public key: " + raw.error());
  // The 42 bytes are two for the algorithm, eight for the key id and 32 for the key, hence the
  // offsets 2 and 10 below.
  if (raw->size() != 42) return std::unexpected("invalid public key: " + std::to_string(raw->size()) + " bytes, expected 42");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(std::string("unsupported public key algorithm"));
  PublicKey k;
  take(k.key_id, *raw, 2);
  take(k.key, *raw, 10);
  return k;
}

std::expected<Signature, std::string> decode_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Four lines ending in a newline produce a fifth, empty piece, which is removed after the loop
  // so that such a file still counts as four lines.
  while (start <= text.size() && lines.size() < 5) {
    const size_t nl = text.find('\n', start);
    lines.push_back(line_text(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start)));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
  if (lines.size() < 4) return std::unexpected(std::string("incomplete signature: expected four lines"));
  if (lines.size() > 4) return std::unexpected(std::string("unexpected text after the signature"));
  if (!lines[0].starts_with("untrusted comment: "))
    return std::unexpected(std::string("the first line is not an untrusted comment"));
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return std::unexpected(std::string("the third line is not a trusted comment"));
  auto sig = base64_decode(lines[1]);
  if (!sig) return std::unexpected("invalid signature: " + sig.error());
  // Two bytes of algorithm, eight of key id and 64 of signature make 74.
  if (sig->size() != 74) return std::unexpected("invalid signature: " + std::to_string(sig->size()) + " bytes, expected 74");
  auto global = base64_decode(lines[3]);
  if (!global) return std::unexpected("invalid global signature: " + global.error());
  if (global->size() != 64)
    return std::unexpected("invalid global signature: " + std::to_string(global->size()) + " bytes, expected 64");
  Signature s;
  take(s.algorithm, *sig, 0);
  // Both variants are accepted here; verify refuses "Ed" later, with a message that names the
  // cause.
  if (!((s.algorithm[0] == 'E' && s.algorithm[1] == 'D') || (s.algorithm[0] == 'E' && s.algorithm[1] == 'd')))
    return std::unexpected(std::string("unsupported signature algorithm"));
  take(s.key_id, *sig, 2);
  take(s.signature, *sig, 10);
  // Stored without its prefix, because the global signature covers only the text after it.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  take(s.global_signature, *global, 0);
  return s;
}

// Expects a Signature from decode_signature, which has already checked the first algorithm letter.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> message) {
  // The id is only a label and proves nothing, but comparing it first gives a clearer message than
  // a failed signature.
  if (sig.key_id != key.key_id)
    return std::unexpected("signed with key " + key_id_hex(sig.key_id) + ", expected key " + key_id_hex(key.key_id));
  if (sig.algorithm[1] != 'D') return std::unexpected(std::string("legacy signature (not prehashed): refused"));
  auto digest = blake2b512(message);
  if (!digest) return std::unexpected(digest.error());
  if (!ed25519_verify(key.key, sig.signature, *digest))
    return std::unexpected(std::string("the signature does not match the file"));
  // The signed data is the 64 signature bytes followed directly by the comment, so a 20-byte
  // comment gives 84 bytes. This ties the comment to this one signature; it cannot be swapped for
  // another.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, sig.global_signature, global))
    return std::unexpected(std::string("the trusted comment signature does not verify"));
  return {};
}

}  // namespace qv_update::manifest::minisign
