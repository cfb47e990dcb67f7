#include "http/reply_output.hpp"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <charconv>
#include <iterator>

namespace corvina {
namespace {

// The head of a chunk of `length` bytes (its length in hex and a line break) into `out`, which has
// room for 24 bytes; its end. std::to_chars, as snprintf costs a good share of an event's work.
char* chunkHead(size_t length, char* out) {
  char* end = std::to_chars(out, out + 20, length, 16).ptr;
  *end++ = '\r';
  *end++ = '\n';
  return end;
}

// A reader this many bytes behind or fewer still gets every event; past it, the newest event
// takes the place of those it has had no room for.
constexpr size_t kFoldAboveBytes = 64 * 1024;

}  // namespace

HttpReplyOutput::HttpReplyOutput(evhttp_request* req, ConnectionGuard& guard, size_t backlogBytes, int stallMs,
                                 std::function<void()> slowReader)
    : req_(req),
      conn_(evhttp_request_get_connection(req)),
      guard_(guard),
      backlogBytes_(backlogBytes),
      stallTime_(stallMs),
      takenAt_(std::chrono::steady_clock::now()),
      slowReader_(std::move(slowReader)) {
  guard_.onClose(conn_, [this] { onClientGone(); });
  // Each event is due at once: Nagle's algorithm would hold it back until the previous one is
  // acknowledged, which a reader's delayed acknowledgement can put off by tens of milliseconds.
  int on = 1;
  setsockopt(bufferevent_getfd(evhttp_connection_get_bufferevent(conn_)), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // An HTTP/1.1 reader gets the events as chunks; an HTTP/1.0 one as the plain body.
  const char* encoding = evhttp_find_header(evhttp_request_get_output_headers(req_), "Transfer-Encoding");
  chunked_ = encoding && strcasecmp(encoding, "chunked") == 0;
}

HttpReplyOutput::~HttpReplyOutput() {
  // Still open (shutdown): the connection must not call back into a deleted stream.
  if (req_) guard_.onClose(conn_, {});
}

evbuffer* HttpReplyOutput::output() const { return bufferevent_get_output(evhttp_connection_get_bufferevent(conn_)); }

bool HttpReplyOutput::stalled() {
  const size_t buffered = evbuffer_get_length(output());
  const auto now = std::chrono::steady_clock::now();
  if (buffered == 0 || buffered < buffered_) takenAt_ = now;
  if (buffered == 0) eventWaits_ = false;
  buffered_ = buffered;
  return buffered > 0 && now - takenAt_ >= stallTime_;
}

void HttpReplyOutput::write(std::span<const std::string_view> event) {
  if (!req_) return;
  if (stalled()) return dropReader();
  sendWaiting();
  send(event);
  buffered_ = evbuffer_get_length(output());
  if (buffered_ > backlogBytes_) dropReader();
}

void HttpReplyOutput::writeNewest(std::span<const std::string_view> event) {
  if (!req_) return;
  if (stalled()) return dropReader();
  if (!eventWaits_ || buffered_ <= kFoldAboveBytes) {
    // The reader has taken every event before, or is only a little behind (a busy browser): this
    // one goes out now, behind what waits, and any event held back is older.
    waiting_.clear();
    send(event);
    buffered_ = evbuffer_get_length(output());
    eventWaits_ = buffered_ > 0;
    if (buffered_ > backlogBytes_) dropReader();
    return;
  }
  // The reader is still taking an earlier event: this one, holding all of the reply so far,
  // takes the place of the one that waits.
  frame(event, waiting_);
}

void HttpReplyOutput::sendWaiting() {
  if (waiting_.empty() || evbuffer_get_length(output()) != 0) return;
  const std::string_view piece[] = {waiting_};
  const bool chunked = chunked_;
  chunked_ = false;  // framed already
  send(piece);
  chunked_ = chunked;
  waiting_.clear();
  eventWaits_ = evbuffer_get_length(output()) > 0;
}

void HttpReplyOutput::frame(std::span<const std::string_view> event, std::string& into) const {
  size_t length = 0;
  for (const auto& piece : event) length += piece.size();
  into.clear();
  if (chunked_) {
    char size[24];
    into.append(size, chunkHead(length, size));
  }
  for (const auto& piece : event) into.append(piece);
  if (chunked_) into.append("\r\n");
}

// The pieces go to the socket in one gathered write when nothing else waits to be sent (the
// common case), which also spares the loop a round of write readiness per event. What the socket
// does not take waits in the connection's buffer behind the rest and is sent as the socket allows.
void HttpReplyOutput::send(std::span<const std::string_view> event) {
  static constexpr size_t kMaxPieces = 8;
  size_t length = 0;
  for (const auto& piece : event) length += piece.size();
  char size[24];
  const size_t sizeLength = chunked_ ? static_cast<size_t>(chunkHead(length, size) - size) : 0;
  std::string_view parts[kMaxPieces + 2];
  size_t count = 0;
  parts[count++] = {size, sizeLength};
  for (const auto& piece : event.first(std::min(event.size(), kMaxPieces))) parts[count++] = piece;
  parts[count++] = chunked_ ? std::string_view("\r\n") : std::string_view();
  evbuffer* output = this->output();
  size_t written = 0;
  if (evbuffer_get_length(output) == 0) {
    iovec iov[std::size(parts)];
    for (size_t i = 0; i < count; ++i) iov[i] = {const_cast<char*>(parts[i].data()), parts[i].size()};
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    // A failure (the reader gone) is left to the connection, which sees it on its next read or write.
    ssize_t n = sendmsg(bufferevent_getfd(evhttp_connection_get_bufferevent(conn_)), &message, MSG_NOSIGNAL);
    if (n > 0) written = static_cast<size_t>(n);
  }
  for (size_t i = 0; i < count; ++i) {
    const auto& part = parts[i];
    if (written >= part.size()) {
      written -= part.size();
      continue;
    }
    evbuffer_add(output, part.data() + written, part.size() - written);
    written = 0;
  }
}

void HttpReplyOutput::close(std::string_view lastEvent) {
  if (!req_) return;
  // The newest event still waiting goes out before the end.
  if (!waiting_.empty()) evbuffer_add(output(), waiting_.data(), waiting_.size());
  waiting_.clear();
  if (!lastEvent.empty()) {
    evbuffer* buffer = evbuffer_new();
    evbuffer_add(buffer, lastEvent.data(), lastEvent.size());
    evhttp_send_reply_chunk(req_, buffer);
    evbuffer_free(buffer);
  }
  guard_.onClose(conn_, {});
  evhttp_send_reply_end(req_);
  req_ = nullptr;
}

// A reader this far behind is cut off at once, with what is buffered for it; the generation goes
// on and the reply is stored as usual.
void HttpReplyOutput::dropReader() {
  slowReader_();
  guard_.onClose(conn_, {});
  req_ = nullptr;
  evhttp_connection_free(conn_);
}

void HttpReplyOutput::onClientGone() {
  // A client that leaves mid-reply gets its unfinished request detached from the connection by
  // libevent, which then leaves freeing it to us.
  if (req_ && !evhttp_request_get_connection(req_)) evhttp_request_free(req_);
  req_ = nullptr;
  readerGone();  // may delete this
}

}  // namespace corvina
