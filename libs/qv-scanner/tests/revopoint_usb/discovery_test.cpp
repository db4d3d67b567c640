/*
 * Builds a fake sysfs tree and checks which entries are taken as scanners, how they are named and
 * which video node is chosen for depth.
 */
#include <gtest/gtest.h>

#include "fake_camera.hpp"
#include "qv_scanner/revopoint_usb/discovery.hpp"

namespace qv_scanner::revopoint_usb {
namespace {

using testing::add_device;
using testing::FakeUsbDevice;
using testing::TempDir;

TEST(RevopointDiscovery, FindsScannersAndTheirDepthNodes) {
  TempDir tmp;
  const UsbRoots roots{tmp.path / "sys", "/dev"};
  auto empty = find_devices(roots);  // no folder at all: nothing connected
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Added first but expected last, so the result follows the port names and not the order of
  // creation. Without a serial number the identifier is built from the port, and the other
  // revision gets the general product name.
  add_device(roots.sysfs, FakeUsbDevice{.name = "2-1", .serial = "", .bcd = 0x0418, .devnum = 7, .video = 4});
  add_device(roots.sysfs, FakeUsbDevice{.name = "1-3.2", .serial = "RVP1234", .video = 2});
  add_device(roots.sysfs, FakeUsbDevice{.name = "1-4", .serial = "NONODE", .with_node = false});
  // Another camera and a root hub are ignored.
  testing::write_file(roots.sysfs / "1-5" / "idVendor", "046d\n");
  testing::write_file(roots.sysfs / "1-5" / "idProduct", "110c\n");
  testing::write_file(roots.sysfs / "usb1" / "idVendor", "2207\n");
  auto found = find_devices(roots);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 3u);
  const auto& a = (*found)[0];
  EXPECT_EQ(a.info, (DeviceInfo{"revopoint-usb", "RVP1234", "Revopoint MINI 2 (USB)", "RVP1234"}));
  EXPECT_EQ(a.bus_id, "1");
  EXPECT_EQ(a.address, 5);
  EXPECT_EQ(a.depth_node(), "/dev/video2");  // interface 0, index 0; not the metadata node or interface 2
  // A scanner without a depth node stays in the list and can explain what is absent.
  const auto& nonode = (*found)[1];
  EXPECT_FALSE(nonode.depth_link);
  EXPECT_EQ(nonode.no_node(),
            "no V4L2 video node for interface 0 of 1-4; the camera driver (uvcvideo) may be missing or disabled, or "
            "another program, e.g. a virtual machine USB redirection, may hold the scanner");
  const auto& b = (*found)[2];
  EXPECT_EQ(b.info, (DeviceInfo{"revopoint-usb", "usb-2-1", "Revopoint scanner (USB)", std::nullopt}));
  EXPECT_EQ(b.bus_id, "2");
  EXPECT_EQ(b.address, 7);
  EXPECT_EQ(b.depth_link, "/dev/video4");
  EXPECT_FALSE(read_descriptors(b.descriptors).empty());
}

}  // namespace
}  // namespace qv_scanner::revopoint_usb
