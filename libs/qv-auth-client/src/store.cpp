/*
 * Keeps sign-in tokens by key in one of three places: the desktop keyring, an owner-only JSON file
 * or memory. FallbackTokenStore joins two stores: it prefers the first, reads the second when the
 * first fails or has nothing, and in the latter case moves what it finds into the first. The file
 * store rewrites its whole map on a change, and its read and write expect the caller to hold mu_.
 * A missing entry is a success with an empty optional; an error means the store could not do its
 * work.
 */
#include "qv_auth_client/store.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "qv_json/json.hpp"

namespace qv_auth_client {

// --- keyring -------------------------------------------------------------------

namespace {

// Lookups match on service and account alone, because DONT_MATCH_NAME leaves the schema name out.
// The static gives libsecret a schema that outlives each call.
const SecretSchema* schema() {
  static const SecretSchema s = {"org.quorvex.Token",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of err and frees it after copying the message; err may be null.
AuthError keyring_error(const char* op, GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return {AuthErrorCode::StorageUnavailable, std::string("keyring ") + op + ": " + text};
}

// Connects to the Secret Service; "open" when it cannot be reached.
std::expected<void, AuthError> entry() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!service) return std::unexpected(keyring_error("open", err));
  g_object_unref(service);
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, AuthError> KeyringTokenStore::load(const std::string& key) {
  if (auto e = entry(); !e) return std::unexpected(e.error());
  GError* err = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err, "service", "quorvex", "account", key.c_str(),
                                              nullptr);
  if (err) {
    if (secret) secret_password_free(secret);
    return std::unexpected(keyring_error("read", err));
  }
  if (!secret) return std::optional<std::string>();
  // Copied first, because the buffer must go back through secret_password_free.
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

std::expected<void, AuthError> KeyringTokenStore::save(const std::string& key, const std::string& value) {
  if (auto e = entry(); !e) return std::unexpected(e.error());
  GError* err = nullptr;
  const std::string label = "Quorvex sign-in (" + key + ")";
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &err, "service", "quorvex", "account", key.c_str(), nullptr);
  if (!ok || err) return std::unexpected(keyring_error("write", err));
  return {};
}

std::expected<void, AuthError> KeyringTokenStore::delete_(const std::string& key) {
  if (auto e = entry(); !e) return std::unexpected(e.error());
  GError* err = nullptr;
  // The return value is ignored: it is also false when nothing matched, and deleting an absent
  // entry counts as success.
  secret_password_clear_sync(schema(), nullptr, &err, "service", "quorvex", "account", key.c_str(), nullptr);
  if (err) return std::unexpected(keyring_error("delete", err));
  return {};
}

// --- file ----------------------------------------------------------------------

namespace {
// A token file holds a few short entries; anything this large is not one.
constexpr size_t kMaxFileBytes = 1 << 20;
}  // namespace

AuthError FileTokenStore::fail(const char* op, const std::string& detail) const {
  return {AuthErrorCode::StorageUnavailable, std::string("token file ") + op + " " + path_.string() + ": " + detail};
}

std::expected<FileTokenStore::Map, AuthError> FileTokenStore::read() const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file yet is the same as an empty map; write removes the file when the last entry goes.
    if (errno == ENOENT) return Map{};
    return std::unexpected(fail("read", std::strerror(errno)));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so it is saved first.
      const int e = errno;
      ::close(fd);
      return std::unexpected(fail("read", std::strerror(e)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxFileBytes) {
      ::close(fd);
      return std::unexpected(fail("read", "larger than 1 MiB"));
    }
  }
  ::close(fd);
  auto m = qv_json::from_text<Map>(text);
  if (!m) return std::unexpected(fail("parse", m.error().message()));
  return std::move(*m);
}

namespace {
// Creates the missing folders of `dir` owner-only, and makes `dir` itself
// owner-only.
std::expected<void, std::string> owner_only_dir(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  // Walks up to the first existing folder. With only /a present, /a/b/c collects /a/b/c and /a/b;
  // the reverse loop then makes /a/b first.
  for (auto p = dir; !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // EEXIST is accepted because another process may create the folder in between; the stat below
  // still checks that it is a folder.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("not a folder"));
  // Touches the mode only when group or others have rights and this user owns the folder: 0755 &
  // 077 is 055, so it becomes 0700.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return {};
}
}  // namespace

std::expected<void, AuthError> FileTokenStore::write(const Map& m) const {
  if (m.empty()) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return std::unexpected(fail("remove", std::strerror(errno)));
    return {};
  }
  const auto parent = path_.parent_path();
  if (!parent.empty())
    if (auto d = owner_only_dir(parent); !d) return std::unexpected(fail("create folder for", d.error()));
  auto text = qv_json::to_text(m, qv_json::Style::Pretty);
  if (!text) return std::unexpected(fail("encode", text.error().message()));
  // The new text goes to a sibling file that then replaces the old one by rename, so a reader sees
  // either the old or the new content, not a part. It sits in the same folder because rename does
  // not cross file systems.
  const std::string tmp = path_.string() + ".tmp";
  // O_TRUNC clears what an interrupted write left, and O_NOFOLLOW refuses a symlink at the
  // temporary name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fail("write", std::strerror(errno)));
  // The mode given to open counts only when the file is created, so a leftover file is narrowed
  // here before tokens go in.
  if (::fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(fail("write", std::strerror(e)));
  }
  for (size_t off = 0; off < text->size();) {
    const ssize_t n = ::write(fd, text->data() + off, text->size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(fail("write", std::strerror(e)));
    }
    off += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that after a crash the real name does not point to text that
  // never reached the disk.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(fail("sync", std::strerror(e)));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path_.c_str()) != 0) return std::unexpected(fail("replace", std::strerror(errno)));
  return {};
}

std::expected<std::optional<std::string>, AuthError> FileTokenStore::load(const std::string& key) {
  std::lock_guard lock(mu_);
  auto m = read();
  if (!m) return std::unexpected(m.error());
  auto it = m->find(key);
  if (it == m->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, AuthError> FileTokenStore::save(const std::string& key, const std::string& value) {
  // One lock covers reading and writing, so two threads on this object cannot both start from the
  // old map and lose an entry.
  std::lock_guard lock(mu_);
  Map m = read().value_or(Map{});
  m[key] = value;
  return write(m);
}

std::expected<void, AuthError> FileTokenStore::delete_(const std::string& key) {
  std::lock_guard lock(mu_);
  auto m = read();
  if (!m) return std::unexpected(m.error());
  // An unknown key leaves the file untouched.
  if (m->erase(key) == 0) return {};
  return write(*m);
}

// --- memory --------------------------------------------------------------------

std::expected<std::optional<std::string>, AuthError> MemoryTokenStore::load(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, AuthError> MemoryTokenStore::save(const std::string& key, const std::string& value) {
  std::lock_guard lock(mu_);
  map_[key] = value;
  return {};
}

std::expected<void, AuthError> MemoryTokenStore::delete_(const std::string& key) {
  std::lock_guard lock(mu_);
  map_.erase(key);
  return {};
}

// --- fallback ------------------------------------------------------------------

std::shared_ptr<FallbackTokenStore> FallbackTokenStore::keyring_or_file(std::filesystem::path path) {
  // The keyring is primary, the file secondary.
  return std::make_shared<FallbackTokenStore>(std::make_shared<KeyringTokenStore>(),
                                              std::make_shared<FileTokenStore>(std::move(path)));
}

std::expected<std::optional<std::string>, AuthError> FallbackTokenStore::load(const std::string& key) {
  auto p = primary_->load(key);
  // The outer test is for an error, the inner one for an entry; only a found token returns here.
  if (p && *p) return p;
  if (!p) {
    report(p.error());
    return secondary_->load(key);
  }
  // Nothing in the keyring: an old copy in the file moves into the keyring.
  auto s = secondary_->load(key);
  if (s && *s) {
    // Saved in the primary before it is deleted from the secondary, so a failed move leaves the
    // old copy in place. The caller gets the token either way.
    auto moved = primary_->save(key, **s);
    if (moved)
      (void)secondary_->delete_(key);
    else
      report(moved.error());
  }
  return s;
}

std::expected<void, AuthError> FallbackTokenStore::save(const std::string& key, const std::string& value) {
  auto p = primary_->save(key, value);
  // Either way a copy in the file is stale now: the new token lives in the
  // keyring, or only in memory.
  (void)secondary_->delete_(key);
  // A primary failure goes to the caller; the token is not written to the secondary instead.
  if (!p) {
    report(p.error());
    return std::unexpected(p.error());
  }
  return {};
}

std::expected<void, AuthError> FallbackTokenStore::delete_(const std::string& key) {
  auto p = primary_->delete_(key);
  if (!p) report(p.error());
  // Runs even when the primary failed, so both copies are tried; if both fail, the secondary's
  // error is returned and the primary's is only reported.
  auto s = secondary_->delete_(key);
  if (!s) return s;
  return p;
}

}  // namespace qv_auth_client
