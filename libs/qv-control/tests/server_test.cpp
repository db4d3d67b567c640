// The bridge listener: the token file it leaves for the client, the
// connections it hands on, and its bind errors.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "qv_control/server.hpp"

namespace qv_control {
namespace {

namespace fs = std::filesystem;

Getenv runtime_dir(const fs::path& dir) {
  return [dir](std::string_view n) -> std::optional<std::string> {
    if (n == "XDG_RUNTIME_DIR") return dir.string();
    return std::nullopt;
  };
}

TEST(ControlServer, WritesAPrivateTokenFileAndHandsOnConnections) {
  const fs::path dir = fs::temp_directory_path() / ("qv-control-server-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto s = ControlServer::bind(0, runtime_dir(dir));
  ASSERT_TRUE(s.has_value()) << s.error();
  const uint16_t port = (*s)->port();
  EXPECT_NE(port, 0);
  EXPECT_EQ((*s)->address(), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ((*s)->token_file(), dir / "quorvex" / ("control-" + std::to_string(port) + ".token"));
  struct stat st {};
  ASSERT_EQ(::stat((*s)->token_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The client's reader accepts it and finds the same token.
  auto token = read_token((*s)->token_file());
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, (*s)->token());

  std::mutex mu;
  std::condition_variable cv;
  int handed = -1;
  (*s)->set_handler([&](int fd) {
    std::lock_guard lock(mu);
    handed = fd;
    cv.notify_all();
  });
  const int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return handed >= 0; }));
  }
  ::close(handed);
  ::close(c);

  // The port is taken now.
  auto again = ControlServer::bind(port, runtime_dir(dir));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Address already in use (os error 98)");
  s->reset();
  fs::remove_all(dir);
}

TEST(ControlServer, RefusesWithoutATokenFolder) {
  auto s = ControlServer::bind(0, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "no folder for the token file ($XDG_RUNTIME_DIR is not set)");
}

}  // namespace
}  // namespace qv_control
