#include "models/offline_backend.hpp"

#include <event2/event.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "models/offline_reply.hpp"

using namespace corvina;

TEST(FirstPieceTick, TakesTheTickOfThePaceWithTheFewestRepliesDueWithinOnePace) {
  struct Case {
    int64_t now;
    int64_t ticksPerPiece;
    std::vector<size_t> due;
    int64_t expected;
  };
  const Case cases[] = {
      {0, 3, {0, 0, 0}, 3},    // nothing due: one pace after the start, as a lone reply always had it
      {10, 3, {5, 5, 5}, 13},  // all shares equal: the same
      {10, 3, {5, 4, 5}, 13},  // 13 % 3 == 1 has the fewest
      {10, 3, {2, 5, 5}, 12},  // 12 % 3 == 0
      {10, 3, {5, 5, 2}, 11},  // 11 % 3 == 2: sooner than one pace, never later
      {10, 3, {1, 5, 1}, 12},  // of equals the latest
      {7, 1, {40}, 8},         // one tick per piece: the next tick
      {100, 4, {3, 3, 3, 0}, 103},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstPieceTick(c.now, c.ticksPerPiece, c.due), c.expected)
        << "now " << c.now << ", " << c.ticksPerPiece << " ticks per piece";
  }
}

namespace {

// Records a reply's texts and its end; the backend's loop stops once every reply has ended.
struct Recorder : ReplySink {
  std::vector<std::string> texts;
  bool ended = false;
  int* open = nullptr;
  event_base* base = nullptr;
  std::unique_ptr<Generation> generation;
  void onText(const std::string& whole) override { texts.push_back(whole); }
  void onEnd(const std::string& error) override {
    EXPECT_EQ(error, "");
    ended = true;
    generation.reset();
    if (--*open == 0) event_base_loopbreak(base);
  }
};

}  // namespace

TEST(OfflineBackend, RepliesStartedTogetherEachGetEveryPieceInOrderToTheirEnd) {
  std::unique_ptr<event_base, decltype(&event_base_free)> base(event_base_new(), &event_base_free);
  event_base_priority_init(base.get(), kLoopPriorities);
  // Three ticks of 10 ms per piece, a few pieces per reply.
  OfflineBackend backend(base.get(), 30, 400);
  constexpr int kReplies = 12;
  std::vector<Recorder> replies(kReplies);
  int open = kReplies;
  for (int i = 0; i < kReplies; ++i) {
    Recorder& r = replies[static_cast<size_t>(i)];
    r.open = &open;
    r.base = base.get();
    GenerationRequest request;
    request.model = "gpt-3.5-turbo";
    request.turns = {{1, "问题 " + std::to_string(i)}};
    r.generation = backend.start(request, r);
  }
  event_base_dispatch(base.get());
  for (int i = 0; i < kReplies; ++i) {
    const Recorder& r = replies[static_cast<size_t>(i)];
    EXPECT_TRUE(r.ended);
    const std::string whole = offlineReply("问题 " + std::to_string(i), "gpt-3.5-turbo", "");
    ASSERT_FALSE(r.texts.empty());
    EXPECT_EQ(r.texts.back(), whole);
    EXPECT_EQ(r.texts.size(), splitForStreaming(whole, 400).size());
    for (size_t n = 1; n < r.texts.size(); ++n) EXPECT_EQ(r.texts[n].rfind(r.texts[n - 1], 0), 0u);
  }
}
