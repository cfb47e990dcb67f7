// Benchmark: concurrent reply streams from corvina-service's offline responder, read by a
// libevent client (far lighter than a script client), and the latency of other API calls made
// meanwhile from a separate thread. Prints figures; asserts nothing.
//
//   stream_bench SERVICE_BINARY [streams=500] [pace_ms=30]
#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A blocking HTTP/1.0 call; the service answers API calls with a Content-Length body.
json call(int port, const std::string& method, const std::string& path, const std::string& token = "",
          const std::string& body = "") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
  std::string request =
      method + " /api/tessera" + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) throw std::runtime_error("write failed");
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  auto start = answer.find("\r\n\r\n");
  if (start == std::string::npos) throw std::runtime_error("bad answer");
  return json::parse(answer.substr(start + 4));
}

struct Stream {
  std::string token;
  std::string buffer;
  std::string last;
  std::vector<Clock::time_point> times;
  bool done = false;
  bool broken = false;
  evhttp_connection* conn = nullptr;
};

int g_open = 0;
event_base* g_base = nullptr;

void takeEvents(Stream& s, Clock::time_point now) {
  size_t end;
  while ((end = s.buffer.find("\n\n")) != std::string::npos) {
    std::string block = s.buffer.substr(0, end);
    s.buffer.erase(0, end + 2);
    std::string data;
    size_t pos = 0;
    while (pos < block.size()) {
      size_t eol = block.find('\n', pos);
      if (eol == std::string::npos) eol = block.size();
      std::string line = block.substr(pos, eol - pos);
      if (line.rfind("data: ", 0) == 0) data += (data.empty() ? "" : "\n") + line.substr(6);
      pos = eol + 1;
    }
    if (data == "[DONE]") {
      s.done = true;
      continue;
    }
    auto event = json::parse(data, nullptr, false);
    if (event.is_discarded() || !event.contains("content")) {
      s.broken = true;
      continue;
    }
    std::string content = event["content"];
    if (content.rfind(s.last, 0) != 0) s.broken = true;
    s.last = std::move(content);
    s.times.push_back(now);
  }
}

void onChunk(evhttp_request* req, void* arg) {
  auto* s = static_cast<Stream*>(arg);
  evbuffer* input = evhttp_request_get_input_buffer(req);
  size_t length = evbuffer_get_length(input);
  std::string bytes(length, '\0');
  evbuffer_remove(input, bytes.data(), length);
  s->buffer += bytes;
  takeEvents(*s, Clock::now());
}

void onDone(evhttp_request*, void*) {
  if (--g_open == 0) event_base_loopbreak(g_base);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(values.size())))];
}

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string rest = text.substr(text.rfind(") ") + 2);
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t sp = rest.find(' ', pos);
    if (sp == std::string::npos) sp = rest.size();
    fields.push_back(rest.substr(pos, sp - pos));
    pos = sp + 1;
  }
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SERVICE_BINARY [streams] [pace_ms]\n", argv[0]);
    return 2;
  }
  const int streams = argc > 2 ? std::atoi(argv[2]) : 500;
  const std::string pace = argc > 3 ? argv[3] : "30";
  signal(SIGPIPE, SIG_IGN);

  auto dataDir = std::filesystem::temp_directory_path() / ("corvina-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dataDir);
  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string dir = dataDir.string();
  // Every client of the benchmark shares one address: the per-address cap must let them all in
  // (a stream and the calls that set it up may each hold a connection).
  std::string perAddress = std::to_string(streams * 3 + 64);
  std::vector<char*> args = {argv[1],
                             const_cast<char*>("--port"),
                             const_cast<char*>("0"),
                             const_cast<char*>("--data-dir"),
                             dir.data(),
                             const_cast<char*>("--offline-pace-ms"),
                             const_cast<char*>(pace.c_str()),
                             const_cast<char*>("--max-connections-per-address"),
                             perAddress.data(),
                             const_cast<char*>("--max-streams"),
                             perAddress.data(),
                             nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[1], &actions, nullptr, args.data(), environ) != 0) return 1;
  close(out[1]);
  std::string banner;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') banner += c;
  int port = std::atoi(banner.substr(banner.rfind(':') + 1).c_str());

  int status = 0;
  try {
    auto ask = [&](const std::string& fingerprint) {
      json login =
          call(port, "POST", "/user/login", "", json{{"platform", "fingerprint"}, {"fingerprint", fingerprint}}.dump());
      std::string token = login["data"]["token"];
      json asked = call(port, "POST", "/chatapi/text", token,
                        json{{"content", "基准测试的问题"}, {"model", "gpt-3.5-turbo"}}.dump());
      return std::make_pair(token, asked["data"]);
    };
    g_base = event_base_new();
    auto run = [&](std::vector<Stream>& list) {
      g_open = static_cast<int>(list.size());
      for (auto& s : list) {
        s.conn = evhttp_connection_base_new(g_base, nullptr, "127.0.0.1", static_cast<uint16_t>(port));
        evhttp_request* req = evhttp_request_new(onDone, &s);
        evhttp_request_set_chunked_cb(req, onChunk);
        evhttp_add_header(evhttp_request_get_output_headers(req), "Host", "127.0.0.1");
        std::string path = "/api/tessera/chatapi/stream?token=" + s.token;
        evhttp_make_request(s.conn, req, EVHTTP_REQ_GET, path.c_str());
      }
      event_base_dispatch(g_base);
    };

    // Reference: one stream on the idle service gives the number of events of every reply.
    std::vector<Stream> reference(1);
    reference[0].token = ask("bench-ref").second["token"];
    run(reference);
    const size_t expected = reference[0].times.size();

    std::vector<Stream> list(static_cast<size_t>(streams));
    std::vector<std::pair<std::string, int64_t>> probes;
    for (int i = 0; i < streams; ++i) {
      auto [token, data] = ask("bench-" + std::to_string(i));
      list[static_cast<size_t>(i)].token = data["token"];
      if (i < 4) probes.emplace_back(token, data["conversation_id"].get<int64_t>());
    }

    std::atomic<bool> streaming{true};
    std::vector<double> apiLatencies;
    std::thread prober([&] {
      const std::vector<std::string> paths = {"/user/info", "/recharge/info", "/conversations", "/roles?type=public"};
      for (size_t n = 0; streaming; ++n) {
        auto& [token, conversation] = probes[n % probes.size()];
        std::string path =
            n % 5 == 4 ? "/messages?conversation_id=" + std::to_string(conversation) : paths[n % paths.size()];
        auto t0 = Clock::now();
        json answer = call(port, "GET", path, token);
        apiLatencies.push_back(ms(Clock::now() - t0));
        if (answer["code"] != 0) std::fprintf(stderr, "API call failed: %s\n", answer.dump().c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });

    double cpu0 = cpuSeconds(pid);
    auto t0 = Clock::now();
    run(list);
    double elapsed = ms(Clock::now() - t0);
    double cpu = cpuSeconds(pid) - cpu0;
    streaming = false;
    prober.join();

    std::vector<double> gaps;
    size_t events = 0, lost = 0, incomplete = 0, broken = 0;
    for (const auto& s : list) {
      events += s.times.size();
      lost += expected > s.times.size() ? expected - s.times.size() : 0;
      if (!s.done || s.last != reference[0].last) ++incomplete;
      if (s.broken) ++broken;
      for (size_t i = 1; i < s.times.size(); ++i) gaps.push_back(ms(s.times[i] - s.times[i - 1]));
    }
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf(
        "corvina-service reply streams benchmark (%d concurrent streams, offline responder, pace %s ms, libevent "
        "client)\n",
        streams, pace.c_str());
    std::printf("  events per reply (idle reference): %zu\n", expected);
    std::printf("  events received: %zu of %zu; events lost: %zu\n", events, expected * list.size(), lost);
    std::printf("  streams without [DONE] or with a different final reply: %zu; non-cumulative: %zu\n", incomplete,
                broken);
    std::printf("  wall time for all streams: %.2f s\n", elapsed / 1000);
    std::printf("  gap between events: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(gaps, 50),
                percentile(gaps, 99), percentile(gaps, 100));
    std::printf("  service CPU while streaming: %.2f s (%.0f%% of one core; %.0f us per event)\n", cpu,
                cpu / (elapsed / 1000) * 100, cpu * 1e6 / static_cast<double>(events));
    std::printf("  other API calls under load (%zu calls): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                apiLatencies.size(), percentile(apiLatencies, 50), percentile(apiLatencies, 99),
                percentile(apiLatencies, 100));
    std::printf("  machine load average at the end: %.2f on %u cores\n", load[0], std::thread::hardware_concurrency());
    for (auto& s : list) evhttp_connection_free(s.conn);
    evhttp_connection_free(reference[0].conn);
    event_base_free(g_base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    status = 1;
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dataDir);
  return status;
}
