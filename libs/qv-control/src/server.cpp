#include "qv_control/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv_control {
namespace {

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Writes the token where no one else can read it; an existing file is
// replaced only when it is a regular file.
std::expected<void, std::string> write_token_file(const std::filesystem::path& path, const Token& token) {
  std::error_code ec;
  const auto dir = path.parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot write " + path.string() + ": " + os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return std::unexpected("cannot write " + path.string() + ": not a regular file of this user");
  }
  const std::string text = hex(token) + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (::close(fd) != 0 || !ok) return std::unexpected("cannot write " + path.string() + ": " + os_error(errno));
  return {};
}

}  // namespace

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::bind(uint16_t port, const Getenv& env) {
  std::unique_ptr<ControlServer> s(new ControlServer());
  s->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s->listen_fd_ < 0) return std::unexpected(os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listen_fd_, 16) != 0)
    return std::unexpected(os_error(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(os_error(errno));
  s->port_ = ntohs(addr.sin_port);

  auto path = token_path(s->port_, env);
  if (!path) return std::unexpected("no folder for the token file ($XDG_RUNTIME_DIR is not set)");
  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  s->token_ = *nonce;
  if (auto w = write_token_file(*path, s->token_); !w) return std::unexpected(w.error());
  s->token_file_ = *path;

  if (::pipe2(s->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(os_error(errno));
  try {
    s->thread_ = std::thread([srv = s.get()] {
      pthread_setname_np(pthread_self(), "qv-control");
      srv->run();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return s;
}

ControlServer::~ControlServer() {
  if (thread_.joinable()) {
    const char b = 1;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  wipe(token_);
}

std::string ControlServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void ControlServer::set_handler(Handler h) {
  std::lock_guard lock(mu_);
  handler_ = std::move(h);
}

void ControlServer::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    Handler h;
    {
      std::lock_guard lock(mu_);
      h = handler_;
    }
    if (h)
      h(fd);
    else
      ::close(fd);
  }
}

}  // namespace qv_control
