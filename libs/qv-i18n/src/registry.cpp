/*
 * Keeps the process-wide list of message domains and the current language, and answers translation
 * lookups from them. Domains are asked in the order of registration, and the first that holds the
 * key supplies the text. Lookups share the registry lock, while registration and language switches
 * hold it alone, because they load files into the loaders. The library's own domain is registered
 * on first use by most entry points, before they take that lock.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#ifdef __GLIBC__
#include <pthread.h>
#endif

#include "qv_i18n/i18n.hpp"
#include "qv_i18n_ftl.hpp"

namespace qv_i18n {

namespace {

// Both pointers are borrowed. They must stay valid for the life of the process, since every
// language switch reads the files again.
struct Bundle {
  DomainLoader* loader;
  const FileSource* files;
};

// A reader-writer lock that lets a waiting writer go before new readers, so
// a language switch is not starved by a stream of lookups.
class RwLock {
 public:
#ifdef __GLIBC__
  RwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // With this kind a thread must not take the read lock twice: if a writer queued in between,
    // the second request would wait for the writer and the writer for the first. Code holding the
    // lock must therefore not call tr, has or domains.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~RwLock() { pthread_rwlock_destroy(&lock_); }
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
#else
  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }
  void lock_shared() { lock_.lock_shared(); }
  void unlock_shared() { lock_.unlock_shared(); }

 private:
  std::shared_mutex lock_;
#endif
};

struct Registry {
  RwLock lock;
  std::vector<Bundle> bundles;
  Lang current = Lang::En;
};

// Never destroyed: lookups may come from static destructors and from
// threads that outlive main.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

std::string escape_debug(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Call with the registry lock held exclusively. Only one language is requested; the loader appends
// its own fallback.
std::expected<void, I18nError> select(const Bundle& b, Lang lang) {
  const std::string requested[] = {lang.langid()};
  auto chosen = b.loader->load_languages(requested, *b.files);
  if (!chosen) return std::unexpected(I18nError{b.loader->domain(), std::move(chosen.error())});
  return {};
}

[[noreturn]] void fatal(const I18nError& e) {
  std::fprintf(stderr, "fatal: %s\n", e.message().c_str());
  std::fflush(stderr);
  std::abort();
}

DomainLoader& own_loader() {
  static DomainLoader& loader = new_loader("qv-i18n");
  return loader;
}

std::once_flag own_registered;

// Must run before the caller locks the registry, because register_domain takes the same lock
// exclusively. Threads arriving during the first call wait until it is done.
void ensure_own() {
  std::call_once(own_registered, [] {
    if (auto r = register_domain(own_loader(), ftl_files()); !r) fatal(r.error());
  });
}

template <class Pairs>
std::string lookup(std::string_view key, const Pairs& pairs) {
  ensure_own();
  auto& r = registry();
  std::shared_lock guard(r.lock);
  for (const auto& b : r.bundles) {
    if (!b.loader->has(key)) continue;
    // The shared registry lock keeps set_language out between has and get, so both see the same
    // chain.
    if (std::empty(pairs)) return b.loader->get(key);
    fluent::Args args;
    // A name given twice keeps its last value.
    for (const auto& [name, value] : pairs) args.insert_or_assign(std::string(name), std::string(value));
    return b.loader->get_args(key, args);
  }
  return std::string(key);
}

}  // namespace

std::string I18nError::message() const { return "cannot load translations for " + domain + ": " + source; }

std::string I18nError::debug() const {
  return "I18nError { domain: " + escape_debug(domain) + ", source: " + escape_debug(source) + " }";
}

DomainLoader& new_loader(std::string_view domain) {
  static std::mutex lock;
  // Held by pointer so that growth of the vector does not move a loader, and never freed, so the
  // returned references stay valid.
  static auto* all = new std::vector<std::unique_ptr<DomainLoader>>();
  std::lock_guard guard(lock);
  all->push_back(std::make_unique<DomainLoader>(std::string(domain), "en"));
  return *all->back();
}

std::expected<void, I18nError> register_domain(DomainLoader& loader, const FileSource& files) {
  auto& r = registry();
  std::unique_lock guard(r.lock);
  // A domain name already present is reported as success, but the new loader is neither loaded nor
  // added.
  for (const auto& b : r.bundles)
    if (b.loader->domain() == loader.domain()) return {};
  const Bundle bundle{&loader, &files};
  // Loading comes before the push, so a failed domain stays out of the list and can be registered
  // again.
  if (auto selected = select(bundle, r.current); !selected) return selected;
  r.bundles.push_back(bundle);
  return {};
}

const DomainLoader& register_embedded(std::string_view domain, const FileSource& files) {
  DomainLoader& loader = new_loader(domain);
  if (auto r = register_domain(loader, files); !r) fatal(r.error());
  return loader;
}

std::expected<void, I18nError> set_language(Lang lang) {
  ensure_own();
  auto& r = registry();
  std::unique_lock guard(r.lock);
  // Set before the loads and kept when one fails. Domains ahead of the failing one have then
  // switched, while it and the later ones keep their old language.
  r.current = lang;
  for (const auto& b : r.bundles)
    if (auto selected = select(b, lang); !selected) return selected;
  return {};
}

Lang current() {
  auto& r = registry();
  std::shared_lock guard(r.lock);
  return r.current;
}

std::string tr(std::string_view key) { return lookup(key, std::span<const Arg>{}); }

std::string tr_args(std::string_view key, std::span<const Arg> args) { return lookup(key, args); }

std::string tr_args(std::string_view key, std::initializer_list<Arg> args) {
  return lookup(key, std::span<const Arg>(args.begin(), args.size()));
}

std::string tr_args(std::string_view key, std::span<const std::pair<std::string, std::string>> args) {
  return lookup(key, args);
}

bool has(std::string_view key) {
  ensure_own();
  auto& r = registry();
  std::shared_lock guard(r.lock);
  for (const auto& b : r.bundles)
    if (b.loader->has(key)) return true;
  return false;
}

std::vector<std::string> domains() {
  ensure_own();
  auto& r = registry();
  std::shared_lock guard(r.lock);
  std::vector<std::string> out;
  out.reserve(r.bundles.size());
  for (const auto& b : r.bundles) out.push_back(b.loader->domain());
  return out;
}

const DomainLoader& loader() {
  ensure_own();
  return own_loader();
}

}  // namespace qv_i18n
