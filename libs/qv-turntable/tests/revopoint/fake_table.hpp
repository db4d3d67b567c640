#pragma once
// An in-memory Revopoint table: it reads the command lines written to its
// link, moves its own platter and answers with the exact notification
// bytes, all on a ManualClock. Knobs put the faults of a real radio link in
// its way.
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_base/numtext.hpp"
#include "qv_ble/ble.hpp"

namespace qv_turntable::revopoint::testing {

using namespace std::chrono_literals;
using Instant = qv_base::Clock::time_point;

struct FakeTable {
  explicit FakeTable(std::shared_ptr<qv_base::ManualClock> c) : clock(std::move(c)) {}

  // --- knobs
  size_t split = 0;              // notifications cut into pieces of this many bytes
  bool ack_without_semicolon = false;
  int lose_acks = 0;             // the next n acknowledgements are not sent
  std::vector<std::string> strays;  // sent before the next answer, once
  std::string fail_on;           // lines containing this are answered "+FAIL;"
  int drop_after_lines = -1;     // the link goes away after this many more lines
  bool report_completion = true;
  std::string completion_text;   // replaces the reached angle in completion reports
  // Fixed answers by line ("" = silence); everything else is simulated.
  std::map<std::string, std::string> answers = {{"+QR,TILTANGLE;", "+DATA=-30,30;"}};
  std::chrono::nanoseconds delay = 10ms;  // answer latency

  // --- platter (its own scale is 0 to 360)
  Instant start{};
  float from = 0.0f, to = 0.0f, speed = 10.0f;

  // --- what happened
  struct Write {
    Instant at;
    size_t size;
  };
  std::vector<Write> writes;            // each characteristic write
  std::vector<std::string> lines;       // complete lines, on every link
  std::vector<Instant> line_ends;       // time of each line's last write
  std::multimap<Instant, std::string> outbox;  // "\x01" = the link drops
  std::optional<Instant> completion_at;
  int generation = 0;
  int links_made = 0;

  std::shared_ptr<qv_base::ManualClock> clock;
  std::string input;

  float angle_at(Instant t) const {
    const float el = t > start ? std::chrono::duration<float>(t - start).count() : 0.0f;
    const float span = to - from, travel = speed * el;
    return std::fabs(span) <= travel ? to : from + std::copysign(travel, span);
  }
  static float reduced(float a) {
    float r = std::fmod(a, 360.0f);
    return r < 0 ? r + 360.0f : r;
  }
  void send(std::string bytes, std::chrono::nanoseconds after) {
    const Instant at = clock->now() + after;
    if (split == 0 || bytes.size() <= split) {
      outbox.emplace(at, std::move(bytes));
      return;
    }
    for (size_t i = 0; i < bytes.size(); i += split) outbox.emplace(at, bytes.substr(i, split));
  }
  void inject(std::string bytes) { outbox.emplace(clock->now(), std::move(bytes)); }
  void ack() {
    if (lose_acks > 0) {
      --lose_acks;
      return;
    }
    send(ack_without_semicolon ? "+OK" : "+OK;", delay);
  }
  void handle(const std::string& l) {
    lines.push_back(l);
    line_ends.push_back(clock->now());
    for (auto& s : strays) send(s, 0ns);
    strays.clear();
    if (drop_after_lines == 0) {
      outbox.emplace(clock->now(), "\x01");
      drop_after_lines = -1;
      return;
    }
    if (drop_after_lines > 0) --drop_after_lines;
    if (!fail_on.empty() && l.find(fail_on) != std::string::npos) return send("+FAIL;", delay);
    if (auto it = answers.find(l); it != answers.end()) {
      if (!it->second.empty()) send(it->second, delay);
      return;
    }
    const Instant now = clock->now();
    auto arg = [&](std::string_view key) { return std::stof(l.substr(l.find(key) + key.size())); };
    if (l == "+QT,CHANGEANGLE;") return send("+DATA=" + qv_base::num_plain(reduced(angle_at(now))) + ";", delay);
    if (l.starts_with("+CT,TURNANGLE=")) {
      // A move under way is extended: the new amount adds to its target.
      const bool moving = angle_at(now) != to;
      from = angle_at(now);
      to = (moving ? to : from) + arg("=");
      start = now;
      ack();
      if (completion_at) {
        auto range = outbox.equal_range(*completion_at);
        for (auto it = range.first; it != range.second; ++it)
          if (it->second.starts_with("+OK,TURNANGLE=")) {
            outbox.erase(it);
            break;
          }
        completion_at.reset();
      }
      if (report_completion) {
        const auto travel = std::chrono::duration<double>(std::fabs(to - from) / speed);
        const std::string a = completion_text.empty() ? qv_base::num_plain(reduced(to)) : completion_text;
        const auto after = std::chrono::duration_cast<std::chrono::nanoseconds>(travel) + delay;
        completion_at = clock->now() + after;
        const size_t saved = split;
        split = 0;
        send((ack_without_semicolon ? "+OK,TURNANGLE=" + a : "+OK,TURNANGLE=" + a + ";"), after);
        split = saved;
      }
      return;
    }
    if (l.starts_with("+CT,TURNSPEED=")) {
      from = angle_at(now);
      start = now;
      speed = 360.0f / arg("=");
      return ack();
    }
    if (l == "+CT,STOP;") {
      from = to = angle_at(now);
      start = now;
      return ack();
    }
    if (l == "+CT,TOZERO;") {
      from = angle_at(now);
      to = std::round(from / 360.0f) * 360.0f;
      start = now;
      return ack();
    }
    ack();  // tilt lines: the tilt reports nothing but the acknowledgement
  }
};

class FakeLink final : public qv_ble::BleLink {
 public:
  explicit FakeLink(std::shared_ptr<FakeTable> t) : table_(std::move(t)), gen_(++table_->generation) {
    ++table_->links_made;
    table_->outbox.clear();
    table_->completion_at.reset();
    table_->input.clear();
  }
  ~FakeLink() override { close(); }

  qv_ble::BleResult<void> write(std::span<const uint8_t> bytes) override {
    if (closed_ || lost_) return std::unexpected(qv_ble::BleError::of(qv_ble::BleErrorKind::Disconnected));
    for (auto piece : qv_ble::chunks(bytes, 20)) {
      table_->writes.push_back({table_->clock->now(), piece.size()});
      table_->input.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
    size_t at;
    while ((at = table_->input.find(';')) != std::string::npos) {
      const std::string l = table_->input.substr(0, at + 1);
      table_->input.erase(0, at + 1);
      table_->handle(l);
    }
    return {};
  }

  qv_ble::BleResult<std::optional<std::vector<uint8_t>>> recv(std::chrono::nanoseconds timeout) override {
    if (closed_ || lost_ || gen_ != table_->generation)
      return std::unexpected(qv_ble::BleError::of(qv_ble::BleErrorKind::Disconnected));
    auto& box = table_->outbox;
    const Instant limit = table_->clock->now() + timeout;
    if (box.empty() || box.begin()->first > limit) {
      table_->clock->sleep_for(timeout);
      return std::optional<std::vector<uint8_t>>();
    }
    auto it = box.begin();
    table_->clock->sleep_until(it->first);
    std::string bytes = it->second;
    box.erase(it);
    if (bytes == "\x01") {
      lost_ = true;
      state_.mark_lost();
      return std::unexpected(qv_ble::BleError::of(qv_ble::BleErrorKind::Disconnected));
    }
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }

  void close() override {
    closed_ = true;
    state_.mark_lost();
  }
  qv_ble::LinkState state() const override { return state_; }

 private:
  std::shared_ptr<FakeTable> table_;
  int gen_;
  bool closed_ = false, lost_ = false;
  qv_ble::LinkState state_;
};

}  // namespace qv_turntable::revopoint::testing
