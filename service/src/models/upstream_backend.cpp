/*
 * Streams a chat reply from an HTTP chat-completions endpoint. requestBody turns a
 * GenerationRequest into the JSON POST, a detached worker thread runs the transfer with libcurl,
 * and takeDeltas pulls text pieces out of the event-stream lines as they arrive. Each piece goes
 * to the loop through the LoopPoster, where the text so far accumulates and is handed to the sink
 * whole. A Shared block (cancel flag and mutex) plus a weak pointer to an alive flag let
 * destroying the generation silence both the worker and tasks already queued, without waiting for
 * the thread.
 */
#include "models/upstream_backend.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "text/json_text.hpp"
#include "text/utf8.hpp"

namespace corvina {

using nlohmann::json;

// Puts an optional system message first, then each turn in order: a turn whose `from` is 2 is sent
// as assistant and every other as user. The GPT-4 id maps to settings.modelGpt4, any other model
// to modelGpt35, and "stream": true asks for the event stream that takeDeltas reads.
std::string UpstreamBackend::requestBody(const GenerationRequest& request, const UpstreamSettings& settings) {
  json messages = json::array();
  if (!request.system.empty()) messages.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& turn : request.turns) {
    messages.push_back({{"role", turn.from == 2 ? "assistant" : "user"}, {"content", turn.content}});
  }
  const std::string& model = request.model == kModelGpt4 ? settings.modelGpt4 : settings.modelGpt35;
  json body = {{"model", model}, {"messages", messages}, {"stream", true}};
  return jsonText(body);
}

// Appends the new bytes to `pending` and consumes only complete lines, so an event cut across two
// reads waits for its newline. Example: bytes `data: {...}\n` followed by `data: {"cho` yield the
// first event's delta and leave `data: {"cho` pending.
std::string UpstreamBackend::takeDeltas(std::string& pending, const std::string& bytes, bool& done) {
  pending += bytes;
  std::string deltas;
  size_t start = 0;
  while (true) {
    size_t end = pending.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = pending.substr(start, end - start);
    start = end + 1;
    // Strips a trailing CR so CRLF line endings parse like LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only data lines carry content; blank separators and other fields are skipped.
    if (line.rfind("data:", 0) != 0) continue;
    std::string data = line.substr(5);
    // One optional space after the colon is not part of the value.
    if (!data.empty() && data.front() == ' ') data.erase(0, 1);
    // The end marker sets `done`, but any lines after it in the buffer are still read.
    if (data == "[DONE]") {
      done = true;
      continue;
    }
    // Non-throwing parse: malformed JSON gives a discarded value and only that line is skipped.
    auto event = json::parse(data, nullptr, false);
    if (event.is_discarded() || !event.is_object()) continue;
    auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty()) continue;
    // Only the first choice is read.
    const auto& choice = (*choices)[0];
    auto delta = choice.find("delta");
    if (delta != choice.end() && delta->is_object()) {
      auto content = delta->find("content");
      if (content != delta->end() && content->is_string()) deltas += content->get<std::string>();
    }
  }
  // Drops the consumed lines; the tail after the last newline stays for the next call.
  pending.erase(0, start);
  return deltas;
}

namespace {

// Held by shared_ptr from the generation, the worker and deliver, so it outlives whichever of them
// ends last.
struct Shared {
  std::atomic<bool> cancelled{false};
  // Held while posting to the loop and while cancelling, so that once the generation is gone no
  // worker is still handing anything to the loop (which may be shutting down).
  std::mutex postMutex;
};

class UpstreamGeneration : public Generation {
public:
  UpstreamGeneration(LoopPoster& poster, const UpstreamSettings& settings, const GenerationRequest& request,
                     ReplySink& sink)
      : sink_(sink), alive_(std::make_shared<bool>(true)), shared_(std::make_shared<Shared>()) {
    std::string body = UpstreamBackend::requestBody(request, settings);
    std::weak_ptr<bool> alive = alive_;
    auto shared = shared_;
    ReplySink* sinkPtr = &sink;
    // Trailing slashes are trimmed so a base ending in `/v1/` gives `/v1/chat/completions` without
    // a double slash.
    std::string url = settings.baseUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/chat/completions";
    std::string key = settings.apiKey;
    long timeout = settings.timeoutSeconds;
    // The accumulated reply is touched only by loop tasks, so the sink always gets the whole text
    // so far rather than a single delta.
    auto text = std::make_shared<std::string>();
    // Every task posted to the loop checks `alive` there, so a cancelled stream hears nothing.
    auto deliver = [&poster, alive, sinkPtr, text, shared](std::string delta, bool end, std::string error) {
      // Holding the mutex makes the cancelled check and the post one step relative to the
      // destructor: once it returns, nothing more is posted.
      std::lock_guard lock(shared->postMutex);
      if (shared->cancelled) return;
      poster.post([alive, sinkPtr, text, delta = std::move(delta), end, error = std::move(error)] {
        if (alive.expired()) return;
        if (!delta.empty()) {
          *text += delta;
          sinkPtr->onText(sanitizeUtf8(*text));
        }
        if (end) sinkPtr->onEnd(error);
      });
    };
    // Everything the worker uses is captured by value, so it needs nothing from the generation
    // once started.
    std::thread([url, key, body, timeout, shared, deliver] {
      struct Transfer {
        std::string pending;
        bool done = false;
        // Transfer lives on the worker's stack through curl_easy_perform, which is where the write
        // callback reaches it via WRITEDATA.
        std::function<void(std::string, bool, std::string)> deliver;
        std::shared_ptr<Shared> shared;
      } transfer{{}, false, deliver, shared};
      CURL* curl = curl_easy_init();
      if (!curl) {
        deliver({}, true, "upstream: cannot start a transfer");
        return;
      }
      curl_slist* headers = nullptr;
      headers = curl_slist_append(headers, "Content-Type: application/json");
      headers = curl_slist_append(headers, "Accept: text/event-stream");
      std::string auth = "Authorization: Bearer " + key;
      // The Authorization header is added only when a key is set.
      if (!key.empty()) headers = curl_slist_append(headers, auth.c_str());
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      // libcurl does not copy POSTFIELDS; `body` stays alive in the lambda until the transfer
      // ends.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
      // Keeps libcurl from using signals for timeouts, as required when it runs on worker threads.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto* t = static_cast<Transfer*>(user);
            // Returning fewer bytes than given makes libcurl abort, so a cancelled generation
            // stops at the next write.
            if (t->shared->cancelled) return 0;
            std::string bytes(data, size * count);
            std::string delta = UpstreamBackend::takeDeltas(t->pending, bytes, t->done);
            if (!delta.empty()) t->deliver(std::move(delta), false, {});
            return size * count;
          });
      // Enabling the progress callback lets cancellation also stop a transfer that is waiting
      // without data; returning nonzero aborts it.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, shared.get());
      curl_easy_setopt(
          curl, CURLOPT_XFERINFOFUNCTION, +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            return static_cast<Shared*>(user)->cancelled ? 1 : 0;
          });
      CURLcode rc = curl_easy_perform(curl);
      long httpStatus = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      // A cancelled transfer ends silently: there is nobody left to tell.
      if (shared->cancelled) return;
      std::string error;
      // A transport error takes precedence; a completed transfer with any status but 200 is
      // reported by its code.
      if (rc != CURLE_OK)
        error = std::string("upstream: ") + curl_easy_strerror(rc);
      else if (httpStatus != 200)
        error = "upstream: HTTP " + std::to_string(httpStatus);
      deliver({}, true, error);
    }).detach();
  }

  // Sets cancelled and drops alive under the mutex, so a deliver already inside the lock finishes
  // posting first and its task then finds alive expired. The thread is not joined; it stops at its
  // next callback.
  ~UpstreamGeneration() override {
    std::lock_guard lock(shared_->postMutex);
    shared_->cancelled = true;
    alive_.reset();
  }

private:
  ReplySink& sink_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

UpstreamBackend::UpstreamBackend(LoopPoster& poster, UpstreamSettings settings)
    : poster_(poster), settings_(std::move(settings)) {}

std::unique_ptr<Generation> UpstreamBackend::start(const GenerationRequest& request, ReplySink& sink) {
  return std::make_unique<UpstreamGeneration>(poster_, settings_, request, sink);
}

}  // namespace corvina
