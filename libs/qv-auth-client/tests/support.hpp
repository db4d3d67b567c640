#pragma once
// Test helpers: temporary folders, child processes, a movable clock, the
// fake provider and a curl that stands in for the browser.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "qv_auth_client/browser.hpp"
#include "qv_auth_client/clock.hpp"
#include "qv_auth_client/error.hpp"
#include "qv_auth_client/http.hpp"
#include "qv_json/json.hpp"

extern char** environ;

namespace qv_auth_client {
inline void PrintTo(const AuthError& e, std::ostream* os) { *os << e.debug(); }
}  // namespace qv_auth_client

namespace qv_auth_test {

namespace fs = std::filesystem;

#ifndef QV_PYTHON3
#define QV_PYTHON3 "python3"
#endif

// Other programs' tests that start the fake provider name its folder.
#ifndef QV_AUTH_TEST_DATA_DIR
#define QV_AUTH_TEST_DATA_DIR QV_TEST_DATA_DIR
#endif
inline fs::path data_dir() { return fs::path(QV_AUTH_TEST_DATA_DIR); }

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qv-auth-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A child with pipes on its standard input and output; ended (by its own
// pid) when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // One line of its output, or empty after the time limit or at its end.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char b[4096];
      const ssize_t n = read(out_, b, sizeof b);
      if (n <= 0) return {};
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  void stop() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (pid_ > 0) {
      // Closing its input asks it to end; give it a moment to clean up.
      int st = 0;
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        gone = waitpid(pid_, &st, WNOHANG) == pid_;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!gone) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &st, 0);
      }
    }
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// The machine's clocks, the monotonic one moved forward by a settable
// offset (token claims keep the real time).
class ShiftedClock final : public qv_auth_client::Clock {
 public:
  qv_auth_client::Instant mono() const override {
    return std::chrono::steady_clock::now() + std::chrono::seconds(offset_.load());
  }
  uint64_t unix_seconds() const override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  }
  void advance(int64_t seconds) { offset_ += seconds; }

 private:
  std::atomic<int64_t> offset_{0};
};

// The fake provider of tests/data/fake_provider.py on its own per-run CA;
// `plain`: over plain HTTP, for a program that trusts only the system's
// roots.
class FakeProvider {
 public:
  explicit FakeProvider(bool plain = false) : child_(start(dir_, plain)) {
    const std::string line = child_.read_line();
    if (!line.empty()) port = static_cast<uint16_t>(std::stoi(line));
    issuer = (plain ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port);
    http_options.ca_file = dir_.path / "ca.pem";
  }
  bool up() const { return port != 0; }
  void stop() { child_.stop(); }
  void control(const qv_auth_client::Form& fields) const {
    (void)qv_auth_client::Http(http_options).post_form(issuer + "/_control", fields);
  }
  qv_json::Value log() const {
    auto r = qv_auth_client::Http(http_options).get(issuer + "/_log", std::nullopt);
    if (!r) return qv_json::Value::array();
    return qv_json::parse(r->body).value_or(qv_json::Value::array());
  }
  // Requests of the log to one path.
  std::vector<qv_json::Value> requests(std::string_view path) const {
    std::vector<qv_json::Value> out;
    for (const auto& e : log())
      if (e["path"] == path) out.push_back(e);
    return out;
  }
  fs::path ca() const { return dir_.path / "ca.pem"; }

 private:
  // A proxy of the environment must not stand between the tests and the
  // loopback provider (the agent and curl both honour NO_PROXY).
  static std::vector<std::string> start(const TempDir& dir, bool plain) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    std::vector<std::string> argv = {QV_PYTHON3, (data_dir() / "fake_provider.py").string(), dir.path.string()};
    if (plain) argv.push_back("--plain");
    return argv;
  }

 public:

  uint16_t port = 0;
  std::string issuer;
  qv_auth_client::HttpOptions http_options;

 private:
  TempDir dir_;
  Child child_;
};

// curl in place of the browser: follows the provider's redirect to the
// loopback receiver without the caller waiting for it.
class CurlBrowser final : public qv_auth_client::BrowserOpener {
 public:
  explicit CurlBrowser(fs::path ca, bool start = true) : ca_(std::move(ca)), start_(start) {}
  ~CurlBrowser() override {
    std::lock_guard lock(mu_);
    for (pid_t p : pids_) {
      int st = 0;
      waitpid(p, &st, 0);
    }
  }
  bool open(const std::string& url) override {
    {
      std::lock_guard lock(mu_);
      urls_.push_back(url);
    }
    if (!start_) return false;
    visit(url);
    return true;
  }
  void visit(const std::string& url) {
    std::vector<std::string> argv = {"curl", "-sS", "-L", "--max-time", "20", "--cacert", ca_.string(), "-o",
                                     "/dev/null", url};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) == 0) {
      std::lock_guard lock(mu_);
      pids_.push_back(pid);
    }
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  fs::path ca_;
  bool start_;
  mutable std::mutex mu_;
  std::vector<pid_t> pids_;
  std::vector<std::string> urls_;
};

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

}  // namespace qv_auth_test
