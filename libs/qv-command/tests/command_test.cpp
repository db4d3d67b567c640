/*
 * Checks the error texts and the undo stack's behaviour through small states whose byte cost is
 * known in advance. A helper builds each state from a list of triangle sizes, and a test command
 * adds one mesh, fails or honours a cancel as asked. States are compared as shared pointers, so a
 * match means the very same object came back, not an equal copy. The budget tests derive their
 * limits from the two byte constants, which must follow any change in the size estimates.
 */
#include <gtest/gtest.h>

#include "qv_command/command.hpp"
#include "qv_command/undo.hpp"

namespace qv_command {
namespace {

using qv_case::CaseState;

// Different values of s give different meshes, and the tests rely on that to get separate blobs
// that each add their own cost.
qv_mesh::TriMesh tri(float s) { return qv_mesh::TriMesh({{0, 0, 0}, {s, 0, 0}, {0, s, 0}}, {{0, 1, 2}}); }

// A state with one blob per given size: every such mesh costs 48 bytes.
StatePtr state_with(std::initializer_list<float> meshes) {
  CaseState s(qv_case::Case::make("P1"));
  for (float m : meshes) s.blobs.insert(tri(m));
  return std::make_shared<const CaseState>(std::move(s));
}

constexpr uint64_t kBase = 248;  // approx_bytes_without_blobs of a case without scans
constexpr uint64_t kMesh = 48;

TEST(CommandError, DisplayDebugAndWrappedErrors) {
  // Each kind has a fixed prefix, kept even when the detail is empty.
  EXPECT_EQ(CommandError::cancelled().message(), "cancelled");
  EXPECT_EQ(CommandError::invalid("").message(), "invalid: ");
  EXPECT_EQ(CommandError::failed("").message(), "failed: ");
  EXPECT_EQ(CommandError::not_available("").message(), "not available yet: ");
  EXPECT_EQ(CommandError::invalid("parameters: x").message(), "invalid: parameters: x");
  EXPECT_EQ(CommandError::not_available("segmentation").message(), "not available yet: segmentation");

  auto missing = qv_case::CaseError::missing_blob(qv_case::BlobRef{});
  // A wrapped error passes its own message through unchanged, while debug() adds the name of the
  // wrapping kind around the inner text.
  EXPECT_EQ(CommandError::from(missing).message(), missing.message());
  EXPECT_EQ(CommandError::from(StepError::unknown("a.b")).message(), "unknown step: a.b");

  EXPECT_EQ(CommandError::cancelled().debug(), "Cancelled");
  EXPECT_EQ(CommandError::failed("no teeth").debug(), "Failed(\"no teeth\")");
  EXPECT_EQ(CommandError::from(StepError::unknown("x")).debug(), "Step(Unknown(\"x\"))");
  EXPECT_EQ(CommandError::from(missing).debug(), "Case(" + missing.debug() + ")");
}

TEST(StepError, Texts) {
  EXPECT_EQ(StepError::duplicate("a").message(), "duplicate step: a");
  EXPECT_EQ(StepError::bad_dependency("b", "a").message(), "step b depends on a, which does not precede it");
  EXPECT_EQ(StepError::nothing_to_undo().message(), "no rewind to undo");
  EXPECT_EQ(StepError::bad_dependency("b", "a").debug(), "BadDependency { step: \"b\", dependency: \"a\" }");
  EXPECT_EQ(StepError::nothing_to_undo().debug(), "NothingToUndo");
}

// Adds one mesh to the state, or fails / cancels on request.
class AddMesh final : public Command {
 public:
  enum class Mode { Ok, Fail, HonourCancel };
  AddMesh(float size, Mode mode = Mode::Ok) : size_(size), mode_(mode) {}
  std::string_view id() const override { return "test.add-mesh"; }
  std::string_view label_key() const override { return "test-cmd-add-mesh"; }
  // Works on a copy because the given state may still be held by earlier versions of the stack.
  // Both refusals return before the copy is made.
  CommandResult<CaseState> apply(const CaseState& state, const qv_jobs::JobCtx& ctx) const override {
    if (mode_ == Mode::Fail) return std::unexpected(CommandError::failed("nothing to add"));
    if (mode_ == Mode::HonourCancel && !ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
    CaseState next = state;
    next.blobs.insert(tri(size_));
    return next;
  }

 private:
  float size_;
  Mode mode_;
};

TEST(UndoStack, PushUndoRedoAndTailDrop) {
  auto a = state_with({}), b = state_with({1}), c = state_with({2});
  UndoStack s(a, kUndoBudgetBytes);
  EXPECT_EQ(s.versions().size(), 1u);
  EXPECT_EQ(s.top(), 0u);
  EXPECT_EQ(s.versions()[0].label, "");
  // With a single version there is nowhere to go in either direction, and both calls report that
  // with an empty optional.
  EXPECT_FALSE(s.undo());
  EXPECT_FALSE(s.redo());

  s.push("b", b);
  EXPECT_EQ(s.versions().size(), 2u);
  EXPECT_EQ(s.top(), 1u);
  EXPECT_EQ(s.undo(), a);
  EXPECT_EQ(s.top(), 0u);
  EXPECT_EQ(s.redo(), b);
  EXPECT_FALSE(s.redo());
  // Goes back to a so that b is a redo entry when c is pushed.
  EXPECT_EQ(s.undo(), a);

  s.push("c", c);  // the redo tail (b) goes
  EXPECT_EQ(s.versions().size(), 2u);
  EXPECT_EQ(s.current(), c);
  EXPECT_EQ(s.versions()[1].label, "c");
  EXPECT_FALSE(s.redo());
}

TEST(UndoStack, ApplyLandsOrLeavesTheStack) {
  UndoStack s(state_with({}), kUndoBudgetBytes);
  const auto ctx = qv_jobs::JobCtx::detached();
  auto r = s.apply(AddMesh(1), ctx);
  ASSERT_TRUE(r);
  // The returned pointer is the version that has just landed on top.
  EXPECT_EQ(*r, s.current());
  EXPECT_EQ(s.top(), 1u);
  EXPECT_EQ(s.versions()[1].label, "test-cmd-add-mesh");
  EXPECT_EQ(s.current()->blobs.size(), 1u);

  auto f = s.apply(AddMesh(2, AddMesh::Mode::Fail), ctx);
  ASSERT_FALSE(f);
  // After the failed command the stack still has its two versions with the same one on top.
  EXPECT_EQ(f.error(), CommandError::failed("nothing to add"));
  EXPECT_EQ(s.top(), 1u);
  EXPECT_EQ(s.versions().size(), 2u);

  // Cancelled only now, since the same context served the earlier commands. Mode Ok ignores the
  // token, so the last command needs HonourCancel to see it.
  ctx.cancel_token().cancel();
  auto c = s.apply(AddMesh(3, AddMesh::Mode::HonourCancel), ctx);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "cancelled");
  EXPECT_EQ(s.versions().size(), 2u);
}

// The versions share meshes by reference, so the total has to grow by the state's own size for
// each version but by a mesh only once.
TEST(UndoStack, MemoryCountsSharedBlobsOnce) {
  CaseState base(qv_case::Case::make("P1"));
  base.blobs.insert(tri(1));
  auto a = std::make_shared<const CaseState>(base);
  base.blobs.insert(tri(2));  // shares the first mesh with a
  auto b = std::make_shared<const CaseState>(base);
  UndoStack s(a, kUndoBudgetBytes);
  EXPECT_EQ(s.memory_bytes(), kBase + kMesh);
  s.push("b", b);
  // Two states and two distinct meshes: 2 * 248 + 2 * 48 = 592 bytes. Counting the shared mesh
  // twice would give 640.
  EXPECT_EQ(s.memory_bytes(), 2 * kBase + 2 * kMesh);
  // Scans count in the state's own estimate.
  CaseState with_scan = base;
  with_scan.case_.scans.push_back(qv_case::Scan{});
  s.push("scan", std::make_shared<const CaseState>(std::move(with_scan)));
  // The third state brings no new mesh, only its own 248 bytes and 136 for the scan: 744 + 136 +
  // 96 = 976.
  EXPECT_EQ(s.memory_bytes(), 3 * kBase + 136 + 2 * kMesh);
}

TEST(UndoStack, BudgetDropsUndoOldestFirstThenRedoNewestFirst) {
  auto s0 = state_with({1}), s1 = state_with({2}), s2 = state_with({3}), s3 = state_with({4});
  // The four states share no mesh, so each costs 248 + 48 = 296 bytes and a budget can be given as
  // a number of versions.
  const uint64_t one = kBase + kMesh;  // each state alone

  // Budget 0: every push leaves only the pushed version.
  UndoStack zero(s0, 0);
  // The push makes two versions with top 1. The older one is erased, top falls to 0, and trimming
  // stops at the last version although 296 bytes still exceed 0.
  zero.push("a", s1);
  EXPECT_EQ(zero.versions().size(), 1u);
  EXPECT_EQ(zero.top(), 0u);
  EXPECT_EQ(zero.current(), s1);
  EXPECT_EQ(zero.versions()[0].label, "a");

  // Room for exactly three versions: the fourth push drops the oldest.
  UndoStack s(s0, 3 * one);
  s.push("1", s1);
  s.push("2", s2);
  EXPECT_EQ(s.versions().size(), 3u);
  EXPECT_EQ(s.memory_bytes(), 3 * one);  // at the budget: kept
  // Four versions cost 1184 bytes against a budget of 888. Dropping s0 brings the total to exactly
  // 888, and top moves from 3 to 2 to stay on s3.
  s.push("3", s3);
  ASSERT_EQ(s.versions().size(), 3u);
  EXPECT_EQ(s.versions()[0].state, s1);
  EXPECT_EQ(s.top(), 2u);

  // At the bottom with a redo tail: lowering the budget drops redo versions
  // from the newest end and keeps the current one.
  s.undo();
  s.undo();
  ASSERT_EQ(s.top(), 0u);
  // With top at 0 there is no undo entry left to drop, so s3 goes from the back and s1 stays
  // current.
  s.set_budget_bytes(2 * one);
  ASSERT_EQ(s.versions().size(), 2u);
  EXPECT_EQ(s.versions()[0].state, s1);
  EXPECT_EQ(s.versions()[1].state, s2);
  s.set_budget_bytes(0);
  ASSERT_EQ(s.versions().size(), 1u);
  EXPECT_EQ(s.current(), s1);
}

TEST(UndoStack, ResetKeepsTheBudgetWithoutEnforcing) {
  UndoStack s(state_with({}), kUndoBudgetBytes);
  s.push("x", state_with({1}));
  auto fresh = state_with({5});
  // Replaces the whole history, but the budget set at construction stays in force for later
  // pushes.
  s.reset(fresh);
  EXPECT_EQ(s.versions().size(), 1u);
  EXPECT_EQ(s.top(), 0u);
  EXPECT_EQ(s.current(), fresh);
  EXPECT_EQ(s.budget_bytes(), kUndoBudgetBytes);
  EXPECT_EQ(kUndoBudgetBytes, 1073741824u);
}

TEST(UndoStack, DroppedVersionsStayAliveForOtherHolders) {
  auto held = state_with({1});
  std::weak_ptr<const CaseState> watch = held;
  UndoStack s(held, 0);
  // At budget 0 this push drops the first version, which leaves the local pointer as its last
  // owner. The weak pointer can then show that the stack kept no hidden reference.
  s.push("next", state_with({2}));
  EXPECT_FALSE(watch.expired());  // we still hold it
  held.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace qv_command
