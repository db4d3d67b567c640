// The reconstruction driver: input check, errors, progress, cancellation,
// the choice among closing attempts, and thread-count identity.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/reconstruct/crowns/crowns.hpp"
#include "qva_testkit/arch.hpp"

namespace {

using namespace qva_algo::reconstruct;
using Kind = ReconstructError::Kind;

// The result of try_from is dereferenced unchecked, so pass only numbers it accepts.
qv_case::Fdi fdi(uint8_t n) { return *qv_case::Fdi::try_from(n); }

// A labelled strip: two square crowns (teeth 11 and 12) on a gum grid.
struct Strip {
  std::vector<geom::Vec3> v;
  std::vector<geom::Face> f;
  // Runs parallel to v, one label per vertex: 0 is gum, any other value the tooth number.
  std::vector<uint16_t> l;
};

// A dome-like crown on a flat gum grid, labelled by distance from its top.
Strip domes(int teeth) {
  Strip s;
  // Each tooth gets 30 cells of 0.25, a square 7.5 wide, and neighbouring squares share a column
  // of vertices.
  const int nx = 30 * teeth, ny = 30;
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x) {
      const double px = x * 0.25, py = y * 0.25;
      // The last column x = nx would give an index one past the last tooth, so it is clamped. With
      // one tooth, x = 30 gives 1 and becomes 0.
      const int t = std::min(x / 30, teeth - 1);
      const double cx = t * 7.5 + 3.75, cy = 3.75;
      const double r = std::hypot(px - cx, py - cy);
      // A hemisphere of radius 3 stretched by 1.5, so the top is 4.5 high. Centres are 7.5 apart,
      // which leaves a gum gap of about 1.5 between two domes. The label test below uses the same
      // r < 3.0, so a vertex is raised exactly when it is labelled.
      const double z = r < 3.0 ? std::sqrt(9.0 - r * r) * 1.5 : 0.0;
      s.v.push_back({px, py, z});
      s.l.push_back(r < 3.0 ? static_cast<uint16_t>(11 + t) : 0);
    }
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      // A row holds nx + 1 vertices, so c lies straight above a in y. Both triangles run
      // counter-clockwise seen from +z and share the diagonal a-d.
      const uint32_t a = y * (nx + 1) + x, b = a + 1, c = a + nx + 1, d = c + 1;
      s.f.push_back({a, b, d});
      s.f.push_back({a, d, c});
    }
  return s;
}

TEST(CrownDriver, InputCheckComesFirst) {
  Strip s = domes(1);
  // Four labels too few. One dome has 31 x 31 = 961 vertices, so the message must read 957 labels
  // for 961 vertices.
  std::vector<uint16_t> short_labels(s.l.begin(), s.l.end() - 4);
  LabelledArch a{s.v, s.f, short_labels, {{fdi(11), {0, 0, 1}}}};
  auto r = run(a, Params::defaults());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::InvalidInput);
  EXPECT_EQ(r.error().message(), "invalid input: " + std::to_string(s.l.size() - 4) + " labels for " +
                                     std::to_string(s.v.size()) + " vertices");
  std::vector<geom::Face> bad = s.f;
  // The index equals the vertex count, the smallest one that is out of range.
  bad.push_back({0, 1, static_cast<uint32_t>(s.v.size())});
  LabelledArch b{s.v, bad, s.l, {}};
  EXPECT_EQ(check(b).error().message(), "invalid input: a triangle refers to a missing vertex");
  // The single-tooth entry point must refuse bad input by itself, since it can be called without
  // run or check.
  EXPECT_EQ(closed_tooth(b, fdi(11), {0, 0, 1}, Params::defaults()).error().kind, Kind::InvalidInput);
  LabelledArch empty{{}, {}, {}, {}};
  // No vertices, faces, labels or axes counts as valid input, not as an error.
  EXPECT_TRUE(check(empty).has_value());
  // One crown vertex far off or not a number: refused before any closing.
  for (const double bad_coord : {std::nan(""), 1e30, -double(INFINITY)}) {
    Strip d = domes(1);
    // The search needs no bound because domes always labels the vertices around the centre. The
    // bad value has to sit on the crown itself.
    size_t on_crown = 0;
    while (d.l[on_crown] == 0) ++on_crown;
    d.v[on_crown][2] = bad_coord;
    LabelledArch c{d.v, d.f, d.l, {{fdi(11), {0, 0, 1}}}};
    auto closed = run(c, Params::defaults());
    ASSERT_FALSE(closed) << bad_coord;
    EXPECT_EQ(closed.error().message(), "invalid input: a vertex is not finite or lies beyond 100000 mm");
    EXPECT_EQ(closed_tooth(c, fdi(11), {0, 0, 1}, Params::defaults()).error().kind, Kind::InvalidInput);
  }
}

TEST(CrownDriver, MessagesAndMissingTooth) {
  // The third field is the tooth number that goes into the message. A cancellation belongs to no
  // tooth, so its 0 must not show up in the text.
  const std::pair<ReconstructError, const char*> texts[] = {
      {{Kind::NoCrown, {}, 21}, "tooth 21 has no crown surface"},
      {{Kind::NonFinite, {}, 21}, "tooth 21 could not be closed: every closing gives non-finite vertices"},
      {{Kind::Open, {}, 21}, "tooth 21 could not be closed: every closing leaves a hole or a non-manifold edge"},
      {{Kind::Tunnel, {}, 21}, "tooth 21 could not be closed: every closing leaves a tunnel through the tooth"},
      {{Kind::Cancelled, {}, 0}, "cancelled"},
  };
  for (const auto& [e, t] : texts) EXPECT_EQ(e.message(), t);
  const Strip s = domes(1);
  // Tooth 21 has an axis but no vertex carries its label. One such tooth fails the whole run,
  // although tooth 11 has a crown, and the error names the tooth at fault.
  LabelledArch a{s.v, s.f, s.l, {{fdi(11), {0, 0, 1}}, {fdi(21), {0, 0, 1}}}};
  auto r = run(a, Params::defaults());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (ReconstructError{Kind::NoCrown, {}, 21}));
  EXPECT_EQ(closed_tooth(a, fdi(21), {0, 0, 1}, Params::defaults()).error(), (ReconstructError{Kind::NoCrown, {}, 21}));
}

TEST(CrownDriver, ProgressAndCancellation) {
  const Strip s = domes(3);
  LabelledArch a{s.v, s.f, s.l, {{fdi(11), {0, 0, 1}}, {fdi(12), {0, 0, 1}}, {fdi(13), {0, 0, 1}}}};
  // The callback may be entered from several worker threads at once, hence the lock here and the
  // atomic counter for the cancel poll.
  std::mutex m;
  // A multiset drops the order of arrival but keeps duplicates, so a count reported twice fails
  // the comparison below where a set would hide it.
  std::multiset<size_t> done;
  std::atomic<int> asked{0};
  auto r = run_with_progress(
      a, Params::defaults(),
      [&](size_t d, size_t total) {
        std::lock_guard g(m);
        EXPECT_EQ(total, 3u);
        done.insert(d);
      },
      [&] {
        ++asked;
        return false;
      });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 3u);
  EXPECT_EQ(done, (std::multiset<size_t>{1, 2, 3}));
  // Four polls for three teeth means that cancellation is asked for more often than once per
  // tooth.
  EXPECT_GE(asked.load(), 4);
  for (const auto& [k, t] : *r) EXPECT_EQ(t.info.crossing_faces, 0u);

  // cancelled from the start: no progress; turning true after the last tooth: still cancelled
  int progress = 0;
  auto c = run_with_progress(a, Params::defaults(), [&](size_t, size_t) { ++progress; }, [] { return true; });
  EXPECT_EQ(c.error().kind, Kind::Cancelled);
  EXPECT_EQ(progress, 0);
  std::atomic<int> finished{0};
  // The poll turns true only once the third tooth has reported, so just a poll made after the last
  // tooth can see it. Without that final poll the run would return a full result.
  auto late = run_with_progress(a, Params::defaults(), [&](size_t, size_t) { ++finished; },
                                [&] { return finished.load() == 3; });
  EXPECT_EQ(late.error().kind, Kind::Cancelled);

  LabelledArch none{s.v, s.f, s.l, {}};
  int polls = 0;
  // With no teeth the result is empty, progress must stay silent and the poll is still made
  // exactly once. The comma expression counts the poll and answers false.
  EXPECT_TRUE(run_with_progress(none, Params::defaults(), [&](size_t, size_t) { FAIL(); }, [&] { return ++polls, false; })
                  ->empty());
  EXPECT_EQ(polls, 1);
  // Cancellation wins even over an empty run that had nothing to do.
  EXPECT_EQ(run_with_progress(none, Params::defaults(), [](size_t, size_t) {}, [] { return true; }).error().kind,
            Kind::Cancelled);
}

// Sets just the three values the choice depends on. An empty crossings value marks an attempt with
// non-finite vertices, and fill is used to break ties.
Attempt attempt(std::optional<size_t> crossings, Soundness s, size_t fill) {
  Attempt a;
  a.crossings = crossings;
  a.soundness = s;
  a.crown.fill_vertices = fill;
  return a;
}

TEST(CrownDriver, PickAndErrorPrecedence) {
  using S = Soundness;
  const auto none = std::nullopt;
  struct Case {
    std::vector<Attempt> a;
    // Either the index of the chosen attempt or the error kind when none is usable.
    std::expected<size_t, Kind> want;
  };
  // The first three rows have no usable attempt: Tunnel outranks Open, and Open outranks
  // NonFinite, even if the non-finite attempt is marked Tunnel. Then fewer crossings win over less
  // fill (2 with 9 beats 3 with 5), less fill breaks a tie, and a full tie keeps the earlier one.
  // In the seventh row the first attempt without crossings wins at once, although a later one has
  // less fill. In the last row the only finite solid is taken despite its 7 crossings.
  const Case cases[] = {
      {{attempt(1, S::Open, 5), attempt(2, S::Tunnel, 5)}, std::unexpected(Kind::Tunnel)},
      {{attempt(none, S::Solid, 5), attempt(none, S::Open, 5)}, std::unexpected(Kind::NonFinite)},
      {{attempt(0, S::Open, 5), attempt(none, S::Tunnel, 5)}, std::unexpected(Kind::Open)},
      {{attempt(3, S::Solid, 5), attempt(2, S::Solid, 9)}, 1},
      {{attempt(2, S::Solid, 9), attempt(2, S::Solid, 5)}, 1},
      {{attempt(2, S::Solid, 5), attempt(2, S::Solid, 5)}, 0},
      {{attempt(4, S::Solid, 9), attempt(0, S::Solid, 9), attempt(0, S::Solid, 1)}, 1},
      {{attempt(0, S::Open, 1), attempt(none, S::Solid, 1), attempt(7, S::Solid, 9), attempt(0, S::Tunnel, 1)}, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(pick(cases[i].a), cases[i].want) << i;
}

TEST(CrownDriver, ClosingAxesAndNeighbourPoints) {
  const Strip s = domes(2);
  const auto edges = geom::unique_edges(s.f);
  const Patch p = crown_patch(s.v, s.f, s.l, edges, 11);
  ASSERT_FALSE(p.faces.empty());
  // the tooth's axis first, whatever it is; a zero axis stays zero
  const auto tilted = closing_axes(p, {0, 1, 1});
  ASSERT_GE(tilted.size(), 2u);
  // The axis comes back with unit length: (0, 1, 1) has length sqrt(2), so its y becomes about
  // 0.7071.
  EXPECT_NEAR(tilted[0][1], std::sqrt(0.5), 1e-15);
  for (size_t i = 1; i < tilted.size(); ++i) {
    EXPECT_GT(tilted[i][2], 0.5);
    // The bound is the cosine of 4 degrees, so no two candidates may lie closer than that. Nearly
    // equal axes would only repeat the same closing.
    for (size_t j = 0; j < i; ++j)
      EXPECT_LT(tilted[i][0] * tilted[j][0] + tilted[i][1] * tilted[j][1] + tilted[i][2] * tilted[j][2],
                0.9975640502598242);
  }
  // A zero vector has no direction to normalise, so it is passed through and keeps its place at
  // index 0.
  EXPECT_EQ(closing_axes(p, {0, 0, 0})[0], (geom::Vec3{0, 0, 0}));
  EXPECT_EQ(closing_axes(p, {0, 0, 1}).size(), 1u);  // wall axis, z and margin normal all within 4 degrees
  // neighbours: the other tooth's vertices near the crown, never gum
  const auto near = neighbour_points(LabelledArch{s.v, s.f, s.l, {}}, p, 11);
  EXPECT_FALSE(near.empty());
  // Tooth 12 is centred at x = 11.25 and starts beyond 8.25, while tooth 11 is centred at 3.75.
  // Gum surrounds tooth 11 on both sides, so gum taken in by mistake could show up as a point left
  // of 4.
  for (const auto& q : near) EXPECT_GT(q[0], 4.0);
}

// A zero axis gives a non-finite first closing, so the other axes are
// tried; cancelling between the attempts stops the tooth.
TEST(CrownDriver, FallbackAxesAndCancellationBetweenAttempts) {
  const Strip s = domes(1);
  const LabelledArch a{s.v, s.f, s.l, {}};
  const auto edges = geom::unique_edges(s.f);
  const auto ok = closed_tooth_with(a, edges, fdi(11), {0, 0, 0}, Params::defaults());
  ASSERT_TRUE(ok) << ok.error().message();
  // Index 0 is the zero axis that was passed in, so a success must come from one of the fallback
  // axes.
  EXPECT_GE(ok->info.closing_axis, 1u);
  int asked = 0;
  // Answers true at the very first poll.
  const Cancel stop = [&] { return ++asked >= 1; };
  const auto cancelled = closed_tooth_with(a, edges, fdi(11), {0, 0, 0}, Params::defaults(), &stop);
  EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
  const Cancel never = [] { return false; };
  // Polling alone must not alter the outcome: the whole result equals the one made without a
  // cancel function.
  EXPECT_EQ(closed_tooth_with(a, edges, fdi(11), {0, 0, 0}, Params::defaults(), &never), ok);
}

// The closing of a tooth is the same bits on 1, 2 and 8 threads: the
// strip everywhere, a scan-like molar in the optimised tree.
TEST(CrownDriver, SameTeethOnAnyThreadCount) {
  const Strip s = domes(3);
  // The middle axis is tilted and not of unit length, so the comparison also covers a tooth that
  // differs from its neighbours.
  const LabelledArch strip{s.v, s.f, s.l, {{fdi(11), {0, 0, 1}}, {fdi(12), {0.1, 0, 1}}, {fdi(13), {0, 0, 1}}}};
  const auto runs = qv_jobs::under_thread_counts([&] { return run(strip, Params::defaults()); });
  ASSERT_TRUE(runs[0]) << runs[0].error().message();
  EXPECT_EQ(runs[0]->size(), 3u);
  // The comparison is exact, with no tolerance, so a sum whose order depends on the thread count
  // would fail here.
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
#if !defined(__SANITIZE_ADDRESS__)
  const auto& f = qva_testkit::test_arch(qva_algo::anatomy::Arch::Lower);
  std::vector<geom::Vec3> v;
  for (const auto& p : f.mesh.vertices) v.push_back({p[0], p[1], p[2]});
  // The whole arch goes in but only tooth 36 has an axis, so it alone is closed while its
  // neighbours remain as surroundings. Its axis is the local z direction turned by the tooth's
  // pose.
  const LabelledArch a{v, f.mesh.faces, *f.mesh.vertex_labels,
                       {{fdi(36), f.teeth.at(fdi(36)).frame.pose.apply_vector({0, 0, 1})}}};
  const auto molar = qv_jobs::under_thread_counts([&] { return run(a, Params::defaults()); });
  ASSERT_TRUE(molar[0]) << molar[0].error().message();
  EXPECT_EQ(molar[0], molar[1]);
  EXPECT_EQ(molar[0], molar[2]);
#endif
}

}  // namespace
