#include "sms/gateway.hpp"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "sms/body.hpp"

namespace corvina {

struct HttpSmsSender::Shared {
  std::atomic<bool> stopping{false};
  std::atomic<int> inFlight{0};
  // Held while a worker posts to the loop and while the sender stops, so that once the sender is
  // gone no worker hands anything to a loop that may be shutting down.
  std::mutex postMutex;
};

namespace {

// The gateway's verdict: empty when it took the message (any 2xx), else what went wrong.
std::string post(const std::string& url, const std::string& body, const std::string& header, long timeoutMs,
                 long connectTimeoutMs, const std::atomic<bool>& stopping) {
  CURL* curl = curl_easy_init();
  if (!curl) return "cannot start a transfer";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!header.empty()) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The answer's body is of no interest (and could be large); only the status counts.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopping);
  curl_easy_setopt(
      curl, CURLOPT_XFERINFOFUNCTION, +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
      });
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc == CURLE_OPERATION_TIMEDOUT) return "no answer within " + std::to_string(timeoutMs) + " ms";
  if (rc != CURLE_OK) return curl_easy_strerror(rc);
  if (status < 200 || status > 299) return "HTTP " + std::to_string(status);
  return {};
}

}  // namespace

HttpSmsSender::HttpSmsSender(LoopPoster& poster, SmsGatewaySettings settings, Logger log)
    : poster_(poster),
      settings_(std::move(settings)),
      bodyTemplate_(parseSmsBodyTemplate(settings_.bodyTemplate)),
      log_(std::move(log)),
      shared_(std::make_shared<Shared>()) {}

HttpSmsSender::~HttpSmsSender() {
  std::lock_guard lock(shared_->postMutex);
  shared_->stopping = true;
}

void HttpSmsSender::send(const std::string& phone, const std::string& code, Done done) {
  std::string who = maskedPhone(phone);
  if (shared_->inFlight >= settings_.maxInFlight) {
    log_("SMS gateway: not sending to " + who + ": " + std::to_string(settings_.maxInFlight) + " sends still open");
    done("too many sends open");
    return;
  }
  ++shared_->inFlight;
  std::string body = fillSmsBody(bodyTemplate_, phone, code);
  std::string header = settings_.secretHeader.empty() ? "" : settings_.secretHeader + ": " + settings_.secret;
  std::thread([this, shared = shared_, url = settings_.url, body = std::move(body), header = std::move(header),
               timeout = settings_.timeoutMs, connectTimeout = settings_.connectTimeoutMs, who = std::move(who),
               done = std::move(done)]() mutable {
    std::string failure = post(url, body, header, timeout, connectTimeout, shared->stopping);
    std::lock_guard lock(shared->postMutex);
    --shared->inFlight;
    if (shared->stopping) return;
    // `this` is alive here: the destructor waits for postMutex and sets `stopping` first.
    poster_.post([log = log_, failure = std::move(failure), who = std::move(who), done = std::move(done)] {
      if (!failure.empty()) log("SMS gateway: sending to " + who + " failed: " + failure);
      done(failure);
    });
  }).detach();
}

}  // namespace corvina
