#pragma once
// Test helpers of the updater: temporary folders, files, minisign keys made
// with the minisign program, and the local HTTPS server (python3 with a
// certificate authority made by openssl for this run).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_update/download/download.hpp"
#include "qv_update/manifest/manifest.hpp"

namespace qv_update::test {

// The cancel flag of a run that nobody cancels.
inline const std::atomic<bool> kNoCancel(false);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);
std::vector<uint8_t> bytes_of(std::string_view s);
std::string sha256_hex(std::string_view bytes);
// Runs a shell command; its exit status.
int shell(const std::string& command);
std::string quote(const std::filesystem::path& p);

// A minisign key pair in a temporary folder.
class MinisignKey {
 public:
  MinisignKey();
  // The base64 public key line.
  const std::string& public_key() const { return public_key_; }
  // The signature file's text for `data`.
  std::string sign(std::string_view data, const std::string& trusted_comment = "timestamp:1\tfile:update.json",
                   bool legacy = false) const;

 private:
  TempDir dir_;
  std::string public_key_;
};

// The local HTTPS server; it serves the files of `root()` and the routes of
// https_server.py.
class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  // https://127.0.0.1:PORT/path
  std::string url(const std::string& path) const;
  std::string plain_url(const std::string& path) const;
  std::string silent_url(const std::string& path) const;
  const std::filesystem::path& ca() const { return ca_; }
  // A transport that trusts the test authority, with short limits.
  download::Transport transport(download::TransportOptions base = {}) const;
  // An asset for the file `name` under root, served at `route`.
  manifest::Asset asset(const std::string& name, const std::string& route = "files") const;

 private:
  TempDir root_;
  TempDir work_;
  pid_t pid_ = -1;
  int port_ = 0;
  int plain_port_ = 0;
  int silent_port_ = 0;
  std::filesystem::path ca_;
};

}  // namespace qv_update::test
