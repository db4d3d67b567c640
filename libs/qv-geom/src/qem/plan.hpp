#pragma once
// Placement and key planning, written once over a view of the vertex
// records: the arrays as they are, or with one vertex seen as it will be
// after a collapse (to plan a collapse's re-planned edges before it is made).
#include <algorithm>
#include <cassert>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "qv_geom/qem.hpp"
#include "vec.hpp"

namespace qv_geom::qem {

// Whether face t has corner v.
inline bool holds(const Face& t, uint32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

struct AsIs {
  const Decimator& d;
  const Vec3d& position(uint32_t v) const { return d.verts[v].position; }
  const Quadric& quadric(uint32_t v) const { return d.quadrics[v]; }
  bool border(uint32_t v) const { return d.verts[v].border != 0; }
  uint32_t stamp(uint32_t v) const { return d.verts[v].stamp; }
};

// Vertex `k` after it absorbed another: moved, quadrics summed, border
// flags or-ed, stamp advanced.
struct AfterCollapse {
  const Decimator& d;
  uint32_t k;
  Vec3d k_position;
  Quadric k_quadric;
  bool k_border;
  uint32_t k_stamp;
  const Vec3d& position(uint32_t v) const { return v == k ? k_position : d.verts[v].position; }
  const Quadric& quadric(uint32_t v) const { return v == k ? k_quadric : d.quadrics[v]; }
  bool border(uint32_t v) const { return v == k ? k_border : d.verts[v].border != 0; }
  uint32_t stamp(uint32_t v) const { return v == k ? k_stamp : d.verts[v].stamp; }
};

// Which end of (a, b) stays where it is: a pinned end, or with the border
// kept a border end whose partner is not. Fills keep, remove, free and an
// anchored edge's position; false where both ends are anchored.
inline bool anchor_ends(bool keep_boundary, uint32_t a, uint32_t b, bool pinned_a, bool pinned_b, bool border_a,
                        bool border_b, const Vec3d& pa, const Vec3d& pb, Plan& p) {
  const bool a_anchored = pinned_a || (keep_boundary && border_a && !border_b);
  const bool b_anchored = pinned_b || (keep_boundary && border_b && !border_a);
  if (a_anchored && b_anchored) return false;
  if (a_anchored) {
    p.position = pa;
    p.keep = a;
    p.remove = b;
    p.free = false;
  } else if (b_anchored) {
    p.position = pb;
    p.keep = b;
    p.remove = a;
    p.free = false;
  } else {
    p.keep = a;
    p.remove = b;
    p.free = true;
  }
  return true;
}

template <class View>
inline Decimator::Placement place_in(const Decimator& d, const View& view, uint32_t a, uint32_t b, uint8_t mode,
                                     Plan& p, Quadric& q) {
  using Placement = Decimator::Placement;
  if (d.verts[a].locked || d.verts[b].locked) return Placement::none;
  if (d.labels && (*d.labels)[a] != (*d.labels)[b]) return Placement::none;
  const Vec3d& pa = view.position(a);
  const Vec3d& pb = view.position(b);
  if (!anchor_ends(d.keep_boundary, a, b, d.verts[a].pinned, d.verts[b].pinned, view.border(a), view.border(b), pa, pb,
                   p))
    return Placement::none;
  q = view.quadric(a) + view.quadric(b);
  if (!p.free) return Placement::ready;
  const Vec3d m = scale(add(pa, pb), 0.5);
  switch (mode) {
    case 0: p.position = m; return Placement::optimum;  // the optimum from the midpoint
    case 1: p.position = pa; break;
    case 2: p.position = pb; break;
    default: p.position = m; break;
  }
  return Placement::ready;
}

// Keys pop in key order whatever the order of their pushes, so the optimum
// edges are placed several at a time: by the closed form (eight lanes where
// the processor has them, else four), and what it leaves undecided by the
// iteration, four at a time. Edges of several callers (each its own view
// and list of keys) may share the lanes; every key is the one planned alone.
// Callers finish() before the planner goes: the destructor emits nothing,
// since the lists it would write to may be gone (or be unwinding).
class KeyPlanner {
 public:
  explicit KeyPlanner(const Decimator& d) : d_(d), width_(Quadric::closed_eight_lanes() ? 8 : 4) {}
  KeyPlanner(const KeyPlanner&) = delete;
  KeyPlanner& operator=(const KeyPlanner&) = delete;
  ~KeyPlanner() { assert(std::uncaught_exceptions() > 0 || (n_closed_ == 0 && n_pending_ == 0)); }

  template <class View>
  void add(const View& view, uint32_t lo, uint32_t hi, std::vector<Key>& out) {
    Pending& slot = closed_[n_closed_];
    const Decimator::Placement how = place_in(d_, view, lo, hi, 0, slot.plan, slot.q);
    if (how == Decimator::Placement::none) return;
    slot.lo = lo;
    slot.hi = hi;
    slot.stamp = view.stamp(lo) + view.stamp(hi);
    slot.out = &out;
    slot.plan_out = nullptr;
    queue_slot(slot, how);
  }
  // add(view, min(k, n), max(k, n), out) for every n of `ring` (none k):
  // a collapse re-plans keep's ring, and keep's record, label and quadric
  // are read once for all its edges instead of once an edge.
  template <class View>
  void add_around(const View& view, uint32_t k, std::span<const uint32_t> ring, std::vector<Key>& out) {
    if (d_.verts[k].locked) return;
    const bool k_border = view.border(k);
    const bool k_pinned = d_.verts[k].pinned != 0;
    const Quadric& k_quadric = view.quadric(k);
    const Vec3d& k_position = view.position(k);
    const uint32_t k_stamp = view.stamp(k);
    const uint16_t* const labels = d_.labels ? d_.labels->data() : nullptr;
    const uint16_t k_label = labels ? labels[k] : 0;
    for (const uint32_t n : ring) {
      if (d_.verts[n].locked) continue;
      if (labels && labels[n] != k_label) continue;
      // As place_in has it with a = lo, b = hi.
      const bool k_lo = k < n;
      const uint32_t lo = k_lo ? k : n, hi = k_lo ? n : k;
      const bool n_border = view.border(n), n_pinned = d_.verts[n].pinned != 0;
      const Vec3d& n_position = view.position(n);
      Pending& slot = closed_[n_closed_];
      Plan& p = slot.plan;
      const bool placed = k_lo ? anchor_ends(d_.keep_boundary, k, n, k_pinned, n_pinned, k_border, n_border,
                                             k_position, n_position, p)
                               : anchor_ends(d_.keep_boundary, n, k, n_pinned, k_pinned, n_border, k_border,
                                             n_position, k_position, p);
      if (!placed) continue;
      const Quadric& n_quadric = view.quadric(n);
      slot.q = k_lo ? k_quadric + n_quadric : n_quadric + k_quadric;
      Decimator::Placement how = Decimator::Placement::ready;
      if (p.free) {
        p.position = k_lo ? scale(qem::add(k_position, n_position), 0.5) : scale(qem::add(n_position, k_position), 0.5);
        how = Decimator::Placement::optimum;
      }
      slot.lo = lo;
      slot.hi = hi;
      slot.stamp = k_stamp + view.stamp(n);  // a sum of integers: the same in either order
      slot.out = &out;
      slot.plan_out = nullptr;
      queue_slot(slot, how);
    }
  }
  // The plan of (lo, hi) in mode 0 into `out` instead of a key, by the time
  // finish() returns; nullopt when the edge has none.
  template <class View>
  void add_plan(const View& view, uint32_t lo, uint32_t hi, std::optional<Plan>& out) {
    Pending& slot = closed_[n_closed_];
    const Decimator::Placement how = place_in(d_, view, lo, hi, 0, slot.plan, slot.q);
    if (how == Decimator::Placement::none) {
      out.reset();
      return;
    }
    out.emplace();
    slot.plan_out = &*out;
    queue_slot(slot, how);
  }
  // Emits what waits in the lanes.
  void finish() {
    flush_closed();
    flush();
  }

 private:
  struct Pending {
    Plan plan;
    Quadric q;
    uint32_t lo, hi, stamp;
    std::vector<Key>* out;
    Plan* plan_out;  // set: the plan goes there, no key
  };
  // A placed slot is priced now; an optimum waits for the closed form's lanes.
  void queue_slot(Pending& slot, Decimator::Placement how) {
    if (how == Decimator::Placement::ready) {
      emit(slot);
      return;
    }
    if (++n_closed_ == width_) flush_closed();
  }
  static void emit(Pending& e) {
    Decimator::price(e.plan, e.q);
    if (e.plan_out) {
      *e.plan_out = e.plan;
      return;
    }
    e.out->push_back(make_key(e.plan.cost, e.lo, e.hi, e.stamp, 0));
  }
  void flush() {
    Quadric::Eigen3 e[4];
    if (n_pending_ == 1) {
      e[0].ok = pending_[0].q.eigen(e[0].values, e[0].vectors);
    } else if (n_pending_ == 2) {
      Quadric::eigen_pair(pending_[0].q, pending_[1].q, e[0], e[1]);
    } else if (n_pending_ > 2) {
      // A missing fourth lane repeats the third; its result is dropped.
      const Quadric* in[4] = {&pending_[0].q, &pending_[1].q, &pending_[2].q, &pending_[n_pending_ - 1].q};
      Quadric::Eigen3* res[4] = {&e[0], &e[1], &e[2], &e[3]};
      Quadric::eigen_four(in, res);
    }
    for (int i = 0; i < n_pending_; ++i) {
      pending_[i].plan.position = pending_[i].q.optimum(e[i], pending_[i].plan.position);
      emit(pending_[i]);
    }
    n_pending_ = 0;
  }
  void flush_closed() {
    Vec3d at[8];
    bool ok[8];
    if (n_closed_ == 1) {
      ok[0] = closed_[0].q.optimum_closed(closed_[0].plan.position, at[0]);
    } else if (n_closed_ > 1) {
      // Missing lanes repeat the last; their results are dropped. Up to
      // four take the narrower lanes.
      const int lanes = n_closed_ <= 4 ? 4 : 8;
      const Quadric* in[8];
      const Vec3d* from[8];
      Vec3d* to[8];
      for (int i = 0; i < lanes; ++i) {
        const int j = std::min(i, n_closed_ - 1);
        in[i] = &closed_[j].q;
        from[i] = &closed_[j].plan.position;
        to[i] = &at[i];
      }
      if (lanes == 4) {
        Quadric::optimum_closed_four(in, from, to, ok);
      } else {
        Quadric::optimum_closed_eight(in, from, to, ok);
      }
    }
    for (int i = 0; i < n_closed_; ++i) {
      if (ok[i]) {
        closed_[i].plan.position = at[i];
        emit(closed_[i]);
        continue;
      }
      pending_[n_pending_] = closed_[i];
      if (++n_pending_ == 4) flush();
    }
    n_closed_ = 0;
  }

  const Decimator& d_;
  const int width_;  // lanes of a full closed-form group
  // Unset until taken: a planner is made for every collapse, and the slots'
  // defaults would be written each time (every field a slot's reader reads is
  // set when it is taken).
  union {
    Pending closed_[8];
  };
  union {
    Pending pending_[4];
  };
  int n_closed_ = 0, n_pending_ = 0;
};

template <class View>
inline void plan_keys_in(const Decimator& d, const View& view, std::span<const std::pair<uint32_t, uint32_t>> edges,
                         std::vector<Key>& out) {
  KeyPlanner planner(d);
  for (const auto& [lo, hi] : edges) planner.add(view, lo, hi, out);
  planner.finish();
}

}  // namespace qv_geom::qem
