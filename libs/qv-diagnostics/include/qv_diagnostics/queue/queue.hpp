#pragma once
// The report queue on disk: one compact-JSON event per file, named so that
// names sort in push order, bounded by count and bytes (oldest dropped
// first). No state in memory: every call lists the folder, so threads and
// processes may share it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qv_diagnostics/event/event.hpp"

namespace qv_diagnostics::queue {

struct Entry {
  std::filesystem::path path;
  uint64_t size = 0;
};

class Queue {
 public:
  Queue(std::filesystem::path dir, size_t max_entries, uint64_t max_bytes)
      : dir_(std::move(dir)), max_entries_(max_entries), max_bytes_(max_bytes) {}

  // Writes one entry (under a temporary name, then renamed), then trims.
  std::expected<void, std::string> push(const event::Event& e) const;
  std::vector<Entry> entries() const;
  // The oldest readable events within `most` events and `budget` bytes
  // (file length + 1 each; the first is taken whatever its size). Entries
  // that do not parse are deleted.
  std::vector<std::pair<std::filesystem::path, event::Event>> batch(size_t most, uint64_t budget) const;
  void remove(const std::vector<std::filesystem::path>& paths) const;
  // Deletes every regular file of the folder.
  void clear() const;
  size_t len() const { return entries().size(); }
  bool is_empty() const { return len() == 0; }

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  size_t max_entries_;
  uint64_t max_bytes_;
};

// The entry name for a time in ms, a sequence number and an event id.
std::string entry_name(uint64_t unix_ms, uint64_t seq, std::string_view id);

}  // namespace qv_diagnostics::queue
