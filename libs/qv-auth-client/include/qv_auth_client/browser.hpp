#pragma once
// Opening an address in the user's default browser.
#include <string>
#include <string_view>

namespace qv_auth_client {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // True when the system was asked to show the URL. Called from worker
  // threads: implementations must be safe to share.
  virtual bool open(const std::string& url) = 0;
};

// Whether an address may be handed to the desktop's opener: an absolute URL
// of the scheme http, https, mailto or file.
bool openable_address(std::string_view url);

// Runs `program` (xdg-open) with the URL as its one argument, never through
// a shell, and only for the schemes of `openable_address`. True when the
// program was started; the browser is not waited for.
bool open_address(std::string_view url, const std::string& program = "xdg-open");

// The desktop's default browser (xdg-open); the program is a seam for tests.
class SystemBrowser final : public BrowserOpener {
 public:
  explicit SystemBrowser(std::string program = "xdg-open") : program_(std::move(program)) {}
  bool open(const std::string& url) override { return open_address(url, program_); }

 private:
  std::string program_;
};

// The window-less set-up's opener: opens nothing.
class NoBrowser final : public BrowserOpener {
 public:
  bool open(const std::string&) override { return false; }
};

}  // namespace qv_auth_client
