/*
 * Fetches small documents into memory and release files onto disk through libcurl, and turns each
 * failure into an UpdateError. Both paths configure a handle with make_easy, attach the header
 * callback and a body callback, and let run drive the transfer while it watches the time limits.
 * The callbacks and the loop share a Transfer, extended by Small or File, which records progress
 * and the reason for a stop; the caller reads it once run returns. A release file is written under
 * a partial name, hashed as it arrives, and renamed only when its size and SHA-256 match.
 */
#include "qv_update/download/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "../log.hpp"
#include "qv_base/text.hpp"
#include "qv_base/version.hpp"
#include "qv_update/manifest/url.hpp"

namespace qv_update::download {
namespace {

constexpr std::string_view kTarget = "qv_update::download";
using Clock = std::chrono::steady_clock;

// The once flag lets several threads start their first transfer together without initialising
// libcurl twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string sys_message(int err) { return std::strerror(err); }

std::string ms_text(Millis m) { return std::to_string(m.count()) + " ms"; }

// What a transfer's callbacks report back to the loop.
struct Transfer {
  CURL* easy = nullptr;
  bool head_seen = false;
  bool body_started = false;
  long status = 0;
  // Meaningful only once head_seen is true; until then the clock value is unset, and run tests
  // head_seen before using it.
  Clock::time_point last_data;
  // Set by a callback or the loop to stop the transfer, with the reason.
  std::optional<UpdateError> stop;
  // Takes precedence in client_message, because libcurl's own code for such a stop is only a
  // generic timeout or write error.
  std::optional<std::string> local_failure;  // our own limit, reported as the client's message
};

// Runs for each header line, so headers that trickle in also push back the read limit. Headers of
// a redirect count too, which ends the wait for a first answer.
size_t on_header(char*, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->head_seen = true;
  t->last_data = Clock::now();
  return size * n;
}

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// Sets what both kinds of transfer share. errbuf is written to during the transfer, so it must
// outlive the handle; the callers declare it first, so it is destroyed last. Returns an empty
// pointer when libcurl cannot make a handle.
Curl make_easy(const TransportOptions& o, std::string_view url, const Limits& limits, char* errbuf) {
  global_init();
  Curl easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return easy;
  CURL* e = easy.get();
  // libcurl needs a terminated string, which a string_view does not promise. It copies string
  // options, so this local may end with the function.
  const std::string u(url);
  curl_easy_setopt(e, CURLOPT_URL, u.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent().c_str());
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may only lead to https, whatever the first address was.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(o.buffer));
  if (o.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file->c_str());
  if (limits.connect) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect->count()));
  return easy;
}

// Runs the transfer to its end, enforcing the limits that libcurl has no
// option for. The result is libcurl's code (CURLE_OK when it finished).
CURLcode run(CURL* easy, Transfer& t, const Limits& limits) {
  Multi multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi.get(), easy);
  const auto start = Clock::now();
  // The moment the request was first seen as about to go out. The head limit counts from here, so
  // time spent on name lookup, connecting and the TLS handshake is not charged to it.
  std::optional<Clock::time_point> sent;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    // Only one handle is attached, so the first finished message is the result of the whole
    // transfer. If a body callback refused its data, the result here is a write error.
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
      if (m->msg == CURLMSG_DONE) {
        result = m->data.result;
        done = true;
      }
    if (done || running == 0) break;
    const auto now = Clock::now();
    if (!sent) {
      curl_off_t pre = 0;
      // libcurl reports zero until the connection is ready for the request, hence the test for a
      // positive value.
      if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre) == CURLE_OK && pre > 0) sent = now;
    }
    // The total limit applies throughout, the head limit between request and first header, and the
    // read limit after that. With a read limit of 5000 ms, a body of any length may continue as
    // long as no gap exceeds five seconds.
    if (limits.total && now - start > *limits.total) {
      t.local_failure = "no complete answer within " + ms_text(*limits.total);
    } else if (limits.head && sent && !t.head_seen && now - *sent > *limits.head) {
      t.local_failure = "no answer within " + ms_text(*limits.head) + " of the request";
    } else if (limits.read && t.head_seen && now - t.last_data > *limits.read) {
      t.local_failure = "no data for " + ms_text(*limits.read);
    }
    if (t.local_failure) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // Wakes on network activity or after 20 ms, so the limits above are still tested when nothing
    // arrives; a timeout can be noticed about that much late.
    curl_multi_poll(multi.get(), nullptr, 0, 20, nullptr);
  }
  // The handle belongs to the caller and must be detached before the multi handle is destroyed on
  // return.
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

// Picks the most specific reason: our own limit, then libcurl's detailed text, then the general
// text for the code.
std::string client_message(CURLcode code, const char* errbuf, const Transfer& t) {
  if (t.local_failure) return *t.local_failure;
  if (errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

// --- small documents ---------------------------------------------------------

struct Small : Transfer {
  uint64_t max = 0;
  std::vector<uint8_t> body;
};

// Collects the body up to max bytes. Returning CURL_WRITEFUNC_ERROR makes libcurl end the
// transfer, and the fields of s tell get_small why.
size_t on_small_body(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Small*>(user);
  const size_t len = size * n;
  s->last_data = Clock::now();
  if (!s->body_started) {
    s->body_started = true;
    // By the first body block the final headers are in, so the status is settled and needs reading
    // only once.
    curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &s->status);
  }
  if (s->status != 200) return CURL_WRITEFUNC_ERROR;  // the status says it all; skip the body
  // Tested before the append, so the buffer stays within max. With max 10 and 8 bytes held, a
  // block of 2 fits and a block of 3 stops the transfer.
  if (s->body.size() + len > s->max) {
    s->local_failure = "the answer is larger than " + std::to_string(s->max) + " bytes";
    return CURL_WRITEFUNC_ERROR;
  }
  s->body.insert(s->body.end(), data, data + len);
  return len;
}

// --- release files -----------------------------------------------------------

struct File : Transfer {
  // The pointers here are borrowed from Transport::download and must stay valid until run returns;
  // fd is closed there as well, not by this struct.
  const manifest::Asset* asset = nullptr;
  std::filesystem::path part;
  const Progress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  int fd = -1;
  uint64_t count = 0;
  EVP_MD_CTX* sha = nullptr;

  // Creates the partial file (emptied: nothing is resumed) and reports 0.
  bool open_part() {
    // O_NOFOLLOW makes the open fail if the partial name is a symbolic link, so the download
    // cannot be written through it to another place.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      stop = UpdateError::install(part.string() + ": " + sys_message(errno));
      return false;
    }
    if (*progress) (*progress)(0, asset->size);
    if (cancel->load()) {
      stop = UpdateError::cancelled();
      return false;
    }
    return true;
  }
};

// Handles one block: count, hash, write, report progress, then look at the cancel flag. The
// partial file is opened on the first block of a 200 answer, so an error page never reaches the
// disk.
size_t on_file_body(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<File*>(user);
  const size_t len = size * n;
  f->last_data = Clock::now();
  if (!f->body_started) {
    f->body_started = true;
    curl_easy_getinfo(f->easy, CURLINFO_RESPONSE_CODE, &f->status);
    if (f->status != 200) return CURL_WRITEFUNC_ERROR;
    if (!f->open_part()) return CURL_WRITEFUNC_ERROR;
  }
  if (f->status != 200) return CURL_WRITEFUNC_ERROR;
  f->count += len;
  // Checked before hashing and writing, so bytes beyond the announced size are not stored and an
  // endless answer cannot fill the disk.
  if (f->count > f->asset->size) {
    f->stop = UpdateError::damaged();
    return CURL_WRITEFUNC_ERROR;
  }
  EVP_DigestUpdate(f->sha, data, len);
  // write may take only part of the block or be interrupted by a signal, so it repeats from the
  // first unwritten byte.
  for (size_t done = 0; done < len;) {
    const ssize_t w = ::write(f->fd, data + done, len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      f->stop = UpdateError::install(f->part.string() + ": " + sys_message(errno));
      return CURL_WRITEFUNC_ERROR;
    }
    done += static_cast<size_t>(w);
  }
  if (*f->progress) (*f->progress)(f->count, f->asset->size);
  if (f->cancel->load()) {
    f->stop = UpdateError::cancelled();
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Expects computed in lower case, as hex produces it. Only the announced side is trimmed and
// lowered, so " AB " equals "ab".
bool same_hex(std::string_view computed, std::string_view announced) {
  announced = qv_base::trim_ascii(announced);
  if (computed.size() != announced.size()) return false;
  for (size_t i = 0; i < computed.size(); ++i) {
    char a = announced[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != computed[i]) return false;
  }
  return true;
}

}  // namespace

std::string user_agent() { return "Quorvex/" + std::string(qv_base::kVersion); }

// Stays in the folder of dest, so the final rename does not cross file systems. For "d/app.bin"
// the result is "d/app.bin.part".
std::filesystem::path part_path(const std::filesystem::path& dest) {
  return dest.parent_path() / (dest.filename().string() + ".part");
}

// Writes the high half of each byte first: 0x0a becomes "0a".
std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::expected<std::vector<uint8_t>, UpdateError> Transport::get_small(std::string_view url) const {
  char errbuf[CURL_ERROR_SIZE] = {};
  Curl easy = make_easy(options_, url, options_.small, errbuf);
  if (!easy) return std::unexpected(UpdateError::offline("cannot start an HTTP request"));
  Small s;
  s.easy = easy.get();
  s.max = options_.small_max;
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  // libcurl keeps a pointer to the header list instead of copying it, so the list must live until
  // the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(headers, &curl_slist_free_all);
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header);
  // The callback casts its void pointer to Transfer, so the pointer has to be converted to that
  // base before its type is lost.
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, static_cast<Transfer*>(&s));
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, on_small_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &s);
  const CURLcode code = run(easy.get(), s, options_.small);
  // Without a body the callback never read the status. It stays 0 when no answer came at all.
  if (!s.body_started) curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &s.status);
  const std::string u(url);
  // The status is judged before the code, because a refused error page also ends in a write error;
  // the HTTP status is the useful reason then.
  if (s.status != 0 && s.status != 200 && (code == CURLE_OK || s.body_started || s.head_seen))
    return std::unexpected(UpdateError::server(u + ": HTTP " + std::to_string(s.status)));
  if (code != CURLE_OK) {
    const std::string msg = client_message(code, errbuf, s);
    // Once a body has begun the server was reached, so a broken or oversized answer counts as a
    // server error rather than as being offline.
    if (s.body_started) return std::unexpected(UpdateError::server(u + ": " + msg));
    return std::unexpected(UpdateError::offline(msg));
  }
  return std::move(s.body);
}

std::expected<void, UpdateError> Transport::download(const manifest::Asset& asset, const std::filesystem::path& dest,
                                                     const Progress& progress, const std::atomic<bool>& cancel) const {
  // check_url returns the reason for a refusal, and nothing when the address is acceptable.
  if (auto refused = manifest::check_url(asset.url)) return std::unexpected(UpdateError::server(*refused));
  char errbuf[CURL_ERROR_SIZE] = {};
  Curl easy = make_easy(options_, asset.url, options_.file, errbuf);
  if (!easy) return std::unexpected(UpdateError::offline("cannot start an HTTP request"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(UpdateError::install("SHA-256 is not available"));
  File f;
  f.easy = easy.get();
  f.asset = &asset;
  f.part = part_path(dest);
  f.progress = &progress;
  f.cancel = &cancel;
  f.sha = sha.get();
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, static_cast<Transfer*>(&f));
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, on_file_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &f);
  const CURLcode code = run(easy.get(), f, options_.file);

  // Shared exit for failures after the transfer: closes the file, then deletes the partial one. An
  // error while deleting is ignored so that the original reason is reported.
  auto fail = [&](UpdateError e) -> std::expected<void, UpdateError> {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    std::error_code ec;
    if (f.body_started || f.stop) std::filesystem::remove(f.part, ec);
    return std::unexpected(std::move(e));
  };
  // Comes first, because a stop set by a callback also shows up as a libcurl write error, which
  // would hide the real reason.
  if (f.stop) return fail(*f.stop);
  if (!f.body_started) curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &f.status);
  if (f.status != 0 && f.status != 200 && (code == CURLE_OK || f.head_seen))
    return fail(UpdateError::server(asset.url + ": HTTP " + std::to_string(f.status)));
  if (code != CURLE_OK) {
    // All announced bytes arrived and the transfer still failed, for instance because the server
    // promised a longer body. That is a mismatch with the announced size, not a lost connection.
    if (f.body_started && f.count >= asset.size) return fail(UpdateError::damaged());
    return fail(UpdateError::offline(client_message(code, errbuf, f)));
  }
  // An empty body: the partial file is still made, as for any answer.
  if (!f.body_started) {
    f.body_started = true;
    if (!f.open_part()) return fail(*f.stop);
  }
  // Flushes the contents before the rename, so the final name is not given to data that is still
  // waiting to be written.
  if (::fsync(f.fd) != 0) return fail(UpdateError::install(f.part.string() + ": " + sys_message(errno)));
  std::array<uint8_t, 32> digest{};
  unsigned int dn = 0;
  EVP_DigestFinal_ex(sha.get(), digest.data(), &dn);
  const std::string got = hex(digest);
  // The callback already stops a file that is too long; this also catches one that is too short or
  // has the right length but other contents.
  if (f.count != asset.size || !same_hex(got, asset.sha256)) {
    log::warn(kTarget, asset.url + ": " + std::to_string(f.count) + " bytes, SHA-256 " + got + "; announced " +
                           std::to_string(asset.size) + " bytes, " + asset.sha256);
    return fail(UpdateError::damaged());
  }
  if (::close(f.fd) != 0) {
    // The descriptor must not be closed again after a failed close, so fail is told there is none.
    f.fd = -1;
    return fail(UpdateError::install(f.part.string() + ": " + sys_message(errno)));
  }
  f.fd = -1;
  std::error_code ec;
  // On POSIX systems this replaces an existing dest in one step, so a reader sees either the old
  // file or the complete new one.
  std::filesystem::rename(f.part, dest, ec);
  if (ec) return fail(UpdateError::install(dest.string() + ": " + ec.message()));
  return {};
}

std::expected<std::vector<uint8_t>, UpdateError> get_small(std::string_view url) { return Transport().get_small(url); }

std::expected<void, UpdateError> download(const manifest::Asset& asset, const std::filesystem::path& dest,
                                          const Progress& progress, const std::atomic<bool>& cancel) {
  return Transport().download(asset, dest, progress, cancel);
}

}  // namespace qv_update::download
