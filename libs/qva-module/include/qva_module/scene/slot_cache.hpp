#pragma once
// The shape both scene caches share: results computed once per key, either
// on the calling thread (waiting) or on a named worker thread (not waiting,
// the caller is told the result is pending). One mutex guards the slots and
// is never held while a result is computed; every finish wakes all waiters.
//
// Workers are joined when the cache goes (or by `join`), so none runs while
// the program tears down. A worker that cannot be started leaves no slot
// behind: the next lookup of the key tries again.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qva_module::cache {

// Pending, or finished with a result that may be absent (the computation
// failed).
template <class V>
struct Lookup {
  bool pending = false;
  std::shared_ptr<const V> value;

  static Lookup waiting() { return {true, nullptr}; }
  static Lookup finished(std::shared_ptr<const V> v) { return {false, std::move(v)}; }
};

// Starts `body` on a new thread named `name`; none when the thread cannot be
// started. Tests inject a failing one.
using ThreadStart = std::function<std::optional<std::thread>(const std::string& name, std::function<void()> body)>;

inline std::optional<std::thread> start_named(const std::string& name, std::function<void()> body) {
  try {
    return std::thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      body();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

template <class Key, class V>
class SlotCache {
 public:
  using Compute = std::function<std::shared_ptr<const V>()>;

  struct Slot {
    bool pending = true;
    std::shared_ptr<const V> value;
  };

  // The shared part: the module and every worker hold it.
  struct Inner {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Key, Slot>> slots;  // in the order added

    // Stores the result in the key's slot (dropped when the slot went) and
    // wakes every waiter.
    void finish(const Key& key, std::shared_ptr<const V> value) {
      {
        std::lock_guard lock(mutex);
        if (auto* s = find(key)) *s = Slot{false, std::move(value)};
      }
      changed.notify_all();
    }
    void remove(const Key& key) {
      {
        std::lock_guard lock(mutex);
        auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& e) { return e.first == key; });
        if (it != slots.end()) slots.erase(it);
      }
      changed.notify_all();
    }
    Slot* find(const Key& key) {
      for (auto& [k, s] : slots)
        if (k == key) return &s;
      return nullptr;
    }
  };

  SlotCache(size_t capacity, std::string thread_name, ThreadStart start = start_named)
      : inner_(std::make_shared<Inner>()), capacity_(capacity), name_(std::move(thread_name)), start_(std::move(start)) {}
  SlotCache(const SlotCache&) = delete;
  SlotCache& operator=(const SlotCache&) = delete;
  ~SlotCache() { join(); }

  // `make` runs only on a miss, under the cache's lock: it returns the
  // computation (owning its inputs), or none when the inputs cannot be
  // gathered; then nothing is added and the lookup is finished without a
  // result.
  template <class Make>
  Lookup<V> get(const Key& key, Make&& make, bool wait) {
    std::unique_lock lock(inner_->mutex);
    for (;;) {
      if (Slot* s = inner_->find(key)) {
        if (!s->pending) return Lookup<V>::finished(s->value);
        if (!wait) return Lookup<V>::waiting();
        inner_->changed.wait(lock);
        continue;
      }
      break;
    }
    std::optional<Compute> work = make();
    if (!work) return Lookup<V>::finished(nullptr);
    if (inner_->slots.size() >= capacity_) {
      auto it = std::find_if(inner_->slots.begin(), inner_->slots.end(),
                             [](const auto& e) { return !e.second.pending; });
      if (it != inner_->slots.end()) inner_->slots.erase(it);
    }
    inner_->slots.emplace_back(key, Slot{});
    lock.unlock();

    if (wait) {
      auto value = run(*work);
      inner_->finish(key, value);
      return Lookup<V>::finished(std::move(value));
    }
    spawn(key, std::move(*work));
    return Lookup<V>::waiting();
  }

  // Waits for every worker started so far.
  void join() {
    std::vector<Worker> all;
    {
      std::lock_guard lock(workers_mutex_);
      all.swap(workers_);
    }
    for (auto& w : all)
      if (w.thread.joinable()) w.thread.join();
  }

  // For tests: the keys of the slots in list order, and how many are pending.
  std::vector<Key> keys() const {
    std::lock_guard lock(inner_->mutex);
    std::vector<Key> out;
    for (const auto& e : inner_->slots) out.push_back(e.first);
    return out;
  }
  size_t pending() const {
    std::lock_guard lock(inner_->mutex);
    return static_cast<size_t>(
        std::count_if(inner_->slots.begin(), inner_->slots.end(), [](const auto& e) { return e.second.pending; }));
  }
  const std::shared_ptr<Inner>& inner() const { return inner_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // A computation that throws counts as one without a result.
  static std::shared_ptr<const V> run(const Compute& work) {
    try {
      return work();
    } catch (...) {
      return nullptr;
    }
  }

  void spawn(const Key& key, Compute work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto body = [inner = inner_, key, work = std::move(work), done] {
      inner->finish(key, run(work));
      done->store(true, std::memory_order_release);
    };
    std::lock_guard lock(workers_mutex_);
    reap();
    std::optional<std::thread> t = start_(name_, std::move(body));
    if (!t) {
      inner_->remove(key);
      return;
    }
    workers_.push_back(Worker{std::move(*t), std::move(done)});
  }

  // Joins the workers that have finished their slot (each is about to end).
  void reap() {
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done->load(std::memory_order_acquire)) return false;
      w.thread.join();
      return true;
    });
  }

  std::shared_ptr<Inner> inner_;
  size_t capacity_;
  std::string name_;
  ThreadStart start_;
  std::mutex workers_mutex_;
  std::vector<Worker> workers_;
};

}  // namespace qva_module::cache
