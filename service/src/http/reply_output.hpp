#pragma once
// A reply stream's reader as HTTP sees it: the events as chunks of an open response (or as the
// plain body to an HTTP/1.0 reader), written straight to the socket when nothing else waits,
// and the reader dropped when it falls too far behind.
#include <event2/http.h>

#include <functional>

#include "http/connection_guard.hpp"
#include "streams/reply_stream.hpp"

namespace corvina {

class HttpReplyOutput : public ReplyOutput {
public:
  // The response must have been started (evhttp_send_reply_start). `slowReader` is told of each
  // reader dropped for being `backlogBytes` behind.
  HttpReplyOutput(evhttp_request* req, ConnectionGuard& guard, size_t backlogBytes, std::function<void()> slowReader);
  ~HttpReplyOutput() override;

  void write(std::span<const std::string_view> event) override;
  void close(std::string_view lastEvent) override;

private:
  void onClientGone();
  void dropReader();

  evhttp_request* req_;  // null once the response ended or the reader has gone or was dropped
  evhttp_connection* conn_;
  ConnectionGuard& guard_;
  size_t backlogBytes_;
  std::function<void()> slowReader_;
  bool chunked_ = false;
};

}  // namespace corvina
