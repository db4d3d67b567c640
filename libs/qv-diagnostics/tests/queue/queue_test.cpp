#include "qv_diagnostics/queue/queue.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../temp_dir.hpp"

namespace qv_diagnostics::queue {
namespace {

using testing::TempDir;

event::Event ev(int i, size_t message_bytes = 1) {
  event::Event e;
  e.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  e.kind = event::Kind::Error;
  e.at = "2026-01-02T03:04:05Z";
  e.source = event::Source::App;
  e.code = "c" + std::to_string(i);
  e.message = std::string(message_bytes, 'm');
  return e;
}

TEST(Queue, EmptyOrMissingFolder) {
  TempDir t;
  Queue q(t / "missing", 500, 5u << 20);
  EXPECT_TRUE(q.entries().empty());
  EXPECT_EQ(q.len(), 0u);
  EXPECT_TRUE(q.is_empty());
  EXPECT_TRUE(q.batch(200, 245760).empty());
  ASSERT_TRUE(q.push(ev(1)));
  EXPECT_EQ(q.len(), 1u);
}

TEST(Queue, NamesSortInPushOrder) {
  TempDir t;
  Queue q(t.path(), 500, 5u << 20);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(q.push(ev(i)));
  const auto b = q.batch(100, UINT64_MAX);
  ASSERT_EQ(b.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(b[i].second.code, "c" + std::to_string(i));
  const std::string name = b[0].first.filename().string();
  EXPECT_EQ(name.size(), 16 + 1 + 6 + 1 + 36 + 5u);
  EXPECT_EQ(entry_name(12, 1000001, "abc"), "0000000000000012-000001-abc.json");
  EXPECT_EQ(entry_name(1, 2, "../x"), "0000000000000001-000002-___x.json");
}

TEST(Queue, The501stPushDropsTheOldest) {
  TempDir t;
  Queue q(t.path(), 500, 5u << 20);
  // 500 entries as earlier pushes left them, then the 501st push.
  for (int i = 0; i < 500; ++i) {
    const auto e = ev(i);
    std::ofstream(t / entry_name(1000 + i, i, e.id)) << event::to_json(e);
  }
  ASSERT_EQ(q.len(), 500u);
  ASSERT_TRUE(q.push(ev(500)));
  EXPECT_EQ(q.len(), 500u);
  const auto b = q.batch(1, UINT64_MAX);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].second.code, "c1");
}

TEST(Queue, ByteLimitDropsOldest) {
  TempDir t;
  Queue q(t.path(), 500, 5u << 20);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(q.push(ev(i, 1 << 20)));
  uint64_t total = 0;
  for (const auto& e : q.entries()) total += e.size;
  EXPECT_LE(total, 5u << 20);
  EXPECT_EQ(q.len(), 4u);
  EXPECT_EQ(q.batch(1, UINT64_MAX)[0].second.code, "c2");
}

TEST(Queue, BatchLimits) {
  TempDir t;
  Queue q(t.path(), 500, 5u << 20);
  ASSERT_TRUE(q.push(ev(0, 300000)));
  EXPECT_EQ(q.batch(200, 245760).size(), 1u);  // the first is taken whatever its size
  q.clear();
  for (int i = 0; i < 3; ++i) {
    event::Event e = ev(i);
    e.message.clear();
    const size_t base = event::to_json(e).size();
    e.message = std::string(100000 - base, 'm');
    ASSERT_EQ(event::to_json(e).size(), 100000u);
    ASSERT_TRUE(q.push(e));
  }
  EXPECT_EQ(q.batch(200, 245760).size(), 2u);
  EXPECT_EQ(q.batch(1, UINT64_MAX).size(), 1u);
}

TEST(Queue, OtherFilesAndDamagedEntries) {
  TempDir t;
  Queue q(t.path(), 500, 5u << 20);
  ASSERT_TRUE(q.push(ev(1)));
  std::ofstream(t / ".0000000000000001-000000-x.json.tmp") << "{}";
  std::ofstream(t / "notes.txt") << "hi";
  std::ofstream(t / "0000000000000000-000000-bad.json") << "{broken";
  EXPECT_EQ(q.len(), 2u);
  const auto b = q.batch(200, 245760);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].second.code, "c1");
  EXPECT_FALSE(std::filesystem::exists(t / "0000000000000000-000000-bad.json"));
  q.clear();
  EXPECT_TRUE(std::filesystem::is_empty(t.path()));
}

}  // namespace
}  // namespace qv_diagnostics::queue
