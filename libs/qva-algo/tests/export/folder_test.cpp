#include "qva_algo/export/folder.hpp"

#include <gtest/gtest.h>

#include "faulty_fs.hpp"
#include "fixture.hpp"

namespace qva_algo::export_ {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// What an earlier export could not put back waits in the folder of replaced
// files for the user: a later install, done or failed, leaves it there.
TEST(Install, LeavesWhatAnEarlierExportSetAsideAlone) {
  struct Case {
    const char* what;
    FaultyFs::Step step;
    const char* want_a;
  };
  for (const Case& k : {Case{"done", FaultyFs::Step::None, "new a"}, Case{"failed", FaultyFs::Step::Rename, "old a"}}) {
    SCOPED_TRACE(k.what);
    TempDir tmp;
    const fs::path dir = tmp.path / "out", staging = dir / ".quorvex-export";
    fs::create_directories(staging);
    fs::create_directories(dir / kReplacedFolder);
    spit(dir / kReplacedFolder / "a.stl", "only copy");
    spit(dir / "a.stl", "old a");
    spit(staging / "a.stl", "new a");
    spit(staging / "b.stl", "new b");
    FaultyFs faulty;
    faulty.step = k.step;
    faulty.suffix = "out/b.stl";
    auto r = install(staging, dir, {"a.stl", "b.stl"}, faulty);
    EXPECT_EQ(r.has_value(), k.step == FaultyFs::Step::None);
    EXPECT_EQ(slurp(dir / "a.stl"), k.want_a);
    EXPECT_EQ(slurp(dir / kReplacedFolder / "a.stl"), "only copy");
  }
}

}  // namespace
}  // namespace qva_algo::export_
