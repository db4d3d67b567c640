// The scan window host: queue order on the one worker, the held queue
// while the host imports, host commands and their results, the close
// confirmation, the failure log and the steps-width store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "../support.hpp"

namespace qv_scan_window {
namespace {

using qv_json::Value;
using testing::run;
using testing::settle;

TEST(ScanHost, OpenQueuesBothSearchesAndActsRunInOrderOneAtATime) {
  ScanPopup p;
  p.open(ScanTarget{});
  EXPECT_TRUE(p.ui.open);
  // The first search starts within open itself, before any poll, and the second waits its turn.
  EXPECT_EQ(p.running(), "scan.devices");
  EXPECT_EQ(p.queued(), std::vector<std::string>{"turntable.devices"});
  ASSERT_TRUE(settle(p));
  EXPECT_FALSE(p.ui.devices.empty());
  bool sim_table = false;
  for (const auto& d : p.ui.table.devices) sim_table = sim_table || d.backend == "sim";
  EXPECT_TRUE(sim_table);
  // Ids 1 and 2 went to the searches.
  EXPECT_EQ(p.enqueue("scan.status", nullptr, true), 3u);
  ASSERT_TRUE(settle(p));
  EXPECT_TRUE(p.take_result(3).has_value());

  // While the test holds the controller, the first act waits on the worker
  // and the second stays queued; polling never blocks the UI thread.
  {
    // locked reports that the holder has the mutex, and release tells it to let go.
    std::promise<void> locked, release;
    std::thread holder([&] {
      std::lock_guard g(p.controller_lock());
      locked.set_value();
      release.get_future().wait();
    });
    // Without this wait the worker could take the lock first and finish scan.status before the
    // checks below.
    locked.get_future().wait();
    p.execute({Act::run("scan.status"), Act::run("scan.devices")});
    // Getting through these polls while the lock is held is itself the check: a poll that waited
    // for the controller would hang here.
    for (int i = 0; i < 50; ++i) p.poll();
    EXPECT_EQ(p.running(), "scan.status");
    EXPECT_EQ(p.queued(), std::vector<std::string>{"scan.devices"});
    release.set_value();
    // The holder uses both promises by reference, so it has to end before this block does.
    holder.join();
  }
  ASSERT_TRUE(settle(p));
  EXPECT_FALSE(p.running());
}

TEST(ScanHost, HostCommandsResultsAndUnknownIds) {
  ScanPopup p;
  // An act the popup knows internally is not open to the host and is refused at once with a
  // message.
  auto bad = p.start_command("popup.finish-ended", nullptr);
  EXPECT_EQ(bad.error(), "unknown scan command popup.finish-ended");
  auto status = p.start_command("scan.status", nullptr);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1u);  // the refused id used none up
  // A status query leaves the window closed, while the connect below opens it.
  EXPECT_FALSE(p.ui.open);
  EXPECT_TRUE(testing::result_of(p, *status).has_value());
  auto id = p.start_command("scan.connect", Value{{"backend", "sim"}, {"device", "nope"}});
  EXPECT_TRUE(p.ui.open);
  auto r = testing::result_of(p, *id);
  ASSERT_FALSE(r);
  // The host gets code and detail joined as one string; the window keeps the code apart, as the
  // last check shows.
  EXPECT_TRUE(r.error().starts_with("device-not-found: ")) << r.error();
  // A result is handed out once, and result_of has already taken it.
  EXPECT_FALSE(p.take_result(*id));
  EXPECT_EQ(p.ui.failure->code, "device-not-found");
}

TEST(ScanHost, ImportHandsTheScanOverAndHoldsTheQueueUntilOutputDone) {
  ScanPopup p;
  ASSERT_TRUE(run(p, "scan.connect", testing::fast_sim()));
  ASSERT_TRUE(run(p, "scan.start"));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        // The scan advances on other threads, so each look at the session takes the lock. The
        // second callback is empty because nothing has to be polled for the frames to grow.
        std::lock_guard g(p.controller_lock());
        return p.controller().session().status().fused_frames >= 4;
      },
      [] {}));
  ASSERT_TRUE(run(p, "scan.stop"));
  auto built = run(p, "scan.mesh-build", Value{{"resolution_mm", 0.6}});
  ASSERT_TRUE(built) << built.error();
  {
    std::lock_guard g(p.controller_lock());
    // Read by hand under the lock, so that the mesh in the window is the one just built; the check
    // on imported_mesh below relies on it.
    p.ui.snapshot = popup::Snapshot::read(p.controller());
  }
  ASSERT_TRUE(p.ui.snapshot->mesh);
  auto import = p.start_command("scan.import", Value{{"role", "lower"}});
  ASSERT_TRUE(testing::wait_until([&] { return !p.outputs.empty(); }, [&] { p.poll(); }));
  // Moving the output takes over its share of the folder, so clearing the list does not delete the
  // file.
  ScanOutput out = std::move(p.outputs.front());
  p.outputs.clear();
  EXPECT_EQ(out.id, *import);
  EXPECT_EQ(out.role, ScanRole::Lower);
  EXPECT_EQ(out.path.filename(), "scan-lower.ply");
  EXPECT_TRUE(out.dir->path().filename().string().starts_with("quorvex-scan-"));
  struct stat st {};
  ASSERT_EQ(::stat(out.dir->path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: full access for the owner, none
  // for the rest.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_GT(std::filesystem::file_size(out.path), 1000u);

  // Held: a later command waits for the host's answer; other ids change nothing.
  auto later = p.start_command("scan.status", nullptr);
  for (int i = 0; i < 20; ++i) p.poll();
  EXPECT_EQ(p.queued(), std::vector<std::string>{"scan.status"});
  EXPECT_TRUE(p.busy());
  // An answer under a foreign id must neither release the queue nor complete the import.
  p.output_done(*import + 100, Value{{"imported", true}});
  EXPECT_EQ(p.queued(), std::vector<std::string>{"scan.status"});
  p.output_done(*import, Value{{"imported", true}});
  // The import's result is exactly the value the host passed in.
  EXPECT_EQ(p.take_result(*import), (std::expected<Value, std::string>(Value{{"imported", true}})));
  // Compares pointers: the popup remembers which mesh went out, and needs_confirm depends on that.
  EXPECT_EQ(p.ui.imported_mesh, p.ui.snapshot->mesh);
  p.output_done(*import, std::unexpected(ScanFailure("busy", "late")));  // stale: ignored
  EXPECT_FALSE(p.ui.failure);
  EXPECT_TRUE(testing::result_of(p, *later).has_value());
  // The folder goes with the last holder of the output.
  const auto dir = out.dir->path();
  // The path was copied beforehand, because this drops the last share and removes the folder.
  out = {};
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// Each row prepares the window state by hand, with no device involved, and says whether closing
// has to ask first.
TEST(ScanHost, CloseConfirmationTable) {
  auto cloud = [](size_t n) {
    return std::make_shared<const qv_mesh::PointCloud>(qv_mesh::PointCloud::from_points(std::vector<qv_mesh::Vec3f>(n)));
  };
  // Both meshes are empty and equal in content, so the last two rows can differ only by identity:
  // a rebuilt surface counts as not imported.
  auto mesh = std::make_shared<const qv_mesh::TriMesh>();
  auto other = std::make_shared<const qv_mesh::TriMesh>();
  struct Case {
    const char* what;
    std::function<void(popup::ScanUi&)> set;
    bool confirm;
  };
  using qv_scanner::ScanState;
  const Case cases[] = {
      {"no snapshot", [](popup::ScanUi&) {}, false},
      {"scanning, 0 points, no cloud",
       [](popup::ScanUi& u) { u.snapshot.emplace().status.state = ScanState::Scanning; }, false},
      {"scanning with points",
       [](popup::ScanUi& u) {
         u.snapshot.emplace().status.state = ScanState::Paused;
         // No cloud exists in this row, so the point count in the status alone has to trigger the
         // question.
         u.snapshot->status.points = 5;
       },
       true},
      {"stopped, empty cloud", [&](popup::ScanUi& u) { u.snapshot.emplace().cloud = cloud(0); }, false},
      {"stopped with points", [&](popup::ScanUi& u) { u.snapshot.emplace().cloud = cloud(3); }, true},
      {"surface imported",
       [&](popup::ScanUi& u) {
         u.snapshot.emplace().cloud = cloud(3);
         u.snapshot->mesh = mesh;
         u.imported_mesh = mesh;
       },
       false},
      {"surface rebuilt after the import",
       [&](popup::ScanUi& u) {
         u.snapshot.emplace().cloud = cloud(3);
         u.snapshot->mesh = other;
         u.imported_mesh = mesh;
       },
       true},
  };
  for (const auto& c : cases) {
    ScanPopup p;
    c.set(p.ui);
    EXPECT_EQ(p.needs_confirm(), c.confirm) << c.what;
    p.execute({Act::close()});
    // The close act has to reach the same verdict as needs_confirm and raise the question only
    // then.
    EXPECT_EQ(p.ui.confirm_close, c.confirm) << c.what;
    // Lets whatever the close queued finish before the popup goes out of scope.
    settle(p);
  }
}

TEST(ScanHost, FailureLogAndMessageKeys) {
  using L = LogClass::Level;
  struct Case {
    const char* command;
    const char* code;
    L level;
    const char* source;
  };
  // The rows come in contrasts: the same code under two commands, a source taken from the code or
  // from the command, and a busy rig that logs nothing.
  const Case cases[] = {
      {"scan.close", "invalid-state", L::None, ""},
      {"scan.start", "invalid-state", L::Error, "scan"},
      {"scan.cloud", "cancelled", L::None, ""},
      {"turntable.move", "device", L::Error, "turntable"},
      {"scan.auto", "rig-uncalibrated", L::Warning, "turntable"},
      {"scan.connect", "ble-timeout", L::Error, "turntable"},
      {"scan.settings", "invalid-params", L::Warning, "scan"},
      {"turntable.move", "turntable-busy", L::None, ""},
  };
  for (const auto& c : cases) {
    const LogClass k = log_class(c.command, ScanFailure(c.code, "d"));
    EXPECT_EQ(k.level, c.level) << c.command << " " << c.code;
    EXPECT_EQ(k.source, c.source) << c.command << " " << c.code;
  }
  // A code without a message of its own falls back to the general one, while a known code keeps
  // its name in the key.
  EXPECT_EQ(ScanFailure("turntable-no-axis", "").key(), "scan-err-other");
  EXPECT_EQ(ScanFailure("ble-timeout", "").key(), "scan-err-ble-timeout");
  log_failure("turntable.move", ScanFailure("device", "gone"));  // reaches the log without a logger set up
}

// The store is shared by the process and the steps build on each other, so their order matters.
TEST(ScanHost, StepsWidthStore) {
  restore_steps_width(1000);
  // 1000 is cut to the largest allowed width, which is 560 here.
  EXPECT_EQ(steps_width(), 560);
  restore_steps_width(NAN);
  EXPECT_EQ(steps_width(), 560);
  EXPECT_FALSE(take_resized_steps_width());
  set_steps_width(400, false);
  // A width set by code is stored but not offered as a user's resize.
  EXPECT_FALSE(take_resized_steps_width());
  set_steps_width(410, true);
  EXPECT_EQ(take_resized_steps_width(), 410);
  EXPECT_FALSE(take_resized_steps_width());
}

TEST(ScanHost, AJobSystemThatCannotStartFailsOnlyItsCommand) {
  ScanPopup p;
  int calls = 0;
  // Only the first call fails. The second command succeeds only because the popup asks the factory
  // again instead of remembering the failure.
  p.make_jobs = [&]() -> std::expected<qv_jobs::JobSystem, qv_jobs::JobError> {
    if (calls++ == 0) return std::unexpected(qv_jobs::JobError::pool("no threads"));
    return qv_jobs::JobSystem::create(1);
  };
  auto first = p.start_command("scan.status", nullptr);
  auto second = p.start_command("scan.status", nullptr);
  // No poll is needed: the failure is already recorded when the start calls return.
  EXPECT_EQ(p.take_result(*first),
            (std::expected<Value, std::string>(std::unexpected("device: cannot start the job thread pool: no threads"))));
  EXPECT_TRUE(testing::result_of(p, *second).has_value());
}

}  // namespace
}  // namespace qv_scan_window
