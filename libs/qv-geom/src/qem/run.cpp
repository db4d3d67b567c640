// The collapse queue, the serial run, the collapse itself and the result.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include <tbb/task_arena.h>

#include "../common/pages.hpp"
#include "qv_geom/qem.hpp"
#include "qv_jobs/parallel.hpp"
#include "plan.hpp"
#include "vec.hpp"

namespace qv_geom::qem {

constexpr std::align_val_t kLineAlign{64};

void* allocate_lines(size_t bytes) {
  void* const p = ::operator new(bytes, kLineAlign);
  advise_large_pages(p, bytes);
  return p;
}

void free_lines(void* p) { ::operator delete(p, kLineAlign); }

void Queue::push(Key key) {
  ++pushed;
  if (!(key < far_min)) {
    put_outside(key);
    return;
  }
  size_t i = heap.size();
  heap.push_back(key);
  while (i > 0) {
    const size_t parent = (i - 1) / 4;
    if (!(key < heap[parent])) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = key;
  if (heap.size() > kHeapCap) spill();
}

namespace {

// Moves `k` down from slot `at` of the four-ary heap's first n slots to
// where it belongs.
void sift_down(Key* heap, size_t at, Key k, size_t n) {
  for (;;) {
    const size_t first = 4 * at + 1;
    if (first >= n) break;
    // The grandchildren's lines load while the children are compared: the
    // deep levels of a large heap are not in cache.
    const size_t grand = 4 * first + 1;
    if (grand < n) {
      const char* g = reinterpret_cast<const char*>(&heap[grand]);
      // Sixteen keys span five lines unless the group starts on a line.
      for (size_t off = 0; off < 16 * sizeof(Key); off += 64) __builtin_prefetch(g + off);
      __builtin_prefetch(g + 16 * sizeof(Key) - 1);
    }
    const size_t end = std::min(first + 4, n);
    size_t best = first;
    for (size_t c = first + 1; c < end; ++c)
      if (heap[c] < heap[best]) best = c;
    if (!(heap[best] < k)) break;
    heap[at] = heap[best];
    at = best;
  }
  heap[at] = k;
}

}  // namespace

void Queue::heapify() {
  const size_t n = heap.size();
  if (n < 2) return;
  for (size_t i = (n - 2) / 4 + 1; i-- > 0;) sift_down(heap.data(), i, heap[i], n);
}

namespace {

// A key of `keys` (not empty) with about `below` of them under it, read
// from an evenly spaced sample: the split needs no exact rank.
template <class Keys>
Key split_key(const Keys& keys, size_t below) {
  constexpr size_t kSample = 255;
  const size_t n = keys.size();
  const size_t m = std::min(n, kSample);
  Key sample[kSample];
  for (size_t i = 0; i < m; ++i) sample[i] = keys[i * n / m];
  const size_t rank = std::min(m - 1, below * m / n);
  std::nth_element(sample, sample + rank, sample + m);
  return sample[rank];
}

}  // namespace

void Queue::spill() {
  // The keys from about the median up go to far; the heap keeps the rest.
  const Key split = split_key(heap, heap.size() / 2);
  size_t kept = 0;
  for (size_t i = 0; i < heap.size(); ++i) {
    const Key k = heap[i];
    if (k < split) {
      heap[kept++] = k;
    } else {
      put_outside(k);
      far_min = k < far_min ? k : far_min;
    }
  }
  heap.resize(kept);
  heapify();
}

void Queue::draw_near() {
  // Near's few keys join far, and far's keys below a split of about kNear
  // under it become near: the split is one of far's keys, and should it be
  // far's least key, that key alone goes. far_min stays, the least of both.
  far.insert(far.end(), near.begin(), near.end());
  near.clear();
  const Key split = far.size() <= kNear ? kNoKey : split_key(far, kNear);
  const bool least = split == far_min;
  near_cut = least ? split + 1 : split;
  // Millions of keys in far are split in chunks side by side.
  keep_if<false>(far, [&](Key k) { return !(k < near_cut); }, [](Key) {}, &near);
}

void Queue::bring_from_far() {
  // The keys of near below a split join the empty heap; the split is one of
  // near's keys, so far_min moves up to it or beyond. Should the split be
  // near's least key, that key alone comes. Near holds the least key
  // outside, and all of them below far's.
  if (near.size() <= kRefill) draw_near();
  const Key split = near.size() <= kRefill ? kNoKey : split_key(near, kRefill);
  const bool least = split == far_min;
  auto comes = [&](Key k) { return k < split || (least && k == split); };
  far_min = keep_if(near, [&](Key k) { return !comes(k); }, [](Key) {}, &heap);
  // Near emptied (only when it held one key, or all there were): the least
  // is far's.
  if (near.empty() && !far.empty())
    for (Key k : far) far_min = k < far_min ? k : far_min;
}

void Queue::refill() {
  bring_from_far();
  heapify();
}

Key Queue::pop() {
  if (needs_refill()) refill();
  if (taken < sorted.size() && (heap.empty() || sorted[taken] < heap[0])) return sorted[taken++];
  const Key top = heap[0];
  const Key last = heap.back();
  heap.pop_back();
  if (!heap.empty()) sift_down(heap.data(), 0, last, heap.size());
  return top;
}

uint32_t cost_bits(double cost) {
  const float f = float(cost);
  if (!std::isfinite(f)) return std::bit_cast<uint32_t>(std::numeric_limits<float>::max());
  return std::bit_cast<uint32_t>(f > 0.0f ? f : 0.0f);
}

Key make_key(double cost, uint32_t a, uint32_t b, uint32_t stamp, uint8_t mode) {
  return (Key(cost_bits(cost)) << 96) | (Key(a) << 64) | (Key(b) << 32) | (Key(stamp & 0x3FFFFFFFu) << 2) |
         Key(mode & 3u);
}

namespace {

constexpr uint32_t kStampMask = 0x3FFFFFFFu;

struct Unpacked {
  uint32_t a, b, stamp;
  uint8_t mode;
};

Unpacked unpack(Key k) {
  return {uint32_t(k >> 64), uint32_t(k >> 32), uint32_t(k >> 2) & kStampMask, uint8_t(k & 3u)};
}

using Edge = std::pair<uint32_t, uint32_t>;

}  // namespace

// Spread over buckets by the keys' leading bits (the cost's sign, exponent
// and first mantissa bits), each group of parts counting and writing its own
// slots, then every bucket sorted on its own.
void gather_sorted(const std::vector<std::vector<Key>>& parts, std::vector<Key>& out) {
  constexpr int kBits = 12;
  constexpr size_t kBuckets = size_t(1) << kBits, kGroupKeys = size_t(1) << 17;
  auto bucket = [](Key k) { return size_t(k >> (128 - kBits)); };
  std::vector<size_t> group_start{0};
  size_t total = 0, in_group = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    total += parts[i].size();
    in_group += parts[i].size();
    if (in_group >= kGroupKeys || i + 1 == parts.size()) {
      group_start.push_back(i + 1);
      in_group = 0;
    }
  }
  out.clear();
  reserve_touched(out, total);
  if (total < kGroupKeys) {
    // Too few keys to pay for the buckets' tables.
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    qv_jobs::par_sort(out.begin(), out.end());
    return;
  }
  const size_t groups = group_start.size() - 1;
  // at[g * kBuckets + b]: where group g writes its next key of bucket b.
  std::vector<size_t> at(groups * kBuckets, 0);
  qv_jobs::par_for(groups, 1, [&](size_t g) {
    size_t* count = at.data() + g * kBuckets;
    for (size_t i = group_start[g]; i < group_start[g + 1]; ++i)
      for (Key k : parts[i]) ++count[bucket(k)];
  });
  const std::vector<size_t> bucket_start = qv_jobs::place_bins(at, groups, kBuckets);
  out.resize(total);
  qv_jobs::par_for(groups, 1, [&](size_t g) {
    size_t* next = at.data() + g * kBuckets;
    for (size_t i = group_start[g]; i < group_start[g + 1]; ++i)
      for (Key k : parts[i]) out[next[bucket(k)]++] = k;
  });
  // A bucket of more than a sixteenth of the keys is sorted in parallel.
  // The others share their leading bits and spread evenly over the next
  // ones: a pass over as many of them as leave groups of a key or two, each
  // then sorted on its own (a fixed eight left dozens a group on a scan).
  const size_t large = std::max<size_t>(total / 16, 1);
  // The keys crowd into a few dozen buckets: the chunks are runs of whole
  // buckets with about as many keys each.
  std::vector<size_t> run_start{0};
  const size_t run_keys = std::max<size_t>(total / 64, 1);
  for (size_t b = 0, in_run = 0; b < kBuckets; ++b) {
    in_run += bucket_start[b + 1] - bucket_start[b];
    if (in_run >= run_keys || b + 1 == kBuckets) {
      run_start.push_back(b + 1);
      in_run = 0;
    }
  }
  qv_jobs::par_for(run_start.size() - 1, 1, [&](size_t chunk) {
    std::vector<Key> tmp;
    std::vector<uint32_t> end;
    for (size_t b = run_start[chunk]; b < run_start[chunk + 1]; ++b) {
      const size_t lo = bucket_start[b], hi = bucket_start[b + 1], n = hi - lo;
      Key* const keys = out.data() + lo;
      if (n >= large) continue;
      if (n < 64) {
        std::sort(keys, keys + n);
        continue;
      }
      // About half as many digits as keys.
      const int bits = std::clamp(int(std::bit_width(n)) - 1, 6, 16);
      const size_t digits = size_t(1) << bits;
      auto digit = [&](Key k) { return size_t(k >> (128 - kBits - bits)) & (digits - 1); };
      end.assign(digits, 0);
      for (size_t i = 0; i < n; ++i) ++end[digit(keys[i])];
      for (size_t d = 1; d < digits; ++d) end[d] += end[d - 1];
      tmp.resize(n);
      // Filled back to front, so that end[d] becomes group d's start.
      for (size_t i = n; i-- > 0;) tmp[--end[digit(keys[i])]] = keys[i];
      std::copy_n(tmp.data(), n, keys);
      for (size_t d = 0; d < digits; ++d) {
        const size_t from = end[d], to = d + 1 < digits ? end[d + 1] : n;
        if (to - from > 1) std::sort(keys + from, keys + to);
      }
    }
  });
  for (size_t b = 0; b < kBuckets; ++b) {
    const size_t lo = bucket_start[b], hi = bucket_start[b + 1];
    if (hi - lo >= large) qv_jobs::par_sort(out.begin() + ptrdiff_t(lo), out.begin() + ptrdiff_t(hi));
  }
}

namespace {

// A key of a batch, prepared.
struct Prepared {
  enum Outcome : uint8_t { none, valid, refused };  // none: not plannable
  Key key = 0;
  Plan plan;
  Outcome outcome = none;
  std::vector<uint32_t> nk, nr;  // neighbours of keep and remove, when checked that far
  std::vector<uint32_t> around;  // keep's neighbours after the collapse
  std::vector<Key> keys;  // of the edges the collapse re-plans
  Key least = 0;          // the least of them
  uint32_t opposite[2] = {0, 0};  // the edge faces' third corners
  uint32_t removed = 0;            // faces of the edge
  uint32_t moved = 0;              // faces remove's list hands to keep's
  size_t freed_room = 0;           // set by the side-by-side edits
  bool made = false;               // a waiting collapse, once made
  bool fits = false;               // keep's run holds its list after the collapse
  Decimator::Refusal why = Decimator::Refusal::none;  // of a refused plan
};

// Keep's ring after the collapse of (k, r), from the ends' neighbour lists
// as check_shape left them (sorted): their merge without the two ends,
// where the ends' shared neighbours (the edge faces' third corners, one per
// edge face, by the link condition) stay only if held(o), a face of keep
// still holding them. `out` is neither list. Returns how many are shared,
// the first two in `shared`.
template <class Held>
uint32_t ring_after(const std::vector<uint32_t>& nk, const std::vector<uint32_t>& nr, uint32_t k, uint32_t r,
                    std::vector<uint32_t>& out, uint32_t* shared, const Held& held) {
  // Grown only: cut back to the ring each time, it would be zero-filled anew.
  if (out.size() < nk.size() + nr.size()) out.resize(nk.size() + nr.size());
  size_t n = 0, i = 0, j = 0;
  uint32_t n_shared = 0;
  while (i < nk.size() || j < nr.size()) {
    uint32_t v;
    if (j == nr.size() || (i < nk.size() && nk[i] < nr[j])) {
      v = nk[i++];
    } else if (i == nk.size() || nr[j] < nk[i]) {
      v = nr[j++];
    } else {
      v = nk[i++];
      ++j;
      if (n_shared < 2) shared[n_shared] = v;
      ++n_shared;
      if (!held(v)) continue;
    }
    if (v != k && v != r) out[n++] = v;
  }
  out.erase(out.begin() + n, out.end());
  return n_shared;
}

}  // namespace

void Decimator::run(size_t target, double max_error) {
  const size_t nv = verts.size();
  reserve_large(live_stamps, nv);
  live_stamps.resize(nv);
  for (size_t v = 0; v < nv; ++v) live_stamps[v] = verts[v].alive ? verts[v].stamp & ~kDeadTag : kDeadTag;
  // A key is stale once an end is removed or either end's stamp moved on.
  auto is_stale = [&](uint32_t a, uint32_t b, uint32_t stamp) {
    const uint32_t ta = live_stamps[a], tb = live_stamps[b];
    return bool(((ta | tb) & kDeadTag) | (((ta + tb) & kStampMask) ^ stamp));
  };
  // A refill's stale keys are dropped as they come: popped one by one each
  // would wait on its stamps and a walk down the heap.
  auto stale_key = [&](Key k) {
    const Unpacked u = unpack(k);
    return is_stale(u.a, u.b, u.stamp);
  };
  auto fetch_stamps = [&](Key k) {
    const Unpacked u = unpack(k);
    __builtin_prefetch(&live_stamps[u.a]);
    __builtin_prefetch(&live_stamps[u.b]);
  };
  auto pop_live = [&] { return queue.pop_dropping(stale_key, fetch_stamps); };
  for (int round = 0; round < 8; ++round) {
    if (live_faces <= target) return;
    queue.clear();
    // Seed the candidate edges and plan them, into parts of keys that sort
    // into a valid heap.
    std::vector<std::vector<Key>> parts;
    if (dirty.empty()) {
      // Every edge, each planned in its lower end's piece: the piece's
      // records and quadrics are still in cache from its neighbour lists.
      constexpr size_t kPiece = 1024;
      parts.resize(nv / kPiece + (nv % kPiece != 0));
      qv_jobs::par_pieces(nv, kPiece, [&](size_t lo, size_t hi) {
        std::vector<uint32_t> nb;
        std::vector<Edge> edges;
        for (size_t v = lo; v < hi; ++v) {
          if (!verts[v].alive) continue;
          neighbours_above(vertex_faces, faces, uint32_t(v), nb);
          for (uint32_t n : nb) edges.emplace_back(uint32_t(v), n);
        }
        // At most a key per edge: the part is not regrown key by key.
        parts[lo / kPiece].reserve(edges.size());
        plan_keys(edges, parts[lo / kPiece]);
      });
      reserve_large(dirty, nv);
      dirty.assign(nv, 0);
    } else {
      std::vector<Edge> edges;
      for (size_t v = 0; v < nv; ++v) {
        if (!dirty[v] || !verts[v].alive || vertex_faces[v].empty()) continue;
        neighbours(vertex_faces, faces, uint32_t(v), scratch_a);
        for (uint32_t n : scratch_a) edges.emplace_back(std::min(uint32_t(v), n), std::max(uint32_t(v), n));
      }
      qv_jobs::par_sort(edges.begin(), edges.end());
      edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
      std::fill(dirty.begin(), dirty.end(), 0);
      constexpr size_t kBatch = 256;
      parts.resize(edges.size() / kBatch + (edges.size() % kBatch != 0));
      qv_jobs::par_pieces(parts.size(), 2, [&](size_t lo_batch, size_t hi_batch) {
        for (size_t i = lo_batch; i < hi_batch; ++i) {
          const size_t lo = i * kBatch;
          plan_keys(std::span(edges).subspan(lo, std::min(kBatch, edges.size() - lo)), parts[i]);
        }
      });
    }
    gather_sorted(parts, queue.sorted);
    parts = {};
    // Most keys pushed wait in far, which at its largest holds about as many
    // as the round starts with: its room made now, the pages first touched
    // by the pool, spares this thread growing it a page fault at a time.
    if (queue.far.capacity() < queue.sorted.size()) reserve_touched(queue.far, queue.sorted.size());
    if (live_faces <= target || queue.empty()) return;
    const size_t before = collapses;
    size_t pushed_at_compaction = queue.pushed;
    // Keys with a dead end or an old stamp can never be taken; once as many
    // keys were pushed as half the queue holds, drop them. The remaining keys
    // pop in the same order, so nothing else changes.
    // The tests wait on the stamps of keys at random: with more than one
    // thread the large arrays are filtered in chunks side by side, each
    // chunk's loads started some keys ahead.
    auto compact = [&] {
      if (queue.pushed - pushed_at_compaction <= std::max<size_t>(queue.size() / 2, 65536)) return;
      queue.remove_if(stale_key, fetch_stamps);
      pushed_at_compaction = queue.pushed;
    };
    // A refused optimum may still go at an end or the midpoint: the cheapest
    // valid one is taken now when it costs no more, else queued. Returns the
    // smallest key it pushed. `why`: the optimum's refusal.
    auto try_others = [&](const Unpacked& key, const Plan& p, Refusal why) -> Key {
      Key lowest = ~Key(0);
      if (key.mode != 0 || !p.free || why == Refusal::topology) return lowest;
      const bool placed = why == Refusal::distance;
      std::pair<Plan, uint8_t> alts[3];
      size_t n_alts = 0;
      for (uint8_t m = 1; m <= 3; ++m)
        if (auto q = plan(key.a, key.b, m)) alts[n_alts++] = {*q, m};
      // Cost ascending, equal costs by mode (a stable insertion sort of at
      // most three, in mode order already).
      for (size_t i = 1; i < n_alts; ++i)
        for (size_t j = i; j > 0 && alts[j].first.cost < alts[j - 1].first.cost; --j) std::swap(alts[j], alts[j - 1]);
      for (size_t i = 0; i < n_alts; ++i) {
        const Plan& c = alts[i].first;
        if (c.cost > max_error) break;
        if (!(placed ? validate_placed(c) : validate(c))) continue;
        if (c.cost <= p.cost) {
          collapse(c, scratch_a, scratch_b);
          for (Key k : key_scratch) lowest = std::min(lowest, k);
        } else {
          const Key k = make_key(c.cost, key.a, key.b, key.stamp, alts[i].second);
          queue.push(k);
          lowest = std::min(lowest, k);
        }
        break;
      }
      return lowest;
    };
    // The next keys are prepared side by side on the pool (plan, the checks
    // before the distance bound, the keys of the edges the collapse would
    // re-plan) and then taken in key order while each is what the serial
    // loop would do: its key is below every key pushed earlier in the batch,
    // and nothing it read was written by an earlier collapse of the batch.
    // A collapse writes only inside the 1-ring of its edge and a key reads
    // only inside the 1-ring of its own, so comparing marked 1-rings
    // suffices. A key that read a marked vertex is redone serially; once a
    // pushed key would pop first, the rest of the batch goes back. Clashes
    // are rare (about 3 % of keys at 256 a batch on a 1M-face scan), so the
    // batch is large: each one waits for the slowest thread.
    auto run_batches = [&]() -> bool {
      constexpr size_t kKeys = 256;
      std::vector<Prepared> batch(kKeys);
      std::vector<Key> carry;  // keys put back, descending
      // marks[v]: the epoch of the batch that marked v above kSlotBits, and
      // below them 1 + the slot of the waiting collapse that marked it (0:
      // made at once). Two bytes a vertex keep the table's random loads in
      // cache more often; it is cleared every 127 batches.
      constexpr uint32_t kSlotBits = 9, kSlotMask = (1u << kSlotBits) - 1, kLastEpoch = 0xffffu >> kSlotBits;
      static_assert(kKeys <= kSlotMask);
      std::vector<uint16_t> marks;
      reserve_large(marks, nv);
      marks.assign(nv, 0);
      uint32_t epoch = 0;
      auto more = [&] { return !queue.empty() || !carry.empty(); };
      // The next key is the carried one when it lies below the queue's top.
      auto next_is_carried = [&] { return !carry.empty() && (queue.empty() || carry.back() < queue.top()); };
      auto pop_next = [&]() -> Key {
        if (next_is_carried()) {
          const Key k = carry.back();
          carry.pop_back();
          return k;
        }
        return pop_live();
      };
      // The keys' re-planned edges share the planner's lanes: a key has
      // about six, which fill four lanes poorly.
      auto prepare = [&](Prepared& it, const std::optional<Plan>& p, KeyPlanner& planner) {
        it.nk.clear();
        it.nr.clear();
        it.keys.clear();
        if (!p) {
          it.outcome = Prepared::none;
          return;
        }
        it.plan = *p;
        it.why = Refusal::none;
        if (p->cost > max_error || !check_shape(*p, it.nk, it.nr, &it.why)) {
          it.outcome = Prepared::refused;
          return;
        }
        it.outcome = Prepared::valid;
        const uint32_t k = p->keep, r = p->remove;
        // k's neighbours after the collapse: its faces then are those of
        // either end that do not hold the other. The shared neighbours are
        // the edge faces' third corners, one per edge face; remove's other
        // faces move to keep.
        it.removed = ring_after(it.nk, it.nr, k, r, it.around, it.opposite, [&](uint32_t o) {
          for (uint32_t f : vertex_faces[k])
            if (holds(faces[f], o) && !holds(faces[f], r)) return true;
          for (uint32_t f : vertex_faces[r])
            if (holds(faces[f], o) && !holds(faces[f], k)) return true;
          return false;
        });
        for (uint32_t n : it.around) prefetch_vertex(n);
        it.moved = uint32_t(vertex_faces[r].size()) - it.removed;
        it.fits = vertex_faces.spare(k) + it.removed >= it.moved;
        const AfterCollapse after{*this, k, p->position, quadrics[k] + quadrics[r],
                                  verts[k].border || verts[r].border, verts[k].stamp + 1};
        planner.add_around(after, k, it.around, it.keys);
      };
      auto stale = [&](Key k) {
        const Unpacked u = unpack(k);
        return is_stale(u.a, u.b, u.stamp);
      };
      // A key's preparation starts by waiting on its ends' records and face
      // lists: the loads of a group's keys start all at once, the lists
      // (whose address is in a header) after the headers.
      constexpr size_t kPreparePiece = 16;
      auto prepare_piece = [&](size_t lo, size_t hi) {
        auto headers = [&](size_t i) {
          const Unpacked u = unpack(batch[i].key);
          for (uint32_t v : {u.a, u.b}) {
            vertex_faces.prefetch(v);
            prefetch_vertex(v);
          }
        };
        auto lists = [&](size_t i) {
          const Unpacked u = unpack(batch[i].key);
          vertex_faces.prefetch_list(u.a);
          vertex_faces.prefetch_list(u.b);
        };
        for (size_t i = lo; i < hi; ++i) headers(i);
        for (size_t i = lo; i < hi; ++i) lists(i);
        // The keys' own plans share the lanes, as the serial loop's next key
        // shares those of the collapse before it; every plan is the one
        // planned alone.
        std::optional<Plan> plans[kPreparePiece];
        {
          const AsIs view{*this};
          KeyPlanner own(*this);
          for (size_t i = lo; i < hi; ++i) {
            const Unpacked u = unpack(batch[i].key);
            if (u.mode == 0) {
              own.add_plan(view, u.a, u.b, plans[i - lo]);
            } else {
              plans[i - lo] = plan(u.a, u.b, u.mode);
            }
          }
          own.finish();
        }
        // The checks walk the ends' faces, whose lists came meanwhile.
        for (size_t i = lo; i < hi; ++i) {
          const Unpacked u = unpack(batch[i].key);
          for (uint32_t v : {u.a, u.b})
            for (uint32_t f : vertex_faces[v]) __builtin_prefetch(&faces[f]);
        }
        // The checks and the re-plans read the corners' records: those of the
        // next key load while one is prepared.
        auto corners = [&](size_t i) {
          const Unpacked u = unpack(batch[i].key);
          for (uint32_t v : {u.a, u.b})
            for (uint32_t f : vertex_faces[v])
              for (uint32_t c : faces[f])
                if (c != u.a && c != u.b) prefetch_vertex(c);
        };
        KeyPlanner planner(*this);
        for (size_t i = lo; i < hi; ++i) {
          if (i + 1 < hi) corners(i + 1);
          prepare(batch[i], plans[i - lo], planner);
        }
        planner.finish();
        for (size_t i = lo; i < hi; ++i) {
          Prepared& it = batch[i];
          it.least = ~Key(0);
          for (Key key : it.keys) it.least = std::min(it.least, key);
        }
      };
      std::vector<Key> ahead;
      std::vector<uint32_t> pending, waiting, ring_a, ring_b;
      while (live_faces > target && more()) {
        // The batch comes mostly from the keys put back, whose stamps are
        // not in cache: their loads start together. The queue is compacted
        // while the pool prepares, not here.
        for (size_t i = carry.size(), end = carry.size() - std::min(carry.size(), kKeys); i-- > end;) {
          const Unpacked u = unpack(carry[i]);
          __builtin_prefetch(&live_stamps[u.a]);
          __builtin_prefetch(&live_stamps[u.b]);
        }
        size_t n = 0;
        while (n < kKeys && more()) {
          const Key k = pop_next();
          if (!stale(k)) batch[n++].key = k;
        }
        if (n == 0) break;
        // While the pool prepares, the next keys come off the heap (its deep
        // levels are not in cache). A key found stale stays stale.
        ahead.clear();
        auto take_ahead = [&] {
          while (ahead.size() < kKeys && more()) {
            compact();
            const Key k = pop_next();
            // Most keys here are stale: the next one's stamps load while this
            // one is tested.
            if (more()) {
              const Unpacked next = unpack(next_is_carried() ? carry.back() : queue.top());
              __builtin_prefetch(&live_stamps[next.a]);
              __builtin_prefetch(&live_stamps[next.b]);
            }
            if (!stale(k)) ahead.push_back(k);
          }
        };
        qv_jobs::pieces_beside(n, kPreparePiece, prepare_piece, take_ahead);
        if (++epoch > kLastEpoch) {
          std::fill(marks.begin(), marks.end(), 0);
          epoch = 1;
        }
        auto marked = [&](uint32_t v) { return marks[v] >> kSlotBits == epoch; };
        // A collapse made at once writes inside its edge's 1-ring: the ends
        // and their neighbours before it (an edge face's third corner may
        // not stay keep's neighbour, yet its list loses that face).
        auto mark_collapse = [&](const Unpacked& u, const std::vector<uint32_t>& na,
                                 const std::vector<uint32_t>& nb) {
          const auto m = uint16_t(epoch << kSlotBits);
          marks[u.a] = marks[u.b] = m;
          for (uint32_t v : na) marks[v] = m;
          for (uint32_t v : nb) marks[v] = m;
        };
        Key lowest = ~Key(0);
        size_t taken = 0;
        // The checks read the marks of the key's ends and neighbours: their
        // loads start a key ahead, the ends' two ahead (the neighbours' list
        // lies behind its item, on the pool's cores).
        auto prefetch_ends = [&](const Prepared& later) {
          const Unpacked lu = unpack(later.key);
          __builtin_prefetch(&marks[lu.a]);
          __builtin_prefetch(&marks[lu.b]);
        };
        auto prefetch_ring = [&](const Prepared& next) {
          if (next.outcome == Prepared::valid) {
            for (uint32_t v : next.around) __builtin_prefetch(&marks[v]);
            for (uint32_t j = 0; j < next.removed; ++j) __builtin_prefetch(&marks[next.opposite[j]]);
            return;
          }
          for (uint32_t v : next.nk) __builtin_prefetch(&marks[v]);
          for (uint32_t v : next.nr) __builtin_prefetch(&marks[v]);
        };
        auto prefetch_item = [&](size_t i) {
          if (i + 1 < n) prefetch_ends(batch[i + 1]);
          if (i < n) prefetch_ring(batch[i]);
        };
        auto clashes = [&](const Prepared& it) {
          const Unpacked u = unpack(it.key);
          bool clash = marked(u.a) || marked(u.b);
          // A valid key's neighbours, keep's and remove's, are those it
          // leaves keep and the edge faces' third corners.
          if (it.outcome == Prepared::valid) {
            for (uint32_t v : it.around) clash |= marked(v);
            for (uint32_t j = 0; j < it.removed; ++j) clash |= marked(it.opposite[j]);
            return clash;
          }
          for (uint32_t v : it.nk) clash |= marked(v);
          for (uint32_t v : it.nr) clash |= marked(v);
          return clash;
        };
        prefetch_item(0);
        // The prepared collapses that the serial loop takes as they are (no
        // clash, below every key pushed before, within the face target and
        // cost limit) wait in `pending` and are made side by side on the
        // pool at the batch's end: their 1-rings are disjoint from each other
        // and from every key taken without a clash, so only a key that
        // clashes has to see some of them made first, those that marked what
        // it reads. Their keys are pushed after them; the queue pops in key
        // order whatever the order of the pushes.
        pending.clear();
        // The edits of a waiting collapse, and the flags of the vertices
        // the next round plans again. Returns the room of remove's list.
        auto edit_tables = [&](const Prepared& it) {
          dirty[it.plan.keep] = 1;
          for (uint32_t v : it.around) dirty[v] = 1;
          return apply_edits(it.plan).second;
        };
        // A waiting collapse made alone, before a key that clashes with it.
        auto make = [&](uint32_t i) {
          Prepared& it = batch[i];
          it.made = true;
          vertex_faces.forget(edit_tables(it));
          ++collapses;
          if (it.plan.cost > max_cost) max_cost = it.plan.cost;
          for (Key key : it.keys) queue.push(key);
        };
        // Makes the waiting collapse that marked v, if any.
        auto make_owner = [&](uint32_t v) {
          const uint32_t m = marks[v], slot = m & kSlotMask;
          if (m >> kSlotBits == epoch && slot != 0 && !batch[slot - 1].made) make(slot - 1);
        };
        auto flush = [&] {
          waiting.clear();
          for (uint32_t i : pending)
            if (!batch[i].made) waiting.push_back(i);
          // Each edit waits on its ends' records and lists: a group's loads
          // start all at once, the lists after the headers.
          auto edit_piece = [&](size_t lo, size_t hi) {
            auto headers = [&](size_t i) {
              const Prepared& it = batch[waiting[i]];
              for (uint32_t v : {it.plan.keep, it.plan.remove}) {
                vertex_faces.prefetch(v);
                prefetch_vertex(v);
              }
              for (uint32_t j = 0; j < std::min<uint32_t>(it.removed, 2); ++j) vertex_faces.prefetch(it.opposite[j]);
            };
            auto lists = [&](size_t i) {
              const Prepared& it = batch[waiting[i]];
              vertex_faces.prefetch_list(it.plan.keep);
              vertex_faces.prefetch_list(it.plan.remove);
              for (uint32_t j = 0; j < std::min<uint32_t>(it.removed, 2); ++j)
                vertex_faces.prefetch_list(it.opposite[j]);
            };
            for (size_t i = lo; i < hi; ++i) headers(i);
            for (size_t i = lo; i < hi; ++i) lists(i);
            for (size_t i = lo; i < hi; ++i) {
              Prepared& it = batch[waiting[i]];
              it.freed_room = edit_tables(it);
            }
          };
          // The queue is not the edits' to touch: their keys go in meanwhile.
          // The keys were written on the pool's cores: their lines load some
          // collapses ahead, the lists' headers further ahead.
          auto push = [&] {
            constexpr size_t kHeadersAhead = 8, kKeysAhead = 4;
            for (size_t j = 0; j < waiting.size(); ++j) {
              if (j + kHeadersAhead < waiting.size()) __builtin_prefetch(&batch[waiting[j + kHeadersAhead]].keys);
              if (j + kKeysAhead < waiting.size()) {
                const std::vector<Key>& later = batch[waiting[j + kKeysAhead]].keys;
                if (!later.empty()) {
                  const char* const at = reinterpret_cast<const char*>(later.data());
                  const size_t bytes = later.size() * sizeof(Key);
                  for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(at + off);
                  __builtin_prefetch(at + bytes - 1);
                }
              }
              Prepared& it = batch[waiting[j]];
              it.made = true;
              ++collapses;
              if (it.plan.cost > max_cost) max_cost = it.plan.cost;
              for (Key key : it.keys) queue.push(key);
            }
          };
          constexpr size_t kSideBySide = 16;
          if (waiting.size() >= kSideBySide) {
            qv_jobs::pieces_beside(waiting.size(), 8, edit_piece, push);
          } else {
            edit_piece(0, waiting.size());
            push();
          }
          for (uint32_t i : waiting) vertex_faces.forget(batch[i].freed_room);
          pending.clear();
        };
        while (taken < n) {
          Prepared& it = batch[taken];
          prefetch_item(taken + 1);
          if (live_faces <= target || !(it.key < lowest)) break;
          const Unpacked u = unpack(it.key);
          ++taken;
          if (clashes(it)) {
            // Read what an earlier collapse wrote: redo it as the serial
            // loop does, once the waiting collapses that wrote what it reads
            // are made. The stamps and the placement read the edge's ends;
            // the checks and the collapse their 1-rings as they are now,
            // which only a collapse that marked an end can have changed.
            make_owner(u.a);
            make_owner(u.b);
            if (stale(it.key)) continue;
            // A live key's ends are as the preparation read them (a collapse
            // that changed either made the key stale): so is its plan.
            if (it.outcome == Prepared::none) continue;
            const Plan* const p = &it.plan;
            neighbours(vertex_faces, faces, u.a, ring_a);
            neighbours(vertex_faces, faces, u.b, ring_b);
            for (const auto* ring : {&ring_a, &ring_b})
              for (uint32_t w : *ring) make_owner(w);
            if (p->cost > max_error) {
              flush();
              return false;
            }
            const size_t had = collapses;
            Refusal why = Refusal::none;
            if (validate(*p, &why)) {
              collapse(*p, scratch_a, scratch_b);
              for (Key key : key_scratch) lowest = std::min(lowest, key);
            } else {
              lowest = std::min(lowest, try_others(u, *p, why));
            }
            if (collapses != had) mark_collapse(u, ring_a, ring_b);
            continue;
          }
          if (it.outcome == Prepared::none) continue;
          if (it.plan.cost > max_error) {
            flush();
            return false;
          }
          if (it.outcome == Prepared::valid) {
            // `taken` is the slot + 1.
            const auto m = uint16_t(epoch << kSlotBits | uint32_t(taken));
            marks[u.a] = marks[u.b] = m;
            for (uint32_t v : it.around) marks[v] = m;
            for (uint32_t j = 0; j < it.removed; ++j) marks[it.opposite[j]] = m;
            lowest = std::min(lowest, it.least);
            // A list that outgrows its run moves in the pool here: the edits
            // side by side then change no run's place.
            const uint32_t keep = it.plan.keep;
            if (!it.fits) {
              vertex_faces.reserve(keep, uint32_t(vertex_faces[keep].size()) - it.removed + it.moved);
            }
            it.made = false;
            live_faces -= it.removed;
            pending.push_back(uint32_t(taken - 1));
            continue;
          }
          // Refused: what the other placements read lies in the same
          // unmarked 1-ring.
          const size_t had = collapses;
          lowest = std::min(lowest, try_others(u, it.plan, it.why));
          if (collapses != had) mark_collapse(u, it.nk, it.nr);
        }
        flush();
        // Back in key order: the untaken keys of the batch lie below those
        // taken ahead, which lie below what was left before.
        for (size_t i = ahead.size(); i-- > 0;) carry.push_back(ahead[i]);
        for (size_t i = n; i-- > taken;) carry.push_back(batch[i].key);
      }
      return true;
    };
    const bool batched = speculate && !tolerance && tbb::this_task_arena::max_concurrency() > 1;
    if (batched) {
      if (!run_batches()) return;
    } else {
      // The next live key, popped while this one is planned and checked:
      // a key stale now stays stale, so the stale keys before it may go
      // early, and its loads then start for a key that is mostly taken
      // next. It is taken unless a key pushed meanwhile lies below it.
      Key ahead = 0;
      bool has_ahead = false;
      auto next_key = [&]() -> Key {
        if (!has_ahead) return pop_live();
        if (queue.empty() || ahead < queue.top()) {
          has_ahead = false;
          return ahead;
        }
        // A key lies below the held one: the least as it is, since a
        // refill's dropping could leave only keys above the held one.
        return queue.pop();
      };
      planned_key = 0;
      Key faces_loaded = 0;  // the held key whose faces were fetched
      auto look_ahead = [&] {
        while (!has_ahead && !queue.empty()) {
          const Key k = pop_live();
          // Most keys here are stale: the next one's stamps load while this
          // one is tested.
          if (!queue.empty()) {
            const Unpacked later = unpack(queue.top());
            __builtin_prefetch(&live_stamps[later.a]);
            __builtin_prefetch(&live_stamps[later.b]);
          }
          if (stale_key(k)) continue;
          ahead = k;
          has_ahead = true;
        }
      };
      while (live_faces > target && (has_ahead || !queue.empty())) {
        compact();
        const Key raw = next_key();
        const Unpacked key = unpack(raw);
        const uint32_t a = key.a, b = key.b;
        if (is_stale(a, b, key.stamp)) continue;
        // The placement reads both records and quadrics, validation walks
        // these faces: their loads overlap.
        prefetch_vertex(a);
        prefetch_vertex(b);
        for (uint32_t v : {a, b})
          for (uint32_t f : vertex_faces[v]) __builtin_prefetch(&faces[f]);
        // The faces of a held key came during the last collapse: the checks
        // read their corners' records.
        if (raw == faces_loaded)
          for (uint32_t v : {a, b})
            for (uint32_t f : vertex_faces[v])
              for (uint32_t c : faces[f]) __builtin_prefetch(&verts[c]);
        look_ahead();
        // The next key's records load during the checks (its plan reads
        // them in the re-plan's lanes), its lists' headers meanwhile.
        const bool has_next = has_ahead;
        const Unpacked next = has_next ? unpack(ahead) : Unpacked{};
        if (has_next) {
          vertex_faces.prefetch(next.a);
          vertex_faces.prefetch(next.b);
          prefetch_vertex(next.a);
          prefetch_vertex(next.b);
        }
        // A live key's ends are as they were when it was planned ahead.
        const auto p = raw == planned_key ? planned : plan(a, b, key.mode);
        if (!p) continue;
        if (p->cost > max_error) return;
        Refusal why = Refusal::none;
        const bool valid = validate(*p, &why);
        // Its pooled lists load during the collapse, and the faces of the
        // lists in their headers' lines.
        if (has_next) faces_loaded = ahead;
        if (has_next)
          for (uint32_t v : {next.a, next.b}) {
            if (vertex_faces.in_run(v)) {
              for (uint32_t f : vertex_faces[v]) __builtin_prefetch(&faces[f]);
            } else {
              vertex_faces.prefetch_list(v);
            }
          }
        if (valid) {
          plan_next = has_next && next.mode == 0;
          next_to_plan = ahead;
          collapse(*p, scratch_a, scratch_b);
          plan_next = false;
          continue;
        }
        try_others(key, *p, why);
      }
    }
    if (collapses == before) return;
  }
}

void Decimator::prefetch_vertex(uint32_t v) const {
  __builtin_prefetch(&verts[v]);
  __builtin_prefetch(&quadrics[v]);
  __builtin_prefetch(reinterpret_cast<const char*>(&quadrics[v]) + sizeof(Quadric) - 1);
  if (labels) __builtin_prefetch(&(*labels)[v]);
}

void Decimator::merge_vertex(const Plan& p) {
  const uint32_t k = p.keep, r = p.remove;
  verts[k].position = p.position;
  quadrics[k] += quadrics[r];
  verts[r].alive = 0;
  merged_into[r] = k;
  verts[k].border = verts[k].border || verts[r].border;
  verts[k].stamp += 1;
  if (!live_stamps.empty()) {
    live_stamps[r] = kDeadTag;
    live_stamps[k] = verts[k].stamp & ~kDeadTag;
  }
}

void Decimator::apply(const Plan& p) {
  const uint32_t k = p.keep, r = p.remove;
  if (tolerance) {
    Tolerance& tol = *tolerance;
    for (uint32_t f : vertex_faces[k]) tol.owned_points[f].clear();
    for (uint32_t f : vertex_faces[r]) tol.owned_points[f].clear();
    for (const auto& [s, f] : tol.pending) tol.owned_points[f].push_back(s);
    tol.pending.clear();
  }
  // r's list is copied out: k's list may move in the pool as it grows.
  const std::span<const uint32_t> r_list = vertex_faces[r];
  removed_faces.assign(r_list.begin(), r_list.end());
  vertex_faces.release(r);
  for (uint32_t f : removed_faces) {
    Face& t = faces[f];
    if (t[0] == k || t[1] == k || t[2] == k) {
      face_alive[f] = 0;
      --live_faces;
      for (uint32_t c : t)
        if (c != r) vertex_faces.erase(c, f);
    } else {
      for (uint32_t& c : t)
        if (c == r) c = k;
      vertex_faces.push_back(k, f);
    }
  }
  merge_vertex(p);
  ++collapses;
  if (p.cost > max_cost) max_cost = p.cost;
}

std::pair<size_t, uint32_t> Decimator::apply_edits(const Plan& p) {
  const uint32_t k = p.keep, r = p.remove;
  // The edge's faces leave keep's list before remove's others join it: the
  // same list as `apply` leaves, and the room it needs is the most it holds.
  // No list grows, so r's list stays where it is while it is walked.
  const std::span<const uint32_t> r_list = vertex_faces[r];
  size_t removed = 0;
  for (uint32_t f : r_list) {
    const Face& t = faces[f];
    if (t[0] != k && t[1] != k && t[2] != k) continue;
    face_alive[f] = 0;
    ++removed;
    for (uint32_t c : t)
      if (c != r) vertex_faces.erase(c, f);
  }
  for (uint32_t f : r_list) {
    if (!face_alive[f]) continue;
    Face& t = faces[f];
    for (uint32_t& c : t)
      if (c == r) c = k;
    vertex_faces.push_back(k, f);
  }
  const uint32_t room = vertex_faces.detach(r);
  merge_vertex(p);
  return {removed, room};
}

void Decimator::collapse(const Plan& p, const std::vector<uint32_t>& nk, const std::vector<uint32_t>& nr) {
  const uint32_t k = p.keep;
  apply(p);
  // Keep's faces are those after the collapse.
  uint32_t shared[2];
  ring_after(nk, nr, k, p.remove, scratch_c, shared, [&](uint32_t o) {
    for (uint32_t f : vertex_faces[k])
      if (holds(faces[f], o)) return true;
    return false;
  });
  replan_around(k, scratch_c);
}

void Decimator::collapse(const Plan& p) {
  apply(p);
  const uint32_t k = p.keep;
  neighbours(vertex_faces, faces, k, scratch_a);
  replan_around(k);
}

void Decimator::replan_around(uint32_t k) { replan_around(k, scratch_a); }

void Decimator::replan_around(uint32_t k, const std::vector<uint32_t>& ring) {
  // The re-plans below are bound by memory: fetch every neighbour's record
  // first so that the misses overlap instead of following one another.
  for (uint32_t n : ring) prefetch_vertex(n);
  if (!dirty.empty()) dirty[k] = 1;
  edge_scratch.clear();
  for (uint32_t n : ring) {
    if (!dirty.empty()) dirty[n] = 1;
    edge_scratch.emplace_back(std::min(k, n), std::max(k, n));
  }
  key_scratch.clear();
  const AsIs view{*this};
  KeyPlanner planner(*this);
  for (const auto& [lo, hi] : edge_scratch) planner.add(view, lo, hi, key_scratch);
  // The next key shares the lanes, unless this collapse made it stale.
  if (plan_next) {
    const Unpacked u = unpack(next_to_plan);
    if (u.a != k && u.b != k && verts[u.a].alive && verts[u.b].alive) {
      planned_key = next_to_plan;
      planner.add_plan(view, u.a, u.b, planned);
    }
  }
  planner.finish();
  for (Key key : key_scratch) queue.push(key);
}

void Decimator::plan_keys(std::span<const std::pair<uint32_t, uint32_t>> edges, std::vector<Key>& out) const {
  plan_keys_in(*this, AsIs{*this}, edges, out);
}

Decimation Decimator::finish(const TriMesh& mesh) && {
  const size_t nv = verts.size(), nf = faces.size();
  // The kept vertices and faces are numbered in pieces side by side: each
  // piece counts its own, then writes from where the pieces before it end,
  // the numbering of one pass in index order.
  constexpr size_t kPiece = 16384;
  const size_t v_pieces = (nv + kPiece - 1) / kPiece, f_pieces = (nf + kPiece - 1) / kPiece;
  // Written in full by the pieces: the number within its piece, then the
  // number in the output.
  const std::unique_ptr<uint32_t[]> new_index(new uint32_t[nv]);
  std::vector<size_t> v_start(v_pieces + 1, 0), f_start(f_pieces + 1, 0);
  qv_jobs::par_for(v_pieces, 1, [&](size_t p) {
    uint32_t n = 0;
    for (size_t v = p * kPiece, end = std::min(nv, v + kPiece); v < end; ++v)
      new_index[v] = verts[v].alive && !vertex_faces[v].empty() ? n++ : kNone;
    v_start[p + 1] = n;
  });
  qv_jobs::par_for(f_pieces, 1, [&](size_t p) {
    size_t n = 0;
    for (size_t f = p * kPiece, end = std::min(nf, f + kPiece); f < end; ++f) n += face_alive[f] != 0;
    f_start[p + 1] = n;
  });
  for (size_t p = 0; p < v_pieces; ++p) v_start[p + 1] += v_start[p];
  for (size_t p = 0; p < f_pieces; ++p) f_start[p + 1] += f_start[p];
  std::vector<qv_mesh::Vec3f> out_vertices(v_start[v_pieces]);
  std::vector<uint32_t> vertex_source(v_start[v_pieces]);
  qv_jobs::par_for(v_pieces, 1, [&](size_t p) {
    const auto first = uint32_t(v_start[p]);
    for (size_t v = p * kPiece, end = std::min(nv, v + kPiece); v < end; ++v) {
      if (new_index[v] == kNone) continue;
      const uint32_t at = new_index[v] += first;
      out_vertices[at] = {float(verts[v].position[0] + centre[0]), float(verts[v].position[1] + centre[1]),
                          float(verts[v].position[2] + centre[2])};
      vertex_source[at] = uint32_t(v);
    }
  });
  Decimation out;
  out.vertex_map.resize(nv);
  std::vector<Face> out_faces(f_start[f_pieces]);
  std::vector<uint32_t> face_source(f_start[f_pieces]);
  qv_jobs::par_for(std::max(v_pieces, f_pieces), 1, [&](size_t p) {
    // Each vertex's chain of merges is followed to its end and shortened to
    // point there. Pieces may shorten the same chain at once: every write
    // is of the chain's end, and every read on the chain leads to it.
    for (size_t i = p * kPiece, end = std::min(nv, i + kPiece); i < end; ++i) {
      auto link = [&](uint32_t x) { return std::atomic_ref(merged_into[x]).load(std::memory_order_relaxed); };
      uint32_t rep = uint32_t(i);
      for (uint32_t next; (next = link(rep)) != rep;) rep = next;
      out.vertex_map[i] = new_index[rep];
      for (uint32_t x = uint32_t(i), next; x != rep && (next = link(x)) != rep; x = next)
        std::atomic_ref(merged_into[x]).store(rep, std::memory_order_relaxed);
    }
    size_t at = p < f_pieces ? f_start[p] : 0;
    for (size_t f = p * kPiece, end = std::min(nf, f + kPiece); f < end; ++f) {
      if (!face_alive[f]) continue;
      const Face& t = faces[f];
      out_faces[at] = {new_index[t[0]], new_index[t[1]], new_index[t[2]]};
      face_source[at++] = uint32_t(f);
    }
  });
  out.mesh = TriMesh(std::move(out_vertices), std::move(out_faces));
  auto gather = [](const auto& src, const std::vector<uint32_t>& from) {
    std::remove_cvref_t<decltype(src)> dst;
    dst.reserve(from.size());
    for (uint32_t i : from) dst.push_back(src[i]);
    return dst;
  };
  if (mesh.vertex_labels) out.mesh.vertex_labels = gather(*mesh.vertex_labels, vertex_source);
  if (mesh.vertex_colors) out.mesh.vertex_colors = gather(*mesh.vertex_colors, vertex_source);
  if (mesh.face_labels) out.mesh.face_labels = gather(*mesh.face_labels, face_source);
  if (mesh.normals) out.mesh.update_normals();
  out.collapses = collapses;
  out.max_cost = max_cost;
  return out;
}

}  // namespace qv_geom::qem
