#include "qv_geom/sdf/store.hpp"

#include "qv_jobs/parallel.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

namespace qv_geom::sdf {

namespace {
size_t capacity_for(size_t n) { return std::bit_ceil(std::max<size_t>(16, n * 2)); }

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "sdf store: %s\n", what);
  std::abort();
}
}  // namespace

KeyMap::KeyMap(size_t expected) {
  keys_.assign(capacity_for(expected), kNoKey);
  vals_.assign(keys_.size(), 0);
}

void KeyMap::grow() {
  std::vector<uint64_t> old_keys = std::move(keys_);
  std::vector<uint32_t> old_vals = std::move(vals_);
  keys_.assign(capacity_for(std::max<size_t>(old_keys.size(), size_ + 1)), kNoKey);
  vals_.assign(keys_.size(), 0);
  size_ = 0;
  for (size_t i = 0; i < old_keys.size(); ++i)
    if (old_keys[i] != kNoKey) insert(old_keys[i], old_vals[i]);
}

void KeyMap::insert(uint64_t key, uint32_t value) {
  if ((size_ + 1) * 2 > keys_.size()) grow();
  const size_t mask = keys_.size() - 1;
  for (size_t i = KeyHasher{}(key) & mask;; i = (i + 1) & mask) {
    if (keys_[i] == key) {
      vals_[i] = value;
      return;
    }
    if (keys_[i] == kNoKey) {
      keys_[i] = key;
      vals_[i] = value;
      ++size_;
      return;
    }
  }
}

const uint32_t* KeyMap::find(uint64_t key) const {
  if (size_ == 0) return nullptr;
  const size_t mask = keys_.size() - 1;
  for (size_t i = KeyHasher{}(key) & mask;; i = (i + 1) & mask) {
    if (keys_[i] == key) return &vals_[i];
    if (keys_[i] == kNoKey) return nullptr;
  }
}

KeySet::KeySet(size_t expected) { keys_.assign(capacity_for(expected), kNoKey); }

void KeySet::grow() {
  std::vector<uint64_t> old = std::move(keys_);
  keys_.assign(capacity_for(std::max<size_t>(old.size(), size_ + 1)), kNoKey);
  size_ = 0;
  for (uint64_t k : old)
    if (k != kNoKey) insert(k);
}

bool KeySet::insert(uint64_t key) {
  if ((size_ + 1) * 2 > keys_.size()) grow();
  const size_t mask = keys_.size() - 1;
  for (size_t i = KeyHasher{}(key) & mask;; i = (i + 1) & mask) {
    if (keys_[i] == key) return false;
    if (keys_[i] == kNoKey) {
      keys_[i] = key;
      ++size_;
      return true;
    }
  }
}

bool KeySet::contains(uint64_t key) const {
  if (size_ == 0) return false;
  const size_t mask = keys_.size() - 1;
  for (size_t i = KeyHasher{}(key) & mask;; i = (i + 1) & mask) {
    if (keys_[i] == key) return true;
    if (keys_[i] == kNoKey) return false;
  }
}

std::vector<uint64_t> KeySet::keys() const {
  std::vector<uint64_t> out;
  out.reserve(size_);
  for (uint64_t k : keys_)
    if (k != kNoKey) out.push_back(k);
  return out;
}

Store::Store(std::vector<IVec3> b, Values v, std::span<const IVec3> t)
    : blocks(std::move(b)), values(std::move(v)), index(blocks.size()), tiles(t.size()) {
  // A coordinate outside the key range has no key of its own: indexing it
  // would make it stand in for an in-range block, so it stays unreachable.
  for (size_t n = 0; n < blocks.size(); ++n)
    if (block_in_range(blocks[n])) index.insert(pack(blocks[n]), uint32_t(n));
  for (const IVec3& c : t) {
    if (!block_in_range(c)) continue;
    const uint64_t k = pack(c);
    if (!index.empty() && index.find(k)) continue;
    tiles.insert(k);
  }
}

float Store::value(const IVec3& voxel, float d) const {
  const IVec3 b = block_of(voxel);
  if (!block_in_range(b)) return d;
  const uint64_t k = pack(b);
  if (!index.empty()) {
    if (const uint32_t* n = index.find(k)) {
      const size_t p = size_t(*n) * 512 + slot_of(voxel);
      if (p >= values.size()) fault("value position past the end of the store");
      return values[p];
    }
  }
  if (!tiles.empty() && tiles.contains(k)) return -d;
  return d;
}

const float* Store::block_values(uint32_t n) const {
  if ((size_t(n) + 1) * 512 > values.size()) fault("block past the end of the store");
  return values.data() + size_t(n) * 512;
}

std::vector<IVec3> Store::sorted_tiles() const {
  std::vector<uint64_t> keys = tiles.keys();
  std::sort(keys.begin(), keys.end());
  std::vector<IVec3> out;
  out.reserve(keys.size());
  for (uint64_t k : keys) out.push_back(unpack(k));
  return out;
}

void sort_keys(std::vector<IVec3>& list) {
  std::vector<std::pair<uint64_t, uint32_t>> keyed(list.size());
  qv_jobs::par_for(list.size(), 4096, [&](size_t i) { keyed[i] = {pack(list[i]), uint32_t(i)}; });
  qv_jobs::par_sort(keyed.begin(), keyed.end());
  std::vector<IVec3> out;
  out.reserve(list.size());
  for (const auto& [k, i] : keyed)
    if (out.empty() || out.back() != list[i]) out.push_back(list[i]);
  list = std::move(out);
}

}  // namespace qv_geom::sdf
