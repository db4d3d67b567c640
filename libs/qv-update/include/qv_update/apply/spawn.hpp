#pragma once
// Starting programs without waiting for them: the new version after an
// update and the installer helper. Tests put a fake in its place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv_update::apply {

// Windows creation flags CREATE_NO_WINDOW | DETACHED_PROCESS.
inline constexpr uint32_t kDetachedNoWindow = 0x08000008;

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;               // without the program itself
  std::optional<std::filesystem::path> cwd;    // else the caller's
  uint32_t creation_flags = 0;                 // Windows only
  std::optional<int> inherit_fd;               // a descriptor the child keeps open
  bool wait = false;                           // wait for it; an unsuccessful end is an error
  bool operator==(const SpawnRequest&) const = default;
};

class Spawner {
 public:
  virtual ~Spawner() = default;
  // Standard input from nothing, output and error inherited; the process id
  // or the system's message.
  virtual std::expected<uint32_t, std::string> spawn(const SpawnRequest& request) = 0;
};

// The operating system's process start (posix_spawn here).
Spawner& system_spawner();

}  // namespace qv_update::apply
