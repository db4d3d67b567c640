/*
 * Remembers pair results within a byte limit, dropping the oldest entries first. find and put hash
 * the two meshes and the parameter bits into a key, look it up in index_, then compare the full
 * bytes, so a hash collision cannot return another pair's result. Neighbouring pairs share one
 * copy of a tooth through copies_, and bytes_ counts that copy once. mu_ guards the entries, the
 * index, the copies and the byte count; hashing is done before it is taken.
 */
#include "qva_algo/shell/bridge/cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qva_algo::shell::bridge {

namespace {

uint64_t mix(uint64_t h, uint64_t w) {
  h ^= w + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

template <class T>
uint64_t hash_words(uint64_t h, std::span<const T> items) {
  const auto* p = reinterpret_cast<const unsigned char*>(items.data());
  const size_t n = items.size_bytes();
  // The length goes in first because the tail is padded with zeros: the bytes {1, 2} and {1, 2, 0}
  // would otherwise hash alike. For 20 bytes the loop takes two words and the tail holds the last
  // four.
  h = mix(h, n);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = mix(h, w);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, p + i, n - i);
  return mix(h, tail);
}

uint64_t tooth_hash(const Tooth& t) {
  return hash_words(hash_words(0x51ED270B27F2F4C3ull, t.vertices), t.faces);
}

template <class T>
bool same_bits(std::span<const T> a, std::span<const T> b) {
  // Compares bits, not values: 0.0 and -0.0 differ, while identical NaNs match. The empty case
  // skips memcmp, which must not be given null pointers.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// Parameters compared by their bits: the bridge is a function of them.
std::array<uint64_t, 6> param_bits(const BridgeParams& p) {
  // The leading flag tells an unset min_gap_mm from one set to 0.0. A new parameter that affects
  // the bridge has to be added here, or stale results would match.
  return {p.min_gap_mm ? 1ull : 0ull, std::bit_cast<uint64_t>(p.min_gap_mm.value_or(0.0)),
          std::bit_cast<uint64_t>(p.min_width_mm), std::bit_cast<uint64_t>(p.max_width_mm),
          std::bit_cast<uint64_t>(p.max_gap_mm), std::bit_cast<uint64_t>(p.side_margin_mm)};
}

size_t solid_bytes(const std::optional<Solid>& s) {
  return s ? s->vertices.size() * sizeof(Vec3) + s->faces.size() * sizeof(Tri) : 0;
}

}  // namespace

struct PairCache::Copy {
  std::vector<Vec3> vertices;
  std::vector<Tri> faces;
  bool holds(const Tooth& t) const {
    return same_bits(std::span<const Vec3>(vertices), t.vertices) && same_bits(std::span<const Tri>(faces), t.faces);
  }
  size_t bytes() const { return vertices.size() * sizeof(Vec3) + faces.size() * sizeof(Tri); }
};

// bytes covers the entry and its solid but not the tooth copies, which are accounted for
// separately because entries may share them.
struct PairCache::Entry {
  uint64_t key = 0;
  std::shared_ptr<const Copy> a, b;
  std::array<uint64_t, 6> params{};
  PairResult result;
  size_t bytes = 0;
};

PairCache::PairCache(size_t max_bytes) : max_bytes_(max_bytes) {}
PairCache::~PairCache() = default;

namespace {

uint64_t pair_key(uint64_t ha, uint64_t hb, const std::array<uint64_t, 6>& params) {
  uint64_t h = mix(ha, hb);
  for (uint64_t w : params) h = mix(h, w);
  return h;
}

}  // namespace

// A hit returns a full copy made under the lock, so later eviction cannot affect the caller. It
// does not move the entry, so age is counted from insertion, not last use.
std::optional<PairResult> PairCache::find(const Tooth& a, const Tooth& b, const BridgeParams& params) const {
  const auto bits = param_bits(params);
  const uint64_t key = pair_key(tooth_hash(a), tooth_hash(b), bits);
  std::lock_guard lock(mu_);
  const auto [lo, hi] = index_.equal_range(key);
  for (auto it = lo; it != hi; ++it) {
    const Entry& e = *it->second;
    if (e.params == bits && e.a->holds(a) && e.b->holds(b)) return e.result;
  }
  return std::nullopt;
}

// Call with mu_ held. The map keeps weak references, so entries alone keep a copy alive; expired
// ones with this hash are erased on the way. fresh tells the caller to add the copy's size to
// bytes_.
std::shared_ptr<const PairCache::Copy> PairCache::copy_of(const Tooth& t, uint64_t hash, bool& fresh) {
  fresh = false;
  const auto [lo, hi] = copies_.equal_range(hash);
  for (auto it = lo; it != hi;) {
    auto held = it->second.lock();
    if (!held) {
      it = copies_.erase(it);
      continue;
    }
    if (held->holds(t)) return held;
    ++it;
  }
  auto c = std::make_shared<const Copy>(
      Copy{{t.vertices.begin(), t.vertices.end()}, {t.faces.begin(), t.faces.end()}});
  copies_.emplace(hash, c);
  fresh = true;
  return c;
}

void PairCache::put(const Tooth& a, const Tooth& b, const BridgeParams& params, const PairResult& result) {
  const auto bits = param_bits(params);
  const uint64_t ha = tooth_hash(a), hb = tooth_hash(b);
  const uint64_t key = pair_key(ha, hb, bits);
  // Both teeth counted as if new: the bound holds before any copy is made.
  const size_t teeth = a.vertices.size_bytes() + a.faces.size_bytes() + b.vertices.size_bytes() + b.faces.size_bytes();
  const size_t own = solid_bytes(result.solid) + sizeof(Entry);
  if (teeth + own > max_bytes_) return;
  std::lock_guard lock(mu_);
  const auto [lo, hi] = index_.equal_range(key);
  for (auto it = lo; it != hi; ++it) {
    const Entry& e = *it->second;
    if (e.params == bits && e.a->holds(a) && e.b->holds(b)) return;  // another worker put it first
  }
  while (!entries_.empty() && bytes_ + teeth + own > max_bytes_) {
    const auto old = entries_.begin();
    // Several entries may share a key, so the one pointing at old is removed by iterator. This
    // must come before entries_.erase, which invalidates old.
    const auto [olo, ohi] = index_.equal_range(old->key);
    for (auto it = olo; it != ohi; ++it)
      if (it->second == old) {
        index_.erase(it);
        break;
      }
    bytes_ -= old->bytes;
    // Holding both references past the erase lets use_count show whether another entry still uses
    // the copy. If both teeth are one copy, dropping cb brings the count down to 1, so its bytes
    // are subtracted once.
    std::shared_ptr<const Copy> ca = std::move(old->a), cb = std::move(old->b);
    entries_.erase(old);
    // A copy no other pair holds is freed with the last reference here.
    if (cb == ca) cb.reset();
    for (const auto* c : {&ca, &cb})
      if (*c && c->use_count() == 1) bytes_ -= (*c)->bytes();
  }
  const auto held = [&](const Tooth& t, uint64_t h) {
    bool fresh = false;
    auto c = copy_of(t, h, fresh);
    if (fresh) bytes_ += c->bytes();
    return c;
  };
  // ca stays alive while b is looked up, so two identical teeth end up sharing one copy.
  auto ca = held(a, ha);
  auto cb = held(b, hb);
  entries_.push_back(Entry{key, std::move(ca), std::move(cb), bits, result, own});
  index_.emplace(key, std::prev(entries_.end()));
  bytes_ += own;
}

size_t PairCache::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

size_t PairCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace qva_algo::shell::bridge
