/*
 * Finds the scanner by walking the sysfs USB folders and matching vendor and product id. For each
 * match find_devices gathers the bus position, the serial number, the descriptor path and the
 * video node of interface 0. The small helpers turn missing or malformed attributes into empty
 * optionals, so an incomplete device entry is passed over or filled with defaults instead of
 * failing the search.
 */
#include "qv_scanner/revopoint_usb/discovery.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <fstream>

#include "qv_base/text.hpp"
#include "qv_scanner/revopoint_usb/calib.hpp"

namespace qv_scanner::revopoint_usb {

namespace fs = std::filesystem;

namespace {
constexpr size_t kAttrBudget = 4096;
constexpr size_t kDescriptorBudget = 64 * 1024;

// sysfs ends its values with a newline, which has to go because number accepts no trailing
// characters.
std::optional<std::string> attr(const fs::path& p) {
  auto s = read_small_file(p, kAttrBudget, nullptr);
  if (!s) return std::nullopt;
  while (!s->empty() && (s->back() == '\n' || s->back() == ' ' || s->back() == '\r')) s->pop_back();
  return s;
}

// Parses the whole text or nothing: in base 16 the text 0419 gives 0x0419, while a rest after the
// digits or a value too large for T gives an empty optional.
template <class T>
std::optional<T> number(const std::optional<std::string>& s, int base) {
  if (!s || s->empty()) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v, base);
  if (ec != std::errc() || p != s->data() + s->size()) return std::nullopt;
  return v;
}

// The capture node of one interface folder: its video4linux child with
// index 0 (uvcvideo adds a metadata node with index 1 next to it).
std::optional<std::string> video_node(const fs::path& iface, const fs::path& dev) {
  std::error_code ec;
  std::vector<std::pair<int, std::string>> nodes;
  for (const auto& e : fs::directory_iterator(iface / "video4linux", ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("video")) continue;
    // A node with an unreadable index counts as index 0, so it can still be chosen.
    nodes.emplace_back(number<int>(attr(e.path() / "index"), 10).value_or(0), name);
  }
  if (nodes.empty()) return std::nullopt;
  // Sorts by index, then by name: (1, video3) and (0, video2) put video2 first, and the result is
  // that name under dev.
  std::sort(nodes.begin(), nodes.end());
  if (nodes.front().first != 0) return std::nullopt;
  return (dev / nodes.front().second).string();
}
}  // namespace

std::string Found::no_node() const {
  return fmt::format(
      "no V4L2 video node for interface 0 of {}; the camera driver (uvcvideo) may be missing or disabled, or another "
      "program, e.g. a virtual machine USB redirection, may hold the scanner",
      instance_id);
}

// An unreadable file gives an empty vector, not an error, so the camera can still be opened.
std::vector<uint8_t> read_descriptors(const fs::path& p) {
  auto s = read_small_file(p, kDescriptorBudget, nullptr);
  if (!s) return {};
  return std::vector<uint8_t>(s->begin(), s->end());
}

// An unreadable sysfs folder gives an empty list; availability is what reports that case.
ScanResult<std::vector<Found>> find_devices(const UsbRoots& roots) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(roots.sysfs, ec)) {
    const std::string n = e.path().filename().string();
    // Names with a colon are interfaces, such as 1-2:1.0, and names like usb1 are root hubs, so
    // what remains are devices.
    if (n.find(':') == std::string::npos && !n.starts_with("usb")) names.push_back(n);
  }
  // Directory order is unspecified; sorting makes the result the same on each call.
  std::sort(names.begin(), names.end());
  std::vector<Found> out;
  for (const auto& name : names) {
    const fs::path d = roots.sysfs / name;
    // An unreadable id is an empty optional, which is unequal to the constant, so that device is
    // skipped too.
    if (number<uint16_t>(attr(d / "idVendor"), 16) != kVendorId || number<uint16_t>(attr(d / "idProduct"), 16) != kProductId) {
      continue;
    }
    Found f;
    f.instance_id = name;
    f.bus_id = attr(d / "busnum").value_or("");
    f.address = number<uint8_t>(attr(d / "devnum"), 10).value_or(0);
    // The serial number makes an id that survives replugging at another port. Without one the id
    // comes from the port path: folder 1-2.4 gives usb-1-2.4, which changes with the port.
    auto serial = attr(d / "serial");
    if (serial) serial = std::string(qv_base::trim_ascii(qv_base::utf8_lossy(*serial)));
    const auto bcd = number<uint16_t>(attr(d / "bcdDevice"), 16);
    f.info.backend = "revopoint-usb";
    // sysfs names are "{bus}-{ports}", ports joined by "."
    f.info.id = serial && !serial->empty() ? *serial : "usb-" + name;
    f.info.name = bcd == 0x0419 ? "Revopoint MINI 2 (USB)" : "Revopoint scanner (USB)";
    if (serial && !serial->empty()) f.info.serial = *serial;
    f.descriptors = d / "descriptors";
    for (const auto& e : fs::directory_iterator(d, ec)) {
      const std::string n = e.path().filename().string();
      // Interface folders start with the device name and a colon. A missing interface number is
      // not taken for 0.
      if (!n.starts_with(name + ":") || number<int>(attr(e.path() / "bInterfaceNumber"), 16) != 0) continue;
      f.depth_link = video_node(e.path(), roots.dev);
      if (f.depth_link) break;
    }
    // A scanner without a video node is kept with an empty depth_link, so the caller can tell it
    // from an absent one.
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace qv_scanner::revopoint_usb
