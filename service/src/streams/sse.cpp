/*
 * Builds Server-Sent Events text: each line of the payload becomes a "data: " line, and a blank
 * line ends the event.
 */
#include "streams/sse.hpp"

namespace corvina {

std::string sseEvent(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 16);
  size_t start = 0;
  while (true) {
    size_t end = data.find_first_of("\r\n", start);
    out += "data: ";
    if (end == std::string_view::npos) {
      out.append(data.substr(start));
      out += "\n";
      break;
    }
    out.append(data.substr(start, end - start));
    out += "\n";
    // A CRLF pair counts as one break, so "a\r\nb" yields two data lines, not three.
    start = end + ((data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1);
  }
  out += "\n";
  return out;
}

std::string sseEvent(std::string_view data, int64_t id) { return "id: " + std::to_string(id) + "\n" + sseEvent(data); }

}  // namespace corvina
