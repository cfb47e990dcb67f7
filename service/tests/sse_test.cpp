/*
 * Checks that sseEvent puts each line after "data: ", treats CRLF and CR as line breaks, and ends
 * with a blank line.
 */
#include "streams/sse.hpp"

#include <gtest/gtest.h>

using namespace corvina;

TEST(SseEvent, PutsEveryLineOfTheDataOnItsOwnDataLine) {
  EXPECT_EQ(sseEvent("[DONE]"), "data: [DONE]\n\n");
  EXPECT_EQ(sseEvent("a\nb"), "data: a\ndata: b\n\n");
  EXPECT_EQ(sseEvent("a\r\nb\rc"), "data: a\ndata: b\ndata: c\n\n");
  EXPECT_EQ(sseEvent(""), "data: \n\n");
}
