// revopoint-record <folder> [count]: saves `count` (default 5, at most 100)
// raw Y16 depth samples of the first connected Revopoint USB scanner, its
// USB descriptor block and its factory files, byte for byte, for fixtures.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "qv_scanner/revopoint_usb/capture.hpp"
#include "qv_scanner/revopoint_usb/discovery.hpp"
#include "qv_scanner/revopoint_usb/factory.hpp"
#include "qv_scanner/revopoint_usb/frame.hpp"

namespace usb = qv_scanner::revopoint_usb;

namespace {
// Returns 1 so that main can report and leave in one statement, `return fail(...)`. The text goes
// to standard error, apart from the sample lines that main prints on standard output.
int fail(const std::string& what) {
  std::fprintf(stderr, "revopoint-record: %s\n", what.c_str());
  return 1;
}
}  // namespace

// Goes from discovery to descriptors, factory files and samples, and leaves at the first failure
// with status 1, except in the factory reads. Files written before a failure stay in the folder.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return fail("usage: revopoint-record <folder> [count]");
  const std::filesystem::path out = argv[1];
  unsigned count = 5;
  if (argc == 3) {
    const std::string_view s = argv[2];
    // from_chars stops at the first character that is no digit, so the end pointer is compared
    // too: "12x" parses as 12 but is refused, as are "0" and "101".
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), count);
    if (ec != std::errc() || p != s.data() + s.size() || count == 0 || count > 100) return fail("count must be 1 to 100");
  }
  auto found = usb::find_devices({});
  if (!found) return fail(found.error().message());
  if (found->empty()) return fail("no Revopoint scanner on USB");
  const auto& f = found->front();
  if (!f.depth_link) return fail(f.no_node());
  const auto descriptors = usb::read_descriptors(f.descriptors);
  if (auto ec = usb::write_atomic(out / "descriptors.bin", descriptors)) return fail(ec.message());
  auto cap = usb::open_capture(usb::system_v4l2(), *f.depth_link, descriptors);
  if (!cap) return fail(cap.error().error.message());
  // Factory files first: the stream ends with the scanner leaving USB.
  for (bool pl : {false, true}) {
    // A file whose selectors fail the check, or that yields no bytes, is skipped without an error,
    // and the samples are still recorded.
    std::vector<uint8_t> bytes;
    if (usb::check(**cap, usb::kSelOpen, "file read") && usb::check(**cap, usb::kSelChunk, "file read")) {
      usb::XuLine open = usb::Payload::open(pl);
      if ((*cap)->query(usb::kSelOpen, usb::XuRequest::set_cur(open))) {
        for (;;) {
          usb::XuLine chunk{};
          if (!(*cap)->query(usb::kSelChunk, usb::XuRequest::get_cur(chunk))) break;
          auto more = usb::append_chunk(chunk, bytes);
          if (!more || !*more) break;
        }
        // An all-zero line to the selector that took the open request ends the read, also after a
        // chunk query failed.
        usb::XuLine close{};
        (void)(*cap)->query(usb::kSelOpen, usb::XuRequest::set_cur(close));
      }
    }
    if (!bytes.empty()) (void)usb::write_atomic(out / (pl ? "Pl.bin" : "camparam.yaml"), bytes);
  }
  auto size = (*cap)->set_format(800, 600, usb::kY16Fourcc);
  if (!size) return fail(size.error().message());
  if (!*size) return fail("the depth node offers no Y16 800x600 format");
  if (auto r = (*cap)->start(4); !r) return fail(r.error().message());
  std::vector<uint8_t> buf;
  for (unsigned i = 0; i < count;) {
    auto s = (*cap)->next(std::chrono::seconds(3), buf);
    if (!s) return fail(s.error().message());
    if (!*s) return fail("no sample within 3 s");
    char name[32];
    // The index advances here, not in the loop header: a count of 5 gives sample-000 to
    // sample-004.
    std::snprintf(name, sizeof name, "sample-%03u.y16", i++);
    if (auto ec = usb::write_atomic(out / name, buf)) return fail(ec.message());
    std::printf("%s: %zu bytes at %llu us\n", name, (*s)->first, static_cast<unsigned long long>((*s)->second));
  }
  return 0;
}
