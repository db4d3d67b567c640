// The message domain: both languages hold the same 276 keys in the same
// order with the same placeholders, and every key resolves in each.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "qv_i18n/i18n.hpp"
#include "qv_scan_window/popup.hpp"

namespace {

struct Message {
  std::string key;
  std::set<std::string> args;
};

std::vector<Message> messages(std::string_view file) {
  std::vector<Message> out;
  std::istringstream in{std::string(file)};
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find(" = ");
    EXPECT_NE(eq, std::string::npos) << line;
    if (eq == std::string::npos) continue;
    Message m{line.substr(0, eq), {}};
    // Placeholders are written "{ $name }".
    for (size_t at = line.find("{ $"); at != std::string::npos; at = line.find("{ $", at + 3)) {
      const size_t end = line.find(" }", at);
      if (end != std::string::npos) m.args.insert(line.substr(at + 3, end - at - 3));
    }
    out.push_back(m);
  }
  return out;
}

TEST(ScanMessages, BothLanguagesHoldTheSameKeysAndPlaceholders) {
  const auto en = qv_scan_window::assets().get("en/qv-scan-ui.ftl");
  const auto it = qv_scan_window::assets().get("it/qv-scan-ui.ftl");
  ASSERT_TRUE(en && it);
  const auto a = messages(*en), b = messages(*it);
  ASSERT_EQ(a.size(), 276u);
  ASSERT_EQ(b.size(), 276u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].key == "scan-recon-pass") {
      EXPECT_EQ(a[i].args, (std::set<std::string>{"deg", "mm", "rejected", "stops", "tilt"}));
    }
    EXPECT_EQ(a[i].key, b[i].key);
    EXPECT_EQ(a[i].args, b[i].args) << a[i].key;
  }
  // Every key resolves in both languages, to different texts where the
  // Italian is its own (keys left the same are the unit and the badge).
  (void)qv_scan_window::loader();
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It).has_value());
  std::vector<std::string> italian;
  for (const auto& m : a) {
    ASSERT_TRUE(qv_i18n::has(m.key)) << m.key;
    italian.push_back(qv_i18n::tr(m.key));
  }
  ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En).has_value());
  size_t same = 0;
  for (size_t i = 0; i < a.size(); ++i) same += qv_i18n::tr(a[i].key) == italian[i];
  EXPECT_LT(same, 12u);
  EXPECT_EQ(qv_scan_window::t("scan-err-ble-timeout"),
            "The turntable did not answer in time. Move it closer to the computer and try again.");
  EXPECT_EQ(qv_scan_window::tr_n("scan-selected", "12"), "12 points selected");
}

}  // namespace
