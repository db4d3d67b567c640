/*
 * Turns print job errors into codes and message keys, passes a worker's progress to its reader
 * through atomics, and counts running worker threads. A JobError goes through job_code into a
 * Failure, whose key() then picks the message. Progress is written and read without a lock, so the
 * order of its stores and loads matters. The thread count is one record for the whole process:
 * each thread_started needs its thread_ended, or wait_for_workers runs to its bound.
 */
#include "qv_print_window/work/worker.hpp"

#include <pthread.h>

#include <array>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "qv_diagnostics/layer/layer.hpp"

namespace qv_print_window::work {

namespace {

// The codes whose messages exist; any other gives "print-err-other".
constexpr std::array<std::string_view, 17> kKnown = {
    "no-parts",         "internal",          "invalid-part",       "part-too-big", "part-too-tall", "model-mismatch",
    "invalid-layout",   "fitting-contact",   "invalid-settings",   "invalid-footprint", "island-unsupported", "io",
    "write",            "file",              "mesh",               "read",         "no-folder"};

}  // namespace

std::string Failure::key() const {
  std::string_view rest = code;
  // "print-" is 6 characters: "print-io" becomes "io" and gives "print-err-io", while
  // "print-cancelled" is not in the table and gives "print-err-other". A code without the prefix
  // is looked up as it stands.
  if (rest.starts_with("print-")) rest.remove_prefix(6);
  for (auto k : kKnown)
    if (rest == k) return "print-err-" + std::string(rest);
  return "print-err-other";
}

std::string job_code(const qv_print::job::JobError& e) {
  using K = qv_print::job::JobError::Kind;
  switch (e.kind) {
    case K::NoParts: return "print-no-parts";
    case K::InvalidPart: return "print-invalid-part";
    case K::InvalidSettings: return "print-invalid-settings";
    case K::Unsupported:
      if (e.support) {
        using S = qv_print::support::SupportError::Kind;
        if (e.support->kind == S::FittingContact) return "print-fitting-contact";
        if (e.support->kind == S::IslandUnsupported) return "print-island-unsupported";
      }
      // Other support failures keep their own code (shown as the general message).
      return e.code();
    case K::Layout:
      if (e.layout) {
        using L = qv_print::layout::LayoutError::Kind;
        switch (e.layout->kind) {
          case L::PartTooTall: return "print-part-too-tall";
          case L::PartTooBig: return "print-part-too-big";
          case L::InvalidFootprint: return "print-invalid-footprint";
          case L::InvalidLayout: return "print-invalid-layout";
        }
      }
      // Reached when the error carries no layout detail, or a kind the inner switch does not list.
      return "print-invalid-layout";
    case K::Goo: return "print-file";
    case K::Io: return "print-io";
    case K::Mesh: return "print-mesh";
    case K::Cancelled: return "print-cancelled";
    case K::VatOverflow: return "print-vat-overflow";
  }
  return e.code();
}

Failure Failure::of_job(const qv_print::job::JobError& e) { return {job_code(e), e.message()}; }

void Progress::set(Step step, float fraction) {
  fraction_bits_.store(std::bit_cast<uint32_t>(fraction), std::memory_order_relaxed);
  n_.store(step.n, std::memory_order_relaxed);
  of_.store(step.of, std::memory_order_relaxed);
  // Stored last, with release, to pair with the acquire load in get(): a reader that sees this tag
  // also sees a fraction and layer numbers at least as new as this call's.
  tag_.store(static_cast<uint32_t>(step.kind), std::memory_order_release);
  // Runs on the thread that called set(), after the stores, so a slow callback holds up that
  // thread.
  if (on_set) on_set(Value{step, fraction});
}

Progress::Value Progress::get() const {
  Value v;
  const uint32_t tag = tag_.load(std::memory_order_acquire);
  v.fraction = std::bit_cast<float>(fraction_bits_.load(std::memory_order_relaxed));
  // The cases rely on Reading, Placing and Layers being 0, 1 and 2, because set() stores the
  // enum's number. A new kind without its own case would be read as Saving.
  switch (tag) {
    case 0: v.step.kind = StepKind::Reading; break;
    case 1: v.step.kind = StepKind::Placing; break;
    case 2:
      v.step.kind = StepKind::Layers;
      v.step.n = n_.load(std::memory_order_relaxed);
      v.step.of = of_.load(std::memory_order_relaxed);
      break;
    default: v.step.kind = StepKind::Saving; break;
  }
  return v;
}

namespace detail {

void name_thread(const std::string& name) {
  // The system keeps 15 bytes of a name.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

void log_start_failure(const std::string& what) {
  qv_diagnostics::layer::log(spdlog::level::err, "qv_print_ui::work", "cannot start the print work: " + what,
                             {{"code", "print-internal"}});
}

namespace {

// Never destroyed: threads may still end while the program exits.
struct Live {
  std::mutex m;
  std::condition_variable cv;
  size_t running = 0;
};

Live& live() {
  static Live* l = new Live();
  return *l;
}

}  // namespace

void thread_started() {
  std::lock_guard lock(live().m);
  ++live().running;
}

void thread_ended() {
  Live& l = live();
  std::lock_guard lock(l.m);
  // Waiters only care about zero, so earlier decrements wake nobody.
  if (--l.running == 0) l.cv.notify_all();
}

}  // namespace detail

bool wait_for_workers(std::chrono::milliseconds bound) {
  detail::Live& l = detail::live();
  std::unique_lock lock(l.m);
  // Returns true at once when no worker runs, and false if some still run when the bound is over.
  // The predicate is checked again after each wake-up.
  return l.cv.wait_for(lock, bound, [&] { return l.running == 0; });
}

}  // namespace qv_print_window::work
