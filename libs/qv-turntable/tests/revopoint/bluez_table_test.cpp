// The driver over the real BlueZ backend, against the fake org.bluez of the
// Bluetooth library's tests on a private bus.
#include <gtest/gtest.h>

#include "../../../qv-ble/tests/bluez/fake_bluez.hpp"
#include "qv_ble/bluez/bluez.hpp"
#include "qv_turntable/revopoint/driver.hpp"

namespace qv_turntable::revopoint {
namespace {

using namespace std::chrono_literals;
using qv_ble::testing::FakeBluez;
using qv_ble::testing::FakeDevice;
using qv_ble::testing::PrivateBus;

// Each lambda holds its own copy of bus, so the three calls stay usable after this function
// returns and its local is gone.
BleApi api_on(const std::string& address) {
  const qv_ble::bluez::Bus bus{address};
  return BleApi{[bus] { return qv_ble::bluez::availability(bus); },
                [bus](std::chrono::nanoseconds d, const qv_ble::NameFilter& f) { return qv_ble::bluez::scan(bus, d, f); },
                [bus](std::string_view id, const qv_ble::SerialSpec& s, std::chrono::nanoseconds t) {
                  return qv_ble::bluez::connect_serial(bus, id, s, t);
                }};
}

TEST(RevopointOverBluez, OpenMoveAndWaitOnAPrivateBus) {
  PrivateBus bus;
  // A machine where the daemon cannot start skips the test instead of failing it.
  if (!bus.up()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
  FakeBluez fake(bus.address(), {.devices = {FakeDevice{"AA:BB:CC:DD:EE:01", "REVO_DUAL_AXIS_TABLE", "Revo",
                                                        int16_t{-60}}}});
  RevopointBackend backend(api_on(bus.address()));
  ASSERT_TRUE(backend.availability());
  auto found = backend.list(200ms);
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  ASSERT_EQ(found->size(), 1u);

  auto opened = backend.open((*found)[0].id);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  Turntable& t = **opened;
  // Probe and link are taken while the table is open. The link observer is called again after the
  // table is destroyed below, when it has to answer false.
  auto probe = t.probe();
  auto link = t.link();
  EXPECT_TRUE((*link)());
  ASSERT_TRUE(t.move_by(AxisKind::Rotate, 90.0f));
  auto w = t.wait_settled(AxisKind::Rotate, 5s, {});
  ASSERT_TRUE(w.has_value()) << w.error().debug();
  EXPECT_EQ((*probe)().rotate_deg, 90.0f);
  EXPECT_EQ(*t.position(AxisKind::Rotate), 90.0f);

  // Resetting the owner destroys the driver and leaves the reference t dangling, so from here on
  // the test asks just the link observer and the fake. The single Disconnect shows that destroying
  // the table closes the link, and does so once.
  opened->reset();
  EXPECT_FALSE((*link)());
  EXPECT_EQ(fake.count("Disconnect"), 1u);
  EXPECT_FALSE(fake.connected(0));
}

}  // namespace
}  // namespace qv_turntable::revopoint
