#pragma once
// Where the refresh token lives between runs: one text entry per sign-in
// server, keyed by the normalised issuer.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "qv_auth_client/error.hpp"

namespace qv_auth_client {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual std::expected<std::optional<std::string>, AuthError> load(const std::string& key) = 0;
  virtual std::expected<void, AuthError> save(const std::string& key, const std::string& value) = 0;
  // Success also when there was no entry.
  virtual std::expected<void, AuthError> delete_(const std::string& key) = 0;
};

// The desktop's Secret Service (libsecret): service "quorvex", account = key.
class KeyringTokenStore final : public TokenStore {
 public:
  std::expected<std::optional<std::string>, AuthError> load(const std::string& key) override;
  std::expected<void, AuthError> save(const std::string& key, const std::string& value) override;
  std::expected<void, AuthError> delete_(const std::string& key) override;
};

// A JSON object of strings in one file (auth-tokens.json), written through
// "<name>.tmp" and a move; the files are 0600 in a 0700 folder.
class FileTokenStore final : public TokenStore {
 public:
  explicit FileTokenStore(std::filesystem::path path) : path_(std::move(path)) {}
  std::expected<std::optional<std::string>, AuthError> load(const std::string& key) override;
  std::expected<void, AuthError> save(const std::string& key, const std::string& value) override;
  std::expected<void, AuthError> delete_(const std::string& key) override;
  const std::filesystem::path& path() const { return path_; }

 private:
  using Map = std::map<std::string, std::string>;
  std::expected<Map, AuthError> read() const;
  std::expected<void, AuthError> write(const Map& m) const;
  AuthError fail(const char* op, const std::string& detail) const;

  std::filesystem::path path_;
  std::mutex mu_;
};

class MemoryTokenStore final : public TokenStore {
 public:
  std::expected<std::optional<std::string>, AuthError> load(const std::string& key) override;
  std::expected<void, AuthError> save(const std::string& key, const std::string& value) override;
  std::expected<void, AuthError> delete_(const std::string& key) override;

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::string> map_;
};

// The keyring first. The file is never given a new token: a failed keyring
// save is reported (the client then keeps the token in memory only) and the
// file's old copy is deleted; an old copy found there is moved into the
// keyring when the keyring works again.
class FallbackTokenStore final : public TokenStore {
 public:
  using ErrorCallback = std::function<void(const AuthError&)>;
  FallbackTokenStore(std::shared_ptr<TokenStore> primary, std::shared_ptr<TokenStore> secondary)
      : primary_(std::move(primary)), secondary_(std::move(secondary)) {}
  static std::shared_ptr<FallbackTokenStore> keyring_or_file(std::filesystem::path path);
  // Called on every failing keyring operation, from any thread.
  FallbackTokenStore& on_primary_error(ErrorCallback cb) {
    on_error_ = std::make_shared<ErrorCallback>(std::move(cb));
    return *this;
  }

  std::expected<std::optional<std::string>, AuthError> load(const std::string& key) override;
  std::expected<void, AuthError> save(const std::string& key, const std::string& value) override;
  std::expected<void, AuthError> delete_(const std::string& key) override;
  std::string debug() const { return "FallbackTokenStore"; }

 private:
  void report(const AuthError& e) const {
    if (on_error_ && *on_error_) (*on_error_)(e);
  }
  std::shared_ptr<TokenStore> primary_, secondary_;
  std::shared_ptr<ErrorCallback> on_error_;
};

}  // namespace qv_auth_client
