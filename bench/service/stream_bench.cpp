// Benchmark: many concurrent reply streams from corvina-service's offline responder, read by one
// libevent client thread (far lighter than a script client), while another thread times ordinary
// API calls. Prints figures; asserts nothing.
//
//   corvina_stream_bench SERVICE_BINARY [--streams 1000] [--reply-bytes 10240] [--pace 30]
//                        [--piece 24] [--api-seconds 0] [--api-clients 8] [-- extra service flags...]
//   corvina_stream_bench --url http://127.0.0.1:PORT [--pids PID,PID...] [--client-addresses 1] [same options]
//
// The first form starts the service itself on a data folder of its own. With --url it measures a
// service that runs already (one instance, or several behind a load balancer), started with the
// flags this program would give it (see below); --pids names the processes whose CPU is counted
// as the service's, and --client-addresses spreads the streams over that many loopback addresses
// (127.0.0.1, 127.0.0.2, ...), as clients of a balancer that limits connections per address.
// --api-seconds first measures the API alone: --api-clients threads each call the page's calls
// (user, balance, conversation list, and the rename of an app of their own) one after another,
// for that long: calls per second and the latencies.
//
// Replies are made about --reply-bytes long by asking a question of that size (the offline
// responder quotes the question). Each event carries the whole reply so far, so the client checks
// every event against the one before it (cumulative, in order) without parsing the JSON, and
// parses the first and the last event of each stream in full.
#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The address the service (or its balancer) listens on.
in_addr g_host{htonl(INADDR_LOOPBACK)};
std::string g_hostText = "127.0.0.1";

// A blocking HTTP/1.0 call; the service answers API calls with a Content-Length body.
json call(int port, const std::string& method, const std::string& path, const std::string& token = "",
          const std::string& body = "") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr = g_host;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("connect failed");
  }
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
  std::string buffer;     // received bytes not yet split into events
  std::string content;    // the escaped "content" of the last event, as it stood in the JSON
  std::string firstData;  // the first and the last event's data, parsed in full at the end
  std::string lastData;
  std::vector<Clock::time_point> times;
  long long lastId = 0;  // the number of the last event
  size_t skipped = 0;    // event numbers never received: coalesced by the service into a later one
  size_t bytes = 0;
  bool done = false;
  bool broken = false;
  evhttp_connection* conn = nullptr;
};

int g_open = 0;
event_base* g_base = nullptr;
constexpr std::string_view kContentKey = "\"content\":\"";

// The end (the closing quote) of a JSON string whose body starts at `from`.
size_t stringEnd(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

void takeEvent(Stream& s, std::string_view block, Clock::time_point now) {
  // The retry hint and keep-alive comments carry no event.
  if (block.substr(0, 7) == "retry: " || block.substr(0, 1) == ":") return;
  // An event may start with its number ("id: N"), then one "data: " line: its JSON holds no raw
  // line breaks.
  long long id = 0;
  if (block.substr(0, 4) == "id: ") {
    size_t line = block.find('\n');
    if (line == std::string_view::npos) {
      s.broken = true;
      return;
    }
    id = std::atoll(std::string(block.substr(4, line - 4)).c_str());
    block.remove_prefix(line + 1);
  }
  if (block.substr(0, 6) != "data: " || block.find('\n') != std::string_view::npos) {
    s.broken = true;
    return;
  }
  std::string_view data = block.substr(6);
  if (data == "[DONE]") {
    s.done = true;
    return;
  }
  // JSON escaping maps each character on its own, so a reply that grows by appending keeps the
  // escaped form of the one before as its prefix: only the new bytes need scanning.
  size_t key = data.find(kContentKey);
  if (key == std::string_view::npos) {
    s.broken = true;
    return;
  }
  size_t start = key + kContentKey.size();
  if (data.compare(start, s.content.size(), s.content) != 0) s.broken = true;
  size_t end = stringEnd(data, start + std::min(s.content.size(), data.size() - start));
  if (end == std::string_view::npos) {
    s.broken = true;
    return;
  }
  s.content.assign(data.substr(start, end - start));
  // Numbers only grow; one left out is an event a slow reader got folded into this one. The last
  // event restates the one before it under its number.
  if (id != 0) {
    if (id < s.lastId) s.broken = true;
    if (id > s.lastId + 1) s.skipped += static_cast<size_t>(id - s.lastId - 1);
    s.lastId = std::max(s.lastId, id);
  }
  if (s.times.empty()) s.firstData.assign(data);
  s.lastData.assign(data);
  s.times.push_back(now);
}

void onChunk(evhttp_request* req, void* arg) {
  auto* s = static_cast<Stream*>(arg);
  auto now = Clock::now();
  evbuffer* input = evhttp_request_get_input_buffer(req);
  size_t length = evbuffer_get_length(input);
  s->bytes += length;
  size_t old = s->buffer.size();
  s->buffer.resize(old + length);
  evbuffer_remove(input, s->buffer.data() + old, length);
  size_t pos = 0;
  size_t end;
  std::string_view view(s->buffer);
  while ((end = view.find("\n\n", pos)) != std::string_view::npos) {
    takeEvent(*s, view.substr(pos, end - pos), now);
    pos = end + 2;
  }
  s->buffer.erase(0, pos);
}

void onDone(evhttp_request*, void*) {
  if (--g_open == 0) event_base_loopbreak(g_base);
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(values.size())))];
}

std::vector<std::string> statFields(const std::string& path) {
  std::ifstream in(path);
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
  return fields;
}

double cpuSeconds(pid_t pid) {
  auto fields = statFields("/proc/" + std::to_string(pid) + "/stat");
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds the whole machine has been busy (all cores), from /proc/stat.
double machineBusySeconds() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  double user, nice, system, idle, iowait, irq, softirq, steal;
  in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return (user + nice + system + irq + softirq + steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A question whose offline reply comes to about `replyBytes`: the reply quotes it line by line
// ("> " before each line) around about 0.9 kB of its own text.
std::string questionFor(size_t replyBytes) {
  std::string question = "基准测试的问题";
  size_t reply = 920 + question.size();
  for (int line = 1; reply < replyBytes; ++line) {
    std::string text =
        "\n第 " + std::to_string(line) + " 行：流式回复的压力测试，每个事件携带完整回复。The quick brown fox.";
    question += text;
    reply += text.size() + 2;
  }
  return question;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s SERVICE_BINARY [--streams N] [--reply-bytes N] [--pace MS] [--piece BYTES]\n"
                 "         [--api-seconds S] [--api-clients N] [-- flags]\n"
                 "       %s --url http://IPV4:PORT [--pids PID,...] [--client-addresses N] [same options]\n",
                 argv[0], argv[0]);
    return 2;
  }
  int streams = 1000;
  size_t replyBytes = 10240;
  std::string pace = "30";
  std::string piece = "24";
  std::vector<std::string> extra;
  double apiSeconds = 0;
  int apiClients = 8;
  int clientAddresses = 1;
  std::string url;
  std::vector<pid_t> pids;
  const std::string first = argv[1];
  const bool attached = first == "--url";
  if (attached) {
    url = argc > 2 ? argv[2] : "";
    // http://A.B.C.D:PORT, with nothing after it but a slash.
    const std::string scheme = "http://";
    size_t colon = url.rfind(':');
    std::string host = url.substr(0, colon).substr(std::min(scheme.size(), colon));
    if (url.rfind(scheme, 0) != 0 || colon == std::string::npos || colon < scheme.size() ||
        inet_pton(AF_INET, host.c_str(), &g_host) != 1) {
      std::fprintf(stderr, "--url needs http://IPV4:PORT, not %s\n", url.c_str());
      return 2;
    }
    g_hostText = host;
  }
  for (int i = attached ? 3 : 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      extra.assign(argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", arg.c_str());
      return 2;
    }
    std::string value = argv[++i];
    if (arg == "--streams")
      streams = std::atoi(value.c_str());
    else if (arg == "--reply-bytes")
      replyBytes = static_cast<size_t>(std::atol(value.c_str()));
    else if (arg == "--pace")
      pace = value;
    else if (arg == "--piece")
      piece = value;
    else if (arg == "--api-seconds")
      apiSeconds = std::atof(value.c_str());
    else if (arg == "--api-clients")
      apiClients = std::max(1, std::atoi(value.c_str()));
    else if (arg == "--client-addresses")
      clientAddresses = std::clamp(std::atoi(value.c_str()), 1, 254);
    else if (arg == "--pids" && attached) {
      for (size_t pos = 0; pos < value.size();) {
        size_t comma = value.find(',', pos);
        if (comma == std::string::npos) comma = value.size();
        pids.push_back(static_cast<pid_t>(std::atoi(value.substr(pos, comma - pos).c_str())));
        pos = comma + 1;
      }
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  std::filesystem::path dataDir;
  pid_t pid = 0;
  int port = 0;
  if (attached) {
    port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
  } else {
    dataDir = std::filesystem::temp_directory_path() / ("corvina-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dataDir);
    int out[2];
    if (pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Every client of the benchmark shares one address and every stream is its own account: the
    // per-address cap and the total stream cap must let them all in (a stream and the calls that
    // set it up may each hold a connection). These are settings; the defaults stay as they are.
    // Extra flags after "--" come last and win.
    std::vector<std::string> flags = {argv[1], "--port", "0", "--data-dir", dataDir.string(), "--offline-pace-ms", pace,
                                      "--offline-piece-bytes", piece, "--max-connections-per-address",
                                      std::to_string(streams * 3 + 64), "--max-streams", std::to_string(streams + 64),
                                      "--free-questions", "100",
                                      // A reader starved of CPU for a moment falls behind by whole
                                      // 10 kB events: room for a few seconds of them, so the figures
                                      // show the delay instead of a dropped reader.
                                      "--stream-backlog-bytes", std::to_string(128 * replyBytes)};
    flags.insert(flags.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& f : flags) args.push_back(f.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid, argv[1], &actions, nullptr, args.data(), environ) != 0) return 1;
    close(out[1]);
    std::string banner;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') banner += c;
    port = std::atoi(banner.substr(banner.rfind(':') + 1).c_str());
    std::fprintf(stderr, "service pid %d on port %d\n", pid, port);
    pids = {pid};
  }

  int status = 0;
  try {
    const std::string question = questionFor(replyBytes);
    auto ask = [&](const std::string& fingerprint) {
      json login =
          call(port, "POST", "/user/login", "", json{{"platform", "fingerprint"}, {"fingerprint", fingerprint}}.dump());
      std::string token = login["data"]["token"];
      json asked =
          call(port, "POST", "/chatapi/text", token, json{{"content", question}, {"model", "gpt-3.5-turbo"}}.dump());
      if (asked["code"] != 0) throw std::runtime_error("asking failed: " + asked.dump());
      return std::make_pair(token, asked["data"]);
    };
    g_base = event_base_new();
    auto run = [&](std::vector<Stream>& list) {
      g_open = static_cast<int>(list.size());
      int next = 0;
      for (auto& s : list) {
        s.conn = evhttp_connection_base_new(g_base, nullptr, g_hostText.c_str(), static_cast<uint16_t>(port));
        if (clientAddresses > 1) {
          const std::string from = "127.0.0." + std::to_string(1 + next++ % clientAddresses);
          evhttp_connection_set_local_address(s.conn, from.c_str());
        }
        evhttp_request* req = evhttp_request_new(onDone, &s);
        evhttp_request_set_chunked_cb(req, onChunk);
        evhttp_add_header(evhttp_request_get_output_headers(req), "Host", "127.0.0.1");
        std::string path = "/api/tessera/chatapi/stream?token=" + s.token;
        evhttp_make_request(s.conn, req, EVHTTP_REQ_GET, path.c_str());
      }
      event_base_dispatch(g_base);
    };

    // The CPU the service has used (its processes together); not measured when attached without --pids.
    auto serviceCpuSeconds = [&] {
      double sum = pids.empty() ? std::nan("") : 0.0;
      for (pid_t p : pids) sum += cpuSeconds(p);
      return sum;
    };
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf(
        "corvina-service benchmark at %s: %d concurrent streams, offline responder (pace %s ms, %s bytes per event), "
        "one libevent client thread\n",
        attached ? url.c_str() : "a service of its own", streams, pace.c_str(), piece.c_str());

    // The API alone: each client its own account with an app of its own, calling one call after
    // another (a new connection each), a rename of its app every fourth call.
    if (apiSeconds > 0) {
      std::vector<std::pair<std::string, int64_t>> clients;
      for (int i = 0; i < apiClients; ++i) {
        json login = call(port, "POST", "/user/login", "",
                          json{{"platform", "fingerprint"}, {"fingerprint", "bench-api-" + std::to_string(i)}}.dump());
        std::string token = login["data"]["token"];
        json created = call(port, "POST", "/role/create", token,
                            json{{"name", "bench app"}, {"prompt", "p"}, {"is_public", 2}}.dump());
        if (created["code"] != 0) throw std::runtime_error("creating an app failed: " + created.dump());
        clients.emplace_back(token, created["data"]["roid"].get<int64_t>());
      }
      double load[3] = {0, 0, 0};
      getloadavg(load, 3);
      double cpu0 = serviceCpuSeconds();
      std::vector<std::vector<double>> latencies(clients.size());
      std::vector<size_t> failures(clients.size());
      auto t0 = Clock::now();
      auto deadline = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(apiSeconds));
      std::vector<std::thread> threads;
      for (size_t c = 0; c < clients.size(); ++c) {
        threads.emplace_back([&, c] {
          const auto& [token, roid] = clients[c];
          const std::vector<std::string> paths = {"/user/info", "/recharge/info", "/conversations"};
          for (size_t n = 0; Clock::now() < deadline; ++n) {
            auto started = Clock::now();
            try {
              json answer = n % 4 == 3 ? call(port, "POST", "/role/update", token,
                                              json{{"roid", roid},
                                                   {"name", "bench app " + std::to_string(n)},
                                                   {"prompt", "p"},
                                                   {"is_public", 2}}
                                                  .dump())
                                       : call(port, "GET", paths[n % 4], token);
              if (answer["code"] != 0) ++failures[c];
            } catch (const std::exception&) {
              ++failures[c];
            }
            latencies[c].push_back(ms(Clock::now() - started));
          }
        });
      }
      for (auto& thread : threads) thread.join();
      double elapsed = ms(Clock::now() - t0) / 1000;
      double cpu = serviceCpuSeconds() - cpu0;
      std::vector<double> all;
      size_t failed = 0;
      for (size_t c = 0; c < clients.size(); ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        failed += failures[c];
      }
      std::printf("  API alone, %zu clients for %.1f s (load average at start %.2f %.2f %.2f on %u cores):\n",
                  clients.size(), elapsed, load[0], load[1], load[2], cores);
      std::printf("    %.0f calls/s (%zu calls, %zu failed); latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                  static_cast<double>(all.size()) / elapsed, all.size(), failed, percentile(all, 50),
                  percentile(all, 99), percentile(all, 100));
      std::printf("    service CPU %.2f s (%.0f%% of one core)\n", cpu, cpu / elapsed * 100);
    }

    // Reference: one stream on the idle service gives every reply's events and final text.
    std::vector<Stream> reference(1);
    reference[0].token = ask("bench-ref").second["token"];
    run(reference);
    const size_t expected = reference[0].times.size();
    if (expected == 0 || !reference[0].done) throw std::runtime_error("the reference stream failed");
    const std::string finalReply = json::parse(reference[0].lastData)["content"];

    std::vector<Stream> list(static_cast<size_t>(streams));
    std::vector<std::string> probeTokens;
    for (int i = 0; i < streams; ++i) {
      auto [token, data] = ask("bench-" + std::to_string(i));
      list[static_cast<size_t>(i)].token = data["token"];
      if (i < 4) probeTokens.push_back(token);
    }

    // Ordinary calls of the page (user, balance, conversation list) on their own thread and
    // connections, timed from connect to the last byte of the answer.
    std::atomic<bool> streaming{true};
    std::vector<double> apiLatencies;
    size_t apiFailures = 0;
    std::thread prober([&] {
      const std::vector<std::string> paths = {"/user/info", "/recharge/info", "/conversations"};
      for (size_t n = 0; streaming; ++n) {
        auto t0 = Clock::now();
        json answer = call(port, "GET", paths[n % paths.size()], probeTokens[n % probeTokens.size()]);
        apiLatencies.push_back(ms(Clock::now() - t0));
        if (answer["code"] != 0) ++apiFailures;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    double serviceCpu0 = serviceCpuSeconds();
    double clientCpu0 = ownCpuSeconds();
    double machine0 = machineBusySeconds();
    auto t0 = Clock::now();
    run(list);
    double elapsed = ms(Clock::now() - t0) / 1000;
    double serviceCpu = serviceCpuSeconds() - serviceCpu0;
    double clientCpu = ownCpuSeconds() - clientCpu0;
    double machine = machineBusySeconds() - machine0;
    streaming = false;
    prober.join();

    std::vector<double> gaps, streamP99, streamMax, firstEvents;
    size_t events = 0, lost = 0, coalesced = 0, incomplete = 0, broken = 0, bytes = 0;
    for (auto& s : list) {
      events += s.times.size();
      bytes += s.bytes;
      coalesced += s.skipped;
      const size_t accounted = s.times.size() + s.skipped;
      lost += expected > accounted ? expected - accounted : 0;
      bool whole = s.done && !s.lastData.empty();
      if (whole) {
        json first = json::parse(s.firstData, nullptr, false);
        json last = json::parse(s.lastData, nullptr, false);
        whole = !first.is_discarded() && !last.is_discarded() && last.value("content", "") == finalReply &&
                last.value("message_id", 0) != 0 && first.value("message_id", 0) == last.value("message_id", 0);
      }
      if (!whole) ++incomplete;
      if (s.broken) ++broken;
      std::vector<double> mine;
      for (size_t i = 1; i < s.times.size(); ++i) mine.push_back(ms(s.times[i] - s.times[i - 1]));
      gaps.insert(gaps.end(), mine.begin(), mine.end());
      if (!mine.empty()) {
        streamP99.push_back(percentile(mine, 99));
        streamMax.push_back(mine.back());
      }
      if (!s.times.empty()) firstEvents.push_back(ms(s.times.front() - t0));
    }
    std::printf("  %d concurrent streams%s (load average at start %.2f %.2f %.2f on %u cores):\n", streams,
                clientAddresses > 1 ? (" from " + std::to_string(clientAddresses) + " loopback addresses").c_str() : "",
                load[0], load[1], load[2], cores);
    std::printf("  reply: %zu bytes in %zu events (idle reference)\n", finalReply.size(), expected);
    std::printf("  events expected %zu, received %zu, folded into a later event for a reader behind %zu, lost %zu\n",
                expected * list.size(), events, coalesced, lost);
    std::printf("  streams without [DONE] or with another final reply: %zu; out of order or not cumulative: %zu\n",
                incomplete, broken);
    std::printf("  wall time for all streams: %.2f s; first event after %.0f ms (p50), %.0f ms (max)\n", elapsed,
                percentile(firstEvents, 50), percentile(firstEvents, 100));
    std::printf("  gap between events, all streams: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(gaps, 50),
                percentile(gaps, 99), percentile(gaps, 100));
    std::printf("  per stream: p99 gap median %.1f ms, worst %.1f ms; max gap median %.1f ms, worst %.1f ms\n",
                percentile(streamP99, 50), percentile(streamP99, 100), percentile(streamMax, 50),
                percentile(streamMax, 100));
    // A reader that keeps up gets every event, as the idle reference did; one behind gets fewer,
    // the newest in place of those it had no room for.
    std::printf(
        "  bytes per stream: %.2f MB of event stream (%.0f MB/s in all); every event, as the idle reference got "
        "them: %.2f MB\n",
        static_cast<double>(bytes) / static_cast<double>(list.size()) / 1e6, static_cast<double>(bytes) / 1e6 / elapsed,
        static_cast<double>(reference[0].bytes) / 1e6);
    std::printf("  service CPU: %.2f s (%.0f%% of one core), %.1f us per event\n", serviceCpu,
                serviceCpu / elapsed * 100, serviceCpu * 1e6 / static_cast<double>(std::max<size_t>(events, 1)));
    std::printf("  client CPU (streams and probe): %.2f s (%.0f%% of one core), %.1f us per event\n", clientCpu,
                clientCpu / elapsed * 100, clientCpu * 1e6 / static_cast<double>(std::max<size_t>(events, 1)));
    std::printf("  whole machine busy %.0f%% of %u cores; others than service and client: %.0f%% of one core\n",
                machine / elapsed / cores * 100, cores, (machine - serviceCpu - clientCpu) / elapsed * 100);
    std::printf(
        "  ordinary API calls meanwhile (user, balance, conversation list; %zu calls, %zu failed): p50 %.1f "
        "ms, p99 %.1f ms, max %.1f ms\n",
        apiLatencies.size(), apiFailures, percentile(apiLatencies, 50), percentile(apiLatencies, 99),
        percentile(apiLatencies, 100));
    for (auto& s : list) evhttp_connection_free(s.conn);
    evhttp_connection_free(reference[0].conn);
    event_base_free(g_base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    status = 1;
  }
  if (!attached) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dataDir);
  }
  return status;
}
