#pragma once
// Two exports into one folder at once: the first held inside its first file
// until the second has run.
#include <atomic>
#include <future>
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
// holds its folder, then `second` here; lets the first go before either
// result is looked at, so a failed expectation cannot leave it waiting.
// Returns {first's result, second's result}.
template <class First, class Second>
auto while_held(HeldFs& held, First&& first, Second&& second) {
  auto a = std::async(std::launch::async, std::forward<First>(first));
  held.reached.get_future().wait();
  auto b = std::forward<Second>(second)();
  held.go.set_value();
  auto r = a.get();
  return std::pair{std::move(r), std::move(b)};
}

}  // namespace qva_algo::export_::testing
