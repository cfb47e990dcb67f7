#pragma once
#include <string>

#include "loop/loop_poster.hpp"
#include "models/backend.hpp"

namespace corvina {

struct UpstreamSettings {
  std::string baseUrl;  // e.g. https://api.openai.com/v1
  std::string apiKey;   // never logged
  std::string modelGpt35 = "gpt-3.5-turbo";
  std::string modelGpt4 = "gpt-4";
  long timeoutSeconds = 300;
};

// An OpenAI-compatible chat completions endpoint, streamed. Each request runs on its own worker
// thread (libcurl's easy interface); deltas come back to the loop through the poster.
class UpstreamBackend : public ModelBackend {
public:
  UpstreamBackend(LoopPoster& poster, UpstreamSettings settings);
  std::unique_ptr<Generation> start(const GenerationRequest& request, ReplySink& sink) override;

  // Pure parts, exposed for tests.
  static std::string requestBody(const GenerationRequest& request, const UpstreamSettings& settings);
  // Feeds raw bytes of the upstream's SSE answer; returns the new text deltas and sets `done` on
  // "[DONE]". `pending` keeps an incomplete line between calls.
  static std::string takeDeltas(std::string& pending, const std::string& bytes, bool& done);

private:
  LoopPoster& poster_;
  UpstreamSettings settings_;
};

}  // namespace corvina
