/*
 * Exercises the BlueZ backend over real D-Bus traffic, after checking address parsing and error
 * mapping as plain functions. The fixture brings up a private bus, a test body puts a FakeBluez
 * with chosen devices on it, and the backend is called through bus(). Assertions then compare the
 * returned result as well as the calls and writes the fake recorded. The fake has to exist before
 * the backend call, because it owns the name org.bluez only while it lives.
 */
#include "qv_ble/bluez/bluez.hpp"

#include <gtest/gtest.h>

#include "fake_bluez.hpp"

namespace qv_ble::bluez {
namespace {

using namespace std::chrono_literals;
using testing::FakeBluez;
using testing::FakeDevice;
using testing::PrivateBus;

constexpr const char* kTable = "AA:BB:CC:DD:EE:01";

// The same characteristic is passed twice because the fake takes writes and sends notifications on
// one characteristic. The 20 matches the chunk size that the link test expects. Both parse results
// are dereferenced unchecked, so the literals must stay valid UUIDs.
SerialSpec spec() {
  const auto s = *qv_json::Uuid::parse("0000ffe0-0000-1000-8000-00805f9b34fb");
  const auto c = *qv_json::Uuid::parse("0000ffe1-0000-1000-8000-00805f9b34fb");
  return SerialSpec{s, c, c, 20};
}

FakeDevice table(std::string address = kTable) {
  return FakeDevice{std::move(address), "REVO_DUAL_AXIS_TABLE", "Revo", int16_t{-60}};
}

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Folds the three outcomes of recv into one string, so a single EXPECT_EQ can tell an error, an
// empty wait and received bytes apart and print which one came.
std::string text(const BleResult<std::optional<std::vector<uint8_t>>>& r) {
  if (!r) return "error: " + r.error().debug();
  if (!*r) return "none";
  return std::string((*r)->begin(), (*r)->end());
}

// Polls until `f` holds (the fake works on its own thread).
template <class F>
bool eventually(F f) {
  // 250 rounds of 20 ms give about 5 s before giving up; the last call after the loop covers a
  // change during the final sleep.
  for (int i = 0; i < 250; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

// GoogleTest builds a new fixture for each test, so each one gets its own daemon and no name or
// object carries over. Skipping in SetUp keeps the test body from running without a bus.
class BluezTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.up()) GTEST_SKIP() << "dbus-daemon could not start a private bus";
  }
  Bus bus() const { return Bus{bus_.address()}; }
  PrivateBus bus_;
};

TEST(BluezAddress, ParsesTwelveHexDigitsWithAnySeparators) {
  // Separators may be mixed, doubled or absent, but the digit count must be exactly twelve:
  // eleven, thirteen and zero digits fail, as do a non-hex letter and spaces.
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"AA:BB:CC:DD:EE:FF", 0xAABBCCDDEEFFull}, {"aabbccddeeff", 0xAABBCCDDEEFFull},
      {"AA-BB:CC--DDEE:FF", 0xAABBCCDDEEFFull}, {"00:11:22:33:44:5", std::nullopt},
      {"00:11:22:33:44:55:6", std::nullopt},    {"00:11:22:33:44:5G", std::nullopt},
      {"", std::nullopt},                       {"00 11 22 33 44 55", std::nullopt},
  };
  for (auto [id, want] : cases) EXPECT_EQ(parse_address(id), want) << id;
  EXPECT_EQ(address_text(0x0A1B2C3D4E5Full), "0A:1B:2C:3D:4E:5F");
}

TEST(BluezErrors, DbusErrorsMapToLinkErrors) {
  EXPECT_EQ(map_dbus_error("org.freedesktop.DBus.Error.ServiceUnknown", "x", "s").kind, BleErrorKind::NoAdapter);
  EXPECT_EQ(map_dbus_error("org.bluez.Error.NotReady", "Resource Not Ready", "s").kind, BleErrorKind::AdapterOff);
  EXPECT_EQ(map_dbus_error("org.freedesktop.DBus.Error.UnknownObject", "x", "s").kind, BleErrorKind::NotFound);
  // org.bluez.Error.Failed covers many causes, so the message text decides: "Not connected" means
  // a lost link, while other text is kept in a general error together with the step that failed.
  EXPECT_EQ(map_dbus_error("org.bluez.Error.Failed", "Not connected", "write").kind, BleErrorKind::Disconnected);
  EXPECT_EQ(map_dbus_error("org.bluez.Error.Failed", "le-connection-abort-by-local", "connecting").message(),
            "Bluetooth error: connecting: le-connection-abort-by-local (org.bluez.Error.Failed)");
}

TEST_F(BluezTest, AvailabilityFollowsTheAdapter) {
  EXPECT_EQ(availability(bus()).error().kind, BleErrorKind::NoAdapter);  // nothing owns org.bluez
  EXPECT_EQ(availability(Bus{"unix:path=/nonexistent/qv-no-bus"}).error().kind, BleErrorKind::NoAdapter);
  {
    // The name org.bluez is owned here but no adapter object exists, which must give the same
    // result as no service at all. The inner scopes end each fake, freeing the name before the
    // next one requests it.
    FakeBluez fake(bus_.address(), {.adapter = false, .powered = true, .abort_discovery = false, .devices = {}});
    EXPECT_EQ(availability(bus()).error().kind, BleErrorKind::NoAdapter);
  }
  {
    FakeBluez fake(bus_.address(), {.powered = false, .devices = {table()}});
    EXPECT_EQ(availability(bus()).error().kind, BleErrorKind::AdapterOff);
    EXPECT_EQ(connect_serial(bus(), kTable, spec(), 2s).error().kind, BleErrorKind::AdapterOff);
    // A powered-off adapter has to be noticed before any attempt to connect to the device.
    EXPECT_EQ(fake.count("Connect"), 0u);
  }
  FakeBluez fake(bus_.address(), {});
  EXPECT_TRUE(availability(bus()).has_value());
}

TEST_F(BluezTest, ScanListsNamedDevicesHeardByLeDiscovery) {
  FakeDevice quiet = table("00:00:00:00:00:09");
  quiet.rssi.reset();  // known to BlueZ, not heard
  FakeDevice late = table("AA:BB:CC:DD:EE:02");
  late.rssi = -50;
  late.appears_on_discovery = true;
  // Its alias matches the filter but it has no Name, so it must not be listed. The alias_only
  // device below checks the same for a Name that differs from a matching alias.
  FakeDevice unnamed{"AA:BB:CC:DD:EE:03", std::nullopt, "REVO_DUAL_AXIS_TABLE", int16_t{-30}};
  FakeDevice other{"AA:BB:CC:DD:EE:04", "Headphones", "Headphones", int16_t{-20}};
  FakeDevice alias_only{"AA:BB:CC:DD:EE:05", "Table", "REVO_DUAL_AXIS_TABLE", int16_t{-10}};
  FakeBluez fake(bus_.address(), {.devices = {table(), quiet, late, unnamed, other, alias_only}});
  auto found = scan(bus(), 300ms, [](std::string_view n) { return n == "REVO_DUAL_AXIS_TABLE"; });
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  EXPECT_EQ(*found, (std::vector<BleDeviceInfo>{{"AA:BB:CC:DD:EE:02", "REVO_DUAL_AXIS_TABLE", int16_t{-50}},
                                                {"AA:BB:CC:DD:EE:01", "REVO_DUAL_AXIS_TABLE", int16_t{-60}}}));
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"SetDiscoveryFilter le", "StartDiscovery", "StopDiscovery"}));

  // Stronger signals come first and a missing RSSI goes last. At equal RSSI a missing name sorts
  // ahead of the named ones, then names go in order: D (no name), C ("b"), A ("x"), and B without
  // RSSI.
  std::vector<BleDeviceInfo> s = {{"B", std::nullopt, std::nullopt}, {"A", "x", int16_t{-5}},
                                  {"C", "b", int16_t{-5}},           {"D", std::nullopt, int16_t{-5}}};
  sort_devices(s);
  EXPECT_EQ(s[0].id, "D");
  EXPECT_EQ(s[1].id, "C");
  EXPECT_EQ(s[2].id, "A");
  EXPECT_EQ(s[3].id, "B");
}

TEST_F(BluezTest, ScanAbortedBySystem) {
  // The fake turns Discovering on and straight off again, so the scan has to report an error well
  // before its 2 s are over, even though a matching device is present.
  FakeBluez fake(bus_.address(), {.abort_discovery = true, .devices = {table()}});
  auto found = scan(bus(), 2s, [](std::string_view) { return true; });
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "Bluetooth error: the Bluetooth scan was aborted by the system");
}

TEST_F(BluezTest, LinkWritesInChunksAndDeliversNotificationsBeforeTheDisconnect) {
  FakeDevice d = table();
  d.appears_on_discovery = true;  // found by listening first
  FakeBluez fake(bus_.address(), {.devices = {d}});
  // Ten hex digits are not an address, so this fails before any adapter call; the call list
  // checked below holds just the calls of the second attempt.
  EXPECT_EQ(connect_serial(bus(), "AA:BB:CC:DD:EE", spec(), 2s).error().kind, BleErrorKind::NotFound);
  auto link = connect_serial(bus(), "aa-bb-cc-dd-ee-01", spec(), 5s);
  ASSERT_TRUE(link.has_value()) << link.error().debug();
  BleLink& l = **link;
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"SetDiscoveryFilter le", "StartDiscovery", "StopDiscovery",
                                                   "Connect", "StartNotify"}));
  // The line has 26 bytes and is split into 20 and 6. The fake turns from 0 by -123.456 to
  // 236.544, and its 22-byte reply comes back as 20 and 2 bytes.
  ASSERT_TRUE(l.write(bytes("+CT,TURNANGLE=-123.456000;")));
  const auto w = fake.writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], (std::pair<std::string, std::string>{"+CT,TURNANGLE=-123.4", "command"}));
  EXPECT_EQ(w[1], (std::pair<std::string, std::string>{"56000;", "command"}));
  EXPECT_EQ(text(l.recv(2s)), "+OK;");
  EXPECT_EQ(text(l.recv(2s)), "+OK,TURNANGLE=236.54");  // 20-byte notifications
  EXPECT_EQ(text(l.recv(2s)), "4;");
  EXPECT_EQ(text(l.recv(0ns)), "none");
  EXPECT_TRUE(l.write({}));

  // This copy is taken while the link is up and is expected to change with it, so it can be
  // watched without calling recv, which would consume the queued data.
  LinkState before = l.state();
  ASSERT_TRUE(l.write(bytes("+BURST;")));
  ASSERT_TRUE(eventually([&] { return !before.is_connected(); }));
  // The link is already down here, yet both notifications must still come out before the error,
  // and the error must repeat on later calls.
  EXPECT_EQ(text(l.recv(2s)), "+DATA=1;");
  EXPECT_EQ(text(l.recv(2s)), "+DATA=2;");
  EXPECT_EQ(text(l.recv(2s)), "error: Disconnected");
  EXPECT_EQ(text(l.recv(2s)), "error: Disconnected");
  EXPECT_EQ(l.write(bytes("+OK;")).error().kind, BleErrorKind::Disconnected);
  l.close();
  l.close();
  // The device dropped the link by itself, which the fake does not record as a call. The single
  // Disconnect therefore comes from the link, and the second close adds none.
  EXPECT_EQ(fake.count("Disconnect"), 1u);
}

TEST_F(BluezTest, FailedWriteMarksTheLinkLost) {
  FakeDevice d = table();
  d.flags = {"write", "notify"};
  FakeBluez fake(bus_.address(), {.devices = {d}});
  auto link = connect_serial(bus(), kTable, spec(), 5s);
  ASSERT_TRUE(link.has_value()) << link.error().debug();
  ASSERT_TRUE((*link)->write(bytes("+OK;")));
  EXPECT_EQ(fake.writes().back().second, "request");  // no write-without-response flag
  fake.set_write_fails(true);
  EXPECT_EQ((*link)->write(bytes("+CT,STOP;")).error().kind, BleErrorKind::Disconnected);
  EXPECT_FALSE((*link)->state().is_connected());
  // The fake records a write before failing it, so an unchanged count shows that the second
  // attempt ended inside the link without reaching the bus.
  const size_t sent = fake.writes().size();
  EXPECT_EQ((*link)->write(bytes("+CT,STOP;")).error().kind, BleErrorKind::Disconnected);
  EXPECT_EQ(fake.writes().size(), sent);
  // Destroying the link without calling close must also stop notifications and disconnect, and
  // both must be done by the time reset returns.
  link->reset();
  EXPECT_EQ(fake.count("StopNotify"), 1u);
  EXPECT_FALSE(fake.connected(0));
}

TEST_F(BluezTest, DeviceWithoutTheSerialService) {
  FakeDevice d = table();
  d.with_service = false;
  FakeBluez fake(bus_.address(), {.devices = {d}});
  auto link = connect_serial(bus(), kTable, spec(), 5s);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().message(), "Bluetooth error: GATT serial service not found on the device");
  EXPECT_TRUE(eventually([&] { return !fake.connected(0); }));
}

TEST_F(BluezTest, LateConnectLeavesNoOpenLink) {
  FakeBluez fake(bus_.address(), {.devices = {table()}});
  // The fake answers Connect after 600 ms and the caller waits 200 ms, so returning within 550 ms
  // proves that it did not wait for the reply.
  fake.set_connect_delay(600ms);
  const auto t0 = std::chrono::steady_clock::now();
  auto link = connect_serial(bus(), kTable, spec(), 200ms);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind, BleErrorKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 550ms);
  // The worker finishes the connection after its caller left and closes it at once.
  EXPECT_TRUE(eventually([&] { return fake.count("Disconnect") == 1; }));
  EXPECT_FALSE(fake.connected(0));
  EXPECT_EQ(fake.count("Connect"), 1u);
}

}  // namespace
}  // namespace qv_ble::bluez
