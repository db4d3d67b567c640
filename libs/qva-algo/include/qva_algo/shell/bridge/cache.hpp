#pragma once
// Bridges of earlier pairs, by their exact inputs. An export asks for the
// same pair again: a stage's model and its aligner take the same contact
// bridges, and a pair whose two teeth stay put from one stage to the next
// gets the same lattice.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "qva_algo/shell/bridge/bridges.hpp"

namespace qva_algo::shell::bridge {

class PairCache {
 public:
  // Bytes held at most (teeth copies, each once, and solids); the oldest
  // pairs go first.
  explicit PairCache(size_t max_bytes = kDefaultBytes);
  PairCache(const PairCache&) = delete;
  PairCache& operator=(const PairCache&) = delete;
  ~PairCache();

  // Safe from several threads at once.
  std::optional<PairResult> find(const Tooth& a, const Tooth& b, const BridgeParams& params) const;
  void put(const Tooth& a, const Tooth& b, const BridgeParams& params, const PairResult& result);

  size_t bytes() const;
  size_t size() const;

  static constexpr size_t kDefaultBytes = size_t{256} << 20;

 private:
  struct Copy;
  struct Entry;
  std::shared_ptr<const Copy> copy_of(const Tooth& t, uint64_t hash, bool& fresh);

  size_t max_bytes_;
  mutable std::mutex mu_;
  size_t bytes_ = 0;
  std::list<Entry> entries_;  // oldest first
  std::unordered_multimap<uint64_t, std::list<Entry>::iterator> index_;
  std::unordered_multimap<uint64_t, std::weak_ptr<const Copy>> copies_;
};

}  // namespace qva_algo::shell::bridge
