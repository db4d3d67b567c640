/*
 * Reads the update manifest and decides whether its contents may be used. Manifest::verified
 * checks the signature over the raw bytes and only then calls parse, which reads the JSON and
 * tests the version and each asset. One bad asset rejects the whole manifest, so code that
 * receives a Manifest from here need not repeat these tests.
 */
#include "qv_update/manifest/manifest.hpp"

#include "../log.hpp"
#include "qv_base/text.hpp"
#include "qv_json/json.hpp"
#include "qv_update/manifest/minisign.hpp"
#include "qv_update/manifest/url.hpp"
#include "qv_update/manifest/version.hpp"

namespace qv_update::manifest {

inline auto json_record(qv_json::Tag<Asset>) {
  return qv_json::record_objects_only<Asset>("Asset", qv_json::field("url", &Asset::url),
                                             qv_json::field("sha256", &Asset::sha256),
                                             qv_json::field("size", &Asset::size));
}

inline auto json_record(qv_json::Tag<Manifest>) {
  return qv_json::record_objects_only<Manifest>(
      "Manifest", qv_json::field("version", &Manifest::version), qv_json::field_or_empty("tag", &Manifest::tag),
      qv_json::field_or_empty("date", &Manifest::date), qv_json::field_or_empty("notes_url", &Manifest::notes_url),
      qv_json::field_or_empty("assets", &Manifest::assets));
}

namespace {

constexpr std::string_view kTarget = "qv_update::manifest";

// Accepts both letter cases; the comparison after a download lowers the announced value.
bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Returns the first problem found, or nothing when the asset is usable.
std::optional<std::string> asset_problem(const Asset& a) {
  if (auto e = check_url(a.url)) return e;
  if (!hex64(a.sha256)) return "sha256 " + qv_base::quoted(a.sha256) + " is not 64 hex digits";
  if (a.size == 0) return std::string("size 0");
  // "." and ".." would name the download folder or its parent.
  if (const std::string name = a.file_name(); name.empty() || name == "." || name == "..")
    return "no file name in " + a.url;
  return std::nullopt;
}

}  // namespace

// Cuts the query and fragment before looking for the last slash, since they may contain slashes
// too: "/a/x.zip?p=1/2" gives "x.zip". An address ending in a slash gives an empty name, which
// asset_problem refuses.
std::string Asset::file_name() const {
  std::string_view u = url;
  u = u.substr(0, u.find_first_of("?#"));
  const size_t slash = u.rfind('/');
  return std::string(slash == std::string_view::npos ? u : u.substr(slash + 1));
}

// Checks form only and says nothing about who wrote the bytes; verified adds that.
std::expected<Manifest, UpdateError> Manifest::parse(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto m = qv_json::from_text<Manifest>(text);
  if (!m) return std::unexpected(UpdateError::server("update.json: " + m.error().message()));
  if (auto v = parse_version(m->version); !v)
    return std::unexpected(UpdateError::server("version " + qv_base::quoted(m->version) + ": " + v.error()));
  for (const auto& [name, asset] : m->assets)
    if (auto e = asset_problem(asset)) return std::unexpected(UpdateError::server("asset " + name + ": " + *e));
  return std::move(*m);
}

// An unreadable public key is reported as a server error, while an unreadable or wrong signature
// is NotGenuine. That error carries no detail, so the exact reason goes to the log.
std::expected<Manifest, UpdateError> Manifest::verified(std::span<const uint8_t> bytes, std::string_view signature,
                                                        std::string_view public_key) {
  auto key = minisign::decode_public_key(qv_base::trim_ascii(public_key));
  if (!key) return std::unexpected(UpdateError::server("public key: " + key.error()));
  auto sig = minisign::decode_signature(signature);
  if (!sig) {
    log::warn(kTarget, "update signature unreadable: " + sig.error());
    return std::unexpected(UpdateError::not_genuine());
  }
  if (auto ok = minisign::verify(*key, *sig, bytes); !ok) {
    log::warn(kTarget, "update signature refused: " + ok.error());
    return std::unexpected(UpdateError::not_genuine());
  }
  return parse(bytes);
}

// Returns a copy, so the result stays valid after the manifest is gone.
std::optional<Asset> Manifest::asset(std::string_view name) const {
  auto it = assets.find(std::string(name));
  if (it == assets.end()) return std::nullopt;
  return it->second;
}

}  // namespace qv_update::manifest
