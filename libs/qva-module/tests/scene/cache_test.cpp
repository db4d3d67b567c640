// Run under ThreadSanitizer too (see the architecture notes).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "../fixtures.hpp"
#include "qva_module/scene/gum_cache.hpp"
#include "qva_module/scene/slot_cache.hpp"

namespace {

using namespace qva_module;
using Cache = cache::SlotCache<int, int>;

// A computation that waits for the test to release it.
struct Gate {
  std::promise<void> open;
  // Declared after `open`, since its initialiser takes the promise's one future and members are
  // initialised in declaration order; being shared, it lets each worker wait on a copy of its own.
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> runs{0};

  // Gives what `get` takes: a gatherer that returns the computation instead of running it, so
  // `runs` counts only computations really run. The lambdas keep `this`, so the gate must outlive
  // the workers; the tests declare it before the cache, which is then destroyed first.
  auto make(int value) {
    return [this, value]() -> std::optional<Cache::Compute> {
      return Cache::Compute([this, value, f = opened] {
        runs.fetch_add(1);
        f.wait();
        return std::make_shared<const int>(value);
      });
    };
  }
};

TEST(SlotCache, OneComputationPerKeyAndWaitersGetItsResult) {
  Gate gate;
  Cache c(4, "qv-test");
  EXPECT_TRUE(c.get(1, gate.make(10), false).pending);
  EXPECT_TRUE(c.get(1, gate.make(99), false).pending);  // no second worker

  std::vector<std::future<int>> waiters;
  // The waiters may arrive before or after the gate opens; either way they must get 10. A 99 would
  // mean that a waiter's own computation had run for a key already taken.
  for (int i = 0; i < 4; ++i)
    waiters.push_back(std::async(std::launch::async, [&] { return *c.get(1, gate.make(99), true).value; }));
  gate.open.set_value();
  for (auto& w : waiters) EXPECT_EQ(w.get(), 10);
  c.join();
  EXPECT_EQ(gate.runs.load(), 1);
  auto done = c.get(1, gate.make(99), false);
  ASSERT_FALSE(done.pending);
  EXPECT_EQ(*done.value, 10);
}

TEST(SlotCache, EvictsTheOldestFinishedSlotNeverAPendingOne) {
  Cache c(4, "qv-test");
  auto value = [](int v) { return [v]() -> std::optional<Cache::Compute> { return Cache::Compute([v] { return std::make_shared<const int>(v); }); }; };
  for (int k = 0; k < 4; ++k) c.get(k, value(k), true);
  auto kept = c.get(0, value(0), true).value;
  // Key 0 was read again just before, yet it is the one to go: age counts from when a slot was
  // added, not from its last use. Added again below, it stands last and pushes out 1.
  c.get(4, value(4), true);
  EXPECT_EQ(c.keys(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(*kept, 0);  // still usable after its slot went
  c.get(0, value(0), true);
  EXPECT_EQ(c.keys(), (std::vector<int>{2, 3, 4, 0}));

  Gate gate;
  Cache p(4, "qv-test");
  // Five computations wait at the closed gate in a cache of 4: with no finished slot to drop, it
  // grows past its limit instead of losing running work.
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(p.get(k, gate.make(k), false).pending);
  EXPECT_EQ(p.keys().size(), 5u);
  EXPECT_EQ(p.pending(), 5u);
  gate.open.set_value();
  p.join();
  EXPECT_EQ(p.pending(), 0u);
}

TEST(SlotCache, FailuresFinishTheSlotAndAFailedStartIsRetried) {
  Cache c(4, "qv-test");
  auto throws = []() -> std::optional<Cache::Compute> {
    return Cache::Compute([]() -> std::shared_ptr<const int> { throw std::runtime_error("boom"); });
  };
  auto r = c.get(1, throws, true);
  EXPECT_FALSE(r.pending);
  EXPECT_FALSE(r.value);
  EXPECT_EQ(c.keys(), std::vector<int>{1});

  // Inputs that cannot be gathered add no slot.
  EXPECT_FALSE(c.get(2, []() -> std::optional<Cache::Compute> { return std::nullopt; }, false).pending);
  EXPECT_EQ(c.keys(), std::vector<int>{1});

  std::atomic<int> starts{0};
  // A starter that hands back no thread and drops the work given to it. A failed try leaves no
  // slot behind, so the next `get` starts afresh and two calls count two starts.
  Cache failing(4, "qv-test", [&](const std::string&, std::function<void()>) -> std::optional<std::thread> {
    starts.fetch_add(1);
    return std::nullopt;
  });
  auto value = []() -> std::optional<Cache::Compute> { return Cache::Compute([] { return std::make_shared<const int>(5); }); };
  EXPECT_TRUE(failing.get(3, value, false).pending);
  EXPECT_TRUE(failing.keys().empty());
  EXPECT_TRUE(failing.get(3, value, false).pending);
  EXPECT_EQ(starts.load(), 2);
  // The starter gives no thread here either, so a waiting call has to get its 5 without one.
  EXPECT_EQ(*failing.get(3, value, true).value, 5);
}

TEST(GumCache, WeightsOfARealGumOnceAndNoneWithoutFlags) {
  using qva_module_test::fdi;
  scene::GumCache gums;
  auto mesh = std::make_shared<const qv_mesh::TriMesh>(qva_module_test::gum_strip());
  const qv_case::BlobRef blob = qv_case::BlobRef::of_mesh(*mesh);
  const std::vector<qv_case::Fdi> teeth{fdi(11), fdi(21)};
  EXPECT_TRUE(gums.get(blob, mesh, teeth, false).pending);
  auto got = gums.get(blob, mesh, teeth, true);
  ASSERT_FALSE(got.pending);
  ASSERT_TRUE(got.value);
  EXPECT_EQ(got.value->weights.teeth, teeth);
  // One weight per vertex and tooth, hence twice the vertex count for two teeth.
  EXPECT_EQ(got.value->weights.weights.size(), mesh->vertices.size() * 2);
  EXPECT_EQ(gums.get(blob, mesh, teeth, false).value, got.value);
  // Another order is another key.
  EXPECT_TRUE(gums.get(blob, mesh, {fdi(21), fdi(11)}, false).pending);
  gums.join();
  EXPECT_EQ(gums.slots().keys().size(), 2u);

  qv_mesh::TriMesh plain = *mesh;
  plain.vertex_labels.reset();
  auto flagless = std::make_shared<const qv_mesh::TriMesh>(plain);
  const auto other = qv_case::BlobRef::of_mesh(plain);
  auto none = gums.get(other, flagless, teeth, true);
  EXPECT_FALSE(none.pending);
  EXPECT_FALSE(none.value);
  // Having no weights is a finished answer: a caller that does not wait is not told to come back.
  EXPECT_FALSE(gums.get(other, flagless, teeth, false).pending);
}

}  // namespace
