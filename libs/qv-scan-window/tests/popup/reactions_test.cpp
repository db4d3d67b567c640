// The view state's reactions to finished commands, its reset on close and
// the role choice kept across targets.
#include <gtest/gtest.h>

#include "qv_scan_window/popup.hpp"
#include "json.hpp"

namespace qv_scan_window::popup {
namespace {

using qv_json::Value;
using testing::json;

// Hands command names with their results, JSON or a ScanFailure, straight to the view state and
// checks the fields that change; nothing is drawn. Each test keeps one object throughout, so a
// step starts from what the earlier ones left and their order matters.
TEST(ScanReactions, DevicesAndBackendNotes) {
  ScanUi u;
  u.after("scan.devices", json(R"({"devices": [{"backend": "sim", "id": "a", "name": "A"},
                                               {"backend": "revopoint-usb", "id": "b", "name": "B"}, {"id": 3}],
      "backends": [{"id": "revopoint-sdk", "available": false, "error_code": "sdk-missing"},
                   {"id": "x", "available": true}, {"id": "y"}, {"id": "z", "available": false}]})"));
  EXPECT_EQ(u.devices.size(), 2u);
  // The entry without a backend was dropped. Of the two left, the one that is not simulated is
  // chosen, though it comes second.
  EXPECT_EQ(u.chosen_device, 1u);
  // A note needs an explicit "available": false, so x and y give none. The error code follows the
  // id if there is one.
  EXPECT_EQ(u.backend_notes, (std::vector<std::string>{"revopoint-sdk: sdk-missing", "z"}));
  u.after("scan.devices", json(R"({"devices": [{"backend": "sim", "id": "a", "name": "A"}]})"));
  EXPECT_EQ(u.chosen_device, 0u);  // kept, clamped
  u.after("scan.devices", json("{}"));
  EXPECT_TRUE(u.devices.empty());
  EXPECT_EQ(u.chosen_device, 0u);
  u.settings.emplace();
  u.after("scan.connect", json(R"({"device": {"backend": "sim", "id": "new", "name": "N"}})"));
  EXPECT_EQ(u.devices.size(), 1u);
  EXPECT_EQ(u.chosen_device, 0u);
  // Connecting drops the settings held before, so they are not taken for the new scanner's.
  EXPECT_FALSE(u.settings);
  u.after("scan.settings", json(R"({"live_voxel_mm": 0.5})"));
  EXPECT_FLOAT_EQ(u.settings->live_voxel_mm, 0.5f);
  u.after("scan.settings", json(R"({"live_voxel_mm": "x"})"));
  // A value of the wrong type leaves the settings as they were.
  EXPECT_FLOAT_EQ(u.settings->live_voxel_mm, 0.5f);
}

TEST(ScanReactions, SurfaceStepsFailuresAndFraming) {
  ScanUi u;
  u.selection.emplace();
  u.show_surface = true;
  u.after("scan.stop", std::unexpected(ScanFailure("invalid-state", "no")));
  // A failed stop changes neither the view nor the selection; the successful one below resets
  // both.
  EXPECT_TRUE(u.show_surface && u.selection);
  EXPECT_EQ(u.failure->code, "invalid-state");
  u.after("scan.cloud", std::unexpected(ScanFailure("cancelled", "")));
  // A cancelled command is not shown as a failure, and it also clears the one before.
  EXPECT_FALSE(u.failure);
  u.after("scan.stop", json("{}"));
  EXPECT_FALSE(u.show_surface || u.selection);
  u.refit = false;
  u.after("scan.mesh-build", json(R"({"reconstruction": {"stops": 3}})"));
  EXPECT_EQ(u.last_recon->stops, 3u);
  EXPECT_TRUE(u.show_surface);
  // Building the surface keeps the camera where it is, while a reconstruction asks for a new
  // framing and forgets that the user moved the view.
  EXPECT_FALSE(u.refit);
  u.follow.user_moved = true;
  u.after("scan.reconstruct", json("{}"));
  // The result held no reconstruction record, so the earlier one with 3 stops must not remain.
  EXPECT_FALSE(u.last_recon);
  EXPECT_TRUE(u.refit);
  EXPECT_FALSE(u.follow.user_moved);
  u.after("scan.mesh", json(R"({"finish": {"holes_filled": 4}})"));
  EXPECT_EQ(u.last_finish->holes_filled, 4u);
  u.imported_mesh = std::make_shared<const qv_mesh::TriMesh>();
  u.after("scan.reset", json("{}"));
  EXPECT_FALSE(u.imported_mesh || u.last_finish);
  u.after("turntable.connect", json(R"({"turntable": {"backend": "sim", "id": "t", "name": "T"}})"));
  EXPECT_EQ(u.table.devices.size(), 1u);
}

TEST(ScanReactions, CloseKeepsTargetAndRoleChoiceFollowsTheRoles) {
  ScanUi u;
  u.open = true;
  u.import_role = 2;
  ScanTarget none;
  none.roles.clear();
  u.set_target(none);  // the same three roles
  EXPECT_EQ(u.import_role, 2u);
  ScanTarget two;
  two.roles = {ScanRole::Upper, ScanRole::Lower};
  u.set_target(ScanTarget(two).with_context("Patient 7"));
  // The list of roles changed, so the choice goes back to the first; index 2 would lie beyond the
  // two roles.
  EXPECT_EQ(u.import_role, 0u);
  u.import_role = 1;
  u.failure = ScanFailure("x", "y");
  u.close();
  EXPECT_FALSE(u.open || u.failure);
  EXPECT_EQ(u.target.context, "Patient 7");
  u.set_target(two);
  EXPECT_EQ(u.import_role, 0u);  // close reset it; same roles keep it from here
}

}  // namespace
}  // namespace qv_scan_window::popup
