/*
 * Checks two static helpers of UpstreamBackend. requestBody turns a GenerationRequest into a
 * streaming chat body that uses the configured model names. takeDeltas pulls content out of
 * server-sent event bytes across calls, keeping a pending buffer held by the caller.
 */
#include "models/upstream_backend.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace corvina;
using nlohmann::json;

TEST(UpstreamRequest, SendsThePromptAsSystemAndMapsModelsAndRoles) {
  UpstreamSettings settings;
  settings.modelGpt35 = "small";
  settings.modelGpt4 = "large";
  // Turns are numbered 1 for the user and 2 for the assistant, and the system prompt goes first as
  // a system message.
  GenerationRequest request{kModelGpt4, "be brief", {{1, "q1"}, {2, "r1"}, {1, "q2"}}};
  auto body = json::parse(UpstreamBackend::requestBody(request, settings));
  EXPECT_EQ(body["model"], "large");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"system","content":"be brief"},{"role":"user","content":"q1"},
                                              {"role":"assistant","content":"r1"},{"role":"user","content":"q2"}])"));
  request.model = kModelGpt35;
  // With an empty system prompt no system message is sent, which leaves only the three turns.
  request.system.clear();
  body = json::parse(UpstreamBackend::requestBody(request, settings));
  EXPECT_EQ(body["model"], "small");
  EXPECT_EQ(body["messages"].size(), 3u);
}

TEST(UpstreamDeltas, CollectsContentAcrossSplitLinesAndStopsAtDone) {
  std::string pending;
  bool done = false;
  std::string stream =
      "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"你\"}}]}\r\n\r\n"
      ": keep-alive comment\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"好\"}}]}\n\n"
      "data: not json\n\n"
      "data: {\"choices\":[]}\n\n"
      "data: [DONE]\n\n";
  std::string text;
  // Fed in awkward pieces, as the network delivers it.
  for (size_t i = 0; i < stream.size(); i += 7) text += UpstreamBackend::takeDeltas(pending, stream.substr(i, 7), done);
  EXPECT_EQ(text, "你好");
  EXPECT_TRUE(done);
  // pending is empty at the end, so nothing is held back after [DONE].
  EXPECT_TRUE(pending.empty());
}
