/*
 * Sends a support ticket to the server as JSON, or turns it into a mailto link. submit() builds
 * the address and body, makes one blocking POST with libcurl, and sorts the result into sent,
 * unavailable or failed. It reports problems through that outcome and keeps no state between
 * calls.
 */
#include "qv_app/screens/support_client.hpp"

#include <curl/curl.h>

#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "qv_base/version.hpp"
#include "qv_json/json.hpp"

namespace qv_app::screens::support_client {
namespace {

struct Sink {
  std::string body;
  bool over = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t len = size * n;
  // Tested before appending, so the body never grows past the cap; the chunk that would cross it
  // is dropped whole.
  if (s->body.size() + len > kMaxAnswerBytes) {
    s->over = true;
    return 0;  // stops the transfer
  }
  s->body.append(data, len);
  return len;
}

// A bearer token goes over TLS only, except to this computer.
bool loopback_http(std::string_view url) {
  // Each prefix ends in ":" or "/", so a name that merely begins with "localhost", such as
  // localhost.example.com, does not match.
  for (std::string_view p : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                             "http://[::1]:", "http://[::1]/"})
    if (url.starts_with(p)) return true;
  return false;
}

}  // namespace

std::string endpoint(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/api/v1/support/tickets";
}

std::string body(const Ticket& t) {
  nlohmann::ordered_json j;
  j["subject"] = t.subject;
  j["category"] = t.category;
  j["description"] = t.description;
  // Without diagnostics the key is left out rather than sent as null.
  if (t.diagnostics) j["diagnostics"] = *t.diagnostics;
  j["app_version"] = t.app_version;
  // Invalid UTF-8 is replaced in the output; the default handler would throw on it.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TicketOutcome submit(std::string_view base, const std::optional<std::string>& token, const Ticket& ticket,
                     const Options& options) {
  // libcurl does not copy the POST data, so payload must live until the transfer is over. The same
  // holds for sink and errbuf, which it writes to.
  const std::string payload = body(ticket);
  const std::string url = endpoint(base);
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return outcome::Failed{"cannot start the HTTP client"};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string auth;
  if (token) {
    // A header value may not hold line breaks.
    if (token->find_first_of("\r\n") != std::string::npos) {
      curl_slist_free_all(headers);
      return outcome::Failed{"the access token is not a valid header value"};
    }
    auth = "Authorization: Bearer " + *token;
    headers = curl_slist_append(headers, auth.c_str());
  }
  const std::string agent = fmt::format("Quorvex/{}", qv_base::kVersion);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink;
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, loopback_http(url) ? "http,https" : "https");
  // A redirect is not followed, so the token goes to no other address; a 302 ends as "HTTP 302".
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Keeps libcurl from using signals for timeouts, which matters because send_ticket() calls this
  // from a worker thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
  const CURLcode rc = curl_easy_perform(h);
  // The list may be freed only after the transfer, as libcurl uses it without copying.
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // An answer cut at the cap still has its status.
  if (rc != CURLE_OK && !(sink.over && status != 0))
    return outcome::Failed{*errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
  if (status >= 200 && status < 300) {
    // The ticket was accepted, but a body cut at the cap cannot be relied on for an id.
    if (sink.over) return outcome::Sent{};
    auto v = qv_json::parse(sink.body);
    if (v && v->is_object())
      if (auto it = v->find("id"); it != v->end() && it->is_string()) return outcome::Sent{it->get<std::string>()};
    // A missing or non-text id does not turn a 2xx answer into a failure; reporting one would
    // invite a duplicate ticket.
    return outcome::Sent{};
  }
  // These statuses are kept apart from Failed, so a caller can tell a missing or unavailable
  // service from other errors.
  if (status == 404 || status == 501 || status == 503) return outcome::Unavailable{};
  return outcome::Failed{fmt::format("HTTP {}", status)};
}

std::string mailto(const Ticket& t) {
  auto encode = [](std::string_view s) {
    std::string out;
    // The bytes are read as unsigned so that those above 0x7F give two hex digits. A space becomes
    // %20 and é, two bytes in UTF-8, becomes %C3%A9.
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~')
        out += static_cast<char>(c);
      else
        out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  std::string text = t.description;
  if (t.diagnostics) text += "\n\n---\n" + *t.diagnostics;
  const std::string subject = "[" + t.category + "] " + t.subject;
  return fmt::format("mailto:{}?subject={}&body={}", kSupportEmail, encode(subject), encode(text));
}

}  // namespace qv_app::screens::support_client
