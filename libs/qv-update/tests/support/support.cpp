/*
 * Gives the tests real files, real minisign signatures and a real HTTPS server in place of mocks.
 * Keys and server live in temporary folders that go away with their owner. External programs run
 * through shell(), with paths passed through quote(), except the server, which is spawned directly
 * so that its output can be read from a pipe. Setup that fails throws, so a test does not go on
 * with half of its tools.
 */
#include "support.hpp"

#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qv_json/json.hpp"

// Handed to the child so that python3 starts with the environment of the test run.
extern char** environ;

namespace qv_update::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp writes the final name over the six X, so it needs a string of our own that can be
  // changed.
  std::string tmpl = (fs::temp_directory_path() / "qv-update-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go to this variable, because a destructor must not throw.
  std::error_code ec;
  // Tests make folders read-only; give the owner back its rights first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  return download::hex(std::span<const uint8_t>(d, n));
}

int shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  // A command ended by a signal has no exit status and gives -1, so a test for 0 fails as it
  // should.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string quote(const fs::path& p) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped one
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

MinisignKey::MinisignKey() {
  const auto pub = dir_ / "key.pub";
  const auto sec = dir_ / "key.sec";
  // -W makes a key without a password, and the empty input keeps the program from waiting for one.
  if (shell("minisign -G -W -p " + quote(pub) + " -s " + quote(sec) + " </dev/null >/dev/null 2>&1") != 0)
    throw std::runtime_error("minisign -G failed");
  std::istringstream lines(read_file(pub));
  std::string line;
  std::getline(lines, line);  // untrusted comment
  std::getline(lines, public_key_);
}

std::string MinisignKey::sign(std::string_view data, const std::string& trusted_comment, bool legacy) const {
  // Every call writes over the same two files, so one key must not sign from two threads at once.
  const auto file = dir_ / "data";
  const auto sig = dir_ / "data.minisig";
  write_file(file, data);
  std::string tc = trusted_comment;
  const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(dir_ / "key.sec") + " -m " +
                          quote(file) + " -x " + quote(sig) + " -t " + quote(tc) + " </dev/null >/dev/null 2>&1";
  if (shell(cmd) != 0) throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

HttpsServer::HttpsServer() {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, over which it reports its ports.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args{"python3", QV_UPDATE_TEST_SERVER, root_.path().string(), work_.path().string()};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start python3");
  }
  std::string line;
  // Waits for the first line, a JSON object with the ports and the path of the authority's
  // certificate. Reading also ends if the child quits, because our own write end is closed by now.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  auto info = qv_json::parse(line);
  if (!info) throw std::runtime_error("test server did not start: " + line);
  port_ = (*info)["port"].get<int>();
  plain_port_ = (*info)["plain_port"].get<int>();
  silent_port_ = (*info)["silent_port"].get<int>();
  ca_ = (*info)["ca"].get<std::string>();
}

HttpsServer::~HttpsServer() {
  // The check matters: kill with -1 would signal every process that the user may signal. The
  // server is dead and reaped before root_ and work_ are deleted, as members go after this body.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}
std::string HttpsServer::plain_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
}
std::string HttpsServer::silent_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(silent_port_) + path;
}

download::Transport HttpsServer::transport(download::TransportOptions base) const {
  // Changes only the authority; the other options stay as the caller gave them.
  base.ca_file = ca_;
  return download::Transport(std::move(base));
}

manifest::Asset HttpsServer::asset(const std::string& name, const std::string& route) const {
  // Size and hash are taken from the file as it is now, so write it before this call. Changing it
  // later gives a download that does not match.
  const std::string data = read_file(root() / name);
  return manifest::Asset{url("/" + route + "/" + name), sha256_hex(data), data.size()};
}

}  // namespace qv_update::test
