#pragma once
// A reply stream's reader as HTTP sees it: the events as chunks of an open response (or as the
// plain body to an HTTP/1.0 reader), written straight to the socket when nothing else waits.
// The reply's events are cumulative, so while the reader has not taken what was sent before, a
// new event replaces the one that waits instead of queueing behind it. A reader that takes no
// bytes at all for the stall time, or falls the backlog behind, is dropped.
#include <event2/http.h>

#include <chrono>
#include <functional>
#include <string>

#include "http/connection_guard.hpp"
#include "streams/reply_stream.hpp"

namespace corvina {

class HttpReplyOutput : public ReplyOutput {
public:
  // The response must have been started (evhttp_send_reply_start). `slowReader` is told of each
  // reader dropped for being `backlogBytes` behind.
  HttpReplyOutput(evhttp_request* req, ConnectionGuard& guard, size_t backlogBytes, int stallMs,
                  std::function<void()> slowReader);
  ~HttpReplyOutput() override;

  void write(std::span<const std::string_view> event) override;
  void writeNewest(std::span<const std::string_view> event) override;
  void close(std::string_view lastEvent) override;

private:
  evbuffer* output() const;
  // True when the reader has taken no bytes of what waits for it for the stall time.
  bool stalled();
  // The event that waits goes out once what was sent before it has been taken.
  void sendWaiting();
  // Sends the pieces (framed as a chunk when chunked); what the socket does not take waits in
  // the connection's buffer.
  void send(std::span<const std::string_view> event);
  // The same framing, kept for later in `into`.
  void frame(std::span<const std::string_view> event, std::string& into) const;
  void onClientGone();
  void dropReader();

  evhttp_request* req_;  // null once the response ended or the reader has gone or was dropped
  evhttp_connection* conn_;
  ConnectionGuard& guard_;
  size_t backlogBytes_;
  std::chrono::milliseconds stallTime_;
  std::string waiting_;      // the newest event, framed, while the reader has not taken the ones before
  size_t buffered_ = 0;      // bytes in the connection's buffer when last looked at
  bool eventWaits_ = false;  // an event is among them (not only the response's head or comments)
  std::chrono::steady_clock::time_point takenAt_;  // when the reader was last seen taking bytes
  std::function<void()> slowReader_;
  bool chunked_ = false;
};

}  // namespace corvina
