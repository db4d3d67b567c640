/*
 * Answers value lookups in a sparse voxel grid. A voxel's block coordinate is packed into a 64-bit
 * key, which one open-addressing table maps to a block number and another merely marks as a tile.
 * The constructor indexes the blocks in bulk first and then filters the tiles against that index,
 * so a block wins over a tile at the same place. Both tables keep at least half their slots empty,
 * so each probe ends at its key or at a free slot.
 */
#include "qv_geom/sdf/store.hpp"

#include "qv_jobs/parallel.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <utility>

namespace qv_geom::sdf {

namespace {
// The result is a power of two, so a mask can replace the modulo, and at least twice n: n = 8
// gives 16, n = 9 gives 32.
size_t capacity_for(size_t n) { return std::bit_ceil(std::max<size_t>(16, n * 2)); }

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "sdf store: %s\n", what);
  std::abort();
}
}  // namespace


namespace {

// Fills an empty open-addressing table in parallel. The table is cut into
// runs of slots fixed by its size; each run takes the keys whose home slot
// lies in it, in input order, and probes only within itself. A key that
// would probe past its run's end is inserted afterwards, runs in order, with
// the ordinary probe. Every key then still sits on an unbroken chain from its
// home slot, so lookups and later inserts work as usual, and a repeated key
// ends with its last value. place(slot, i) stores key i's value; the result
// is the number of distinct keys.
template <class Place>
size_t fill_table(std::vector<uint64_t>& table, std::span<const uint64_t> keys, Place&& place) {
  const size_t n = keys.size(), cap = table.size(), mask = cap - 1;
  if (n == 0) return 0;
  // The capacity is a power of two, so the runs divide it evenly. A table of 16 slots is one run,
  // 8192 slots make two runs of 4096, and from 4194304 slots on there are 1024 runs.
  const size_t run_len = std::max<size_t>(cap / 1024, std::min<size_t>(cap, 4096));
  const size_t runs = cap / run_len;
  constexpr size_t kPiece = 16384;
  const size_t pieces = (n + kPiece - 1) / kPiece;
  std::vector<size_t> home(n);
  // Per piece and run: the count, then where the piece's keys of that run go.
  std::vector<size_t> at(pieces * runs, 0);
  // Each piece counts in its own row of at, so no two threads write the same counter.
  qv_jobs::par_pieces(n, kPiece, [&](size_t b, size_t e) {
    size_t* count = at.data() + (b / kPiece) * runs;
    for (size_t i = b; i < e; ++i) {
      home[i] = KeyHasher{}(keys[i]) & mask;
      ++count[home[i] / run_len];
    }
  });
  const std::vector<size_t> run_start = qv_jobs::place_bins(at, pieces, runs);
  // Key positions are kept in 32 bits, which limits one call to 2^32 keys.
  std::vector<uint32_t> order(n);
  qv_jobs::par_pieces(n, kPiece, [&](size_t b, size_t e) {
    size_t* next = at.data() + (b / kPiece) * runs;
    for (size_t i = b; i < e; ++i) order[next[home[i] / run_len]++] = uint32_t(i);
  });
  std::vector<std::vector<uint32_t>> spilled(runs);
  std::vector<size_t> added(runs, 0);
  qv_jobs::par_for(runs, 1, [&](size_t r) {
    const size_t end = (r + 1) * run_len;
    for (size_t o = run_start[r]; o < run_start[r + 1]; ++o) {
      const uint32_t i = order[o];
      size_t s = home[i];
      while (s < end && table[s] != kNoKey && table[s] != keys[i]) ++s;
      // The run is full from the key's home slot on. Slots are not emptied again, so later copies
      // of this key also end up here, in input order, and the last value still wins.
      if (s == end) {
        spilled[r].push_back(i);
        continue;
      }
      if (table[s] == kNoKey) {
        table[s] = keys[i];
        ++added[r];
      }
      place(s, i);
    }
  });
  size_t total = 0;
  for (size_t r = 0; r < runs; ++r) {
    total += added[r];
    // This part is serial because these probes may enter other runs and wrap round to slot 0.
    for (const uint32_t i : spilled[r]) {
      size_t s = home[i];
      while (table[s] != kNoKey && table[s] != keys[i]) s = (s + 1) & mask;
      if (table[s] == kNoKey) {
        table[s] = keys[i];
        ++total;
      }
      place(s, i);
    }
  }
  return total;
}

}  // namespace

KeyMap::KeyMap(size_t expected) {
  keys_.assign(capacity_for(expected), kNoKey);
  vals_.assign(keys_.size(), 0);
}

// Reinserts the keys instead of copying the slots, since home slots depend on the mask. A table of
// 16 slots becomes one of 32, and one without slots gets 16. size_ restarts at 0 because insert
// counts the keys again.
void KeyMap::grow() {
  std::vector<uint64_t> old_keys = std::move(keys_);
  std::vector<uint32_t> old_vals = std::move(vals_);
  keys_.assign(capacity_for(std::max<size_t>(old_keys.size(), size_ + 1)), kNoKey);
  vals_.assign(keys_.size(), 0);
  size_ = 0;
  for (size_t i = 0; i < old_keys.size(); ++i)
    if (old_keys[i] != kNoKey) insert(old_keys[i], old_vals[i]);
}

// Overwrites the value of a key already present. kNoKey marks free slots and so cannot serve as a
// key. The growth test comes before the search: with eight keys in 16 slots, the next call
// enlarges the table even if its key is already there.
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

void KeyMap::insert_all(std::span<const uint64_t> keys, std::span<const uint32_t> values) {
  if (size_ != 0 || keys.size() != values.size()) fault("bulk insert needs an empty map and a value per key");
  // An empty map has nothing to rehash, so its table can simply be replaced. fill_table cannot
  // grow the table, so the room must be there beforehand.
  if (keys.size() * 2 > keys_.size()) {
    keys_.assign(capacity_for(keys.size()), kNoKey);
    vals_.assign(keys_.size(), 0);
  }
  size_ = fill_table(keys_, keys, [&](size_t slot, size_t i) { vals_[slot] = values[i]; });
}

// The returned pointer leads into vals_ and becomes invalid once an insert grows the map. The size
// test also covers a map without slots, which could not be probed.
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

// Returns true only if the key was not yet in the set.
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

void KeySet::insert_all(std::span<const uint64_t> keys) {
  if (size_ != 0) fault("bulk insert needs an empty set");
  if (keys.size() * 2 > keys_.size()) keys_.assign(capacity_for(keys.size()), kNoKey);
  size_ = fill_table(keys_, keys, [](size_t, size_t) {});
}

bool KeySet::contains(uint64_t key) const {
  if (size_ == 0) return false;
  const size_t mask = keys_.size() - 1;
  for (size_t i = KeyHasher{}(key) & mask;; i = (i + 1) & mask) {
    if (keys_[i] == key) return true;
    if (keys_[i] == kNoKey) return false;
  }
}

// The keys come in slot order, which can change with the capacity.
std::vector<uint64_t> KeySet::keys() const {
  std::vector<uint64_t> out;
  out.reserve(size_);
  for (uint64_t k : keys_)
    if (k != kNoKey) out.push_back(k);
  return out;
}

// The index takes its size from the member blocks, because b has already been moved from; blocks
// must therefore be declared before index.
Store::Store(std::vector<IVec3> b, Values v, std::span<const IVec3> t)
    : blocks(std::move(b)), values(std::move(v)), index(blocks.size()), tiles(t.size()) {
  // A coordinate outside the key range has no key of its own: indexing it
  // would make it stand in for an in-range block, so it stays unreachable.
  using Entry = std::pair<uint64_t, uint32_t>;
  const std::vector<Entry> entries = qv_jobs::par_filter_map(blocks.size(), 4096, [&](size_t n) -> std::optional<Entry> {
    if (!block_in_range(blocks[n])) return std::nullopt;
    return Entry{pack(blocks[n]), uint32_t(n)};
  });
  {
    std::vector<uint64_t> keys(entries.size());
    std::vector<uint32_t> numbers(entries.size());
    qv_jobs::par_for(entries.size(), 4096, [&](size_t i) { std::tie(keys[i], numbers[i]) = entries[i]; });
    index.insert_all(keys, numbers);
  }
  // The index is complete by now, so the parallel find calls only read it.
  const std::vector<uint64_t> tile_keys = qv_jobs::par_filter_map(t.size(), 4096, [&](size_t i) -> std::optional<uint64_t> {
    if (!block_in_range(t[i])) return std::nullopt;
    const uint64_t k = pack(t[i]);
    if (index.find(k)) return std::nullopt;
    return k;
  });
  tiles.insert_all(tile_keys);
}

float Store::value(const IVec3& voxel, float d) const {
  const IVec3 b = block_of(voxel);
  if (!block_in_range(b)) return d;
  const uint64_t k = pack(b);
  if (!index.empty()) {
    if (const uint32_t* n = index.find(k)) {
      // Each block owns 512 consecutive values, so slot 10 of block 3 is at 3 * 512 + 10 = 1546.
      const size_t p = size_t(*n) * 512 + slot_of(voxel);
      if (p >= values.size()) fault("value position past the end of the store");
      return values[p];
    }
  }
  if (!tiles.empty() && tiles.contains(k)) return -d;
  return d;
}

const float* Store::block_values(uint32_t n) const {
  // Tests the end of the block, so that all 512 floats behind the returned pointer exist.
  if ((size_t(n) + 1) * 512 > values.size()) fault("block past the end of the store");
  return values.data() + size_t(n) * 512;
}

std::vector<IVec3> Store::sorted_tiles() const {
  std::vector<uint64_t> keys = tiles.keys();
  // Sorting makes the result independent of the slot order in the hash table.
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
  // Equal keys are now neighbours, ordered by their position in the list. The coordinates decide
  // what counts as a repeat, so different blocks that share a key are not merged.
  for (const auto& [k, i] : keyed)
    if (out.empty() || out.back() != list[i]) out.push_back(list[i]);
  list = std::move(out);
}

}  // namespace qv_geom::sdf
