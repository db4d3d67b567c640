#pragma once
// Two exports into one folder at once: the first held inside its first file
// until the second has run.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "faulty_fs.hpp"

namespace qva_algo::export_::testing {

// The file system with the first file an export creates held back until
// the test lets it go: that export then holds its folder.
struct HeldFs final : qva_testkit::ForwardingFs {
  std::promise<void> reached, go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> first{true};
  std::expected<std::unique_ptr<fsw::File>, std::error_code> create_new(const std::filesystem::path& p) override {
    if (first.exchange(false)) {
      reached.set_value();
      released.wait();
    }
    return os.create_new(p);
  }
};

// Runs `first` (an export through a `HeldFs`) on another thread until it
// holds its folder, or ended without creating a file, then `second` here;
// lets the first go before either result is looked at, so a failed
// expectation cannot leave it waiting. Returns {first's result, second's
// result}.
template <class First, class Second>
auto while_held(HeldFs& held, First&& first, Second&& second) {
  auto a = std::async(std::launch::async, std::forward<First>(first));
  std::optional<std::invoke_result_t<Second>> b;
  {
    // Let go however this block is left: the first may wait to be released.
    struct Release {
      std::promise<void>& go;
      ~Release() { go.set_value(); }
    } release{held.go};
    const auto reached = held.reached.get_future();
    while (reached.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           a.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    }
    b.emplace(std::forward<Second>(second)());
  }
  auto r = a.get();
  return std::pair{std::move(r), std::move(*b)};
}

}  // namespace qva_algo::export_::testing
