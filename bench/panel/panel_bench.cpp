// The panel's board as fast as it goes (the default tone), for a few
// seconds of wall time each: alone, with event streams read as fast as they
// come, with streams whose clients never read (their socket buffers fill
// and the server's writes wait), and with the connections' bound taken by
// idle clients. The board should not notice any of them.
//
// Usage: bench_panel [SECONDS] [IMAGE]
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "panel_run.h"
#include "panel_server.h"
#include "raw_client.h"

namespace {

using namespace lockin;

// One client of the given kind until `stop`: 0 idle, 1 stream read,
// 2 stream never read.
void Client(uint16_t port, const std::string& token, int kind, const std::atomic<bool>& stop,
            std::atomic<uint64_t>& bytes) {
  const int fd = test::ConnectLoopback(port);
  if (fd < 0) return;
  if (kind > 0) {
    const std::string request = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\nX-Lockin-Token: " + token + "\r\n\r\n";
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  timeval t{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  char buffer[65536];
  while (!stop) {
    if (kind == 1) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n == 0) break;
      if (n > 0) bytes += static_cast<uint64_t>(n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const std::string image = argc > 2 ? argv[2] : LOCKIN_FIRMWARE_DIR "/lockin.elf";
  std::printf("panel board as fast as it goes, default tone, %.0f s of wall time each\n",
              seconds);
  std::printf("%-40s %14s %14s %12s\n", "clients", "samples/s", "stream MB/s", "peak RSS MB");
  const struct {
    const char* name;
    int kind, count;
  } cases[] = {{"none", 0, 0},
               {"6 streams, read", 1, 6},
               {"6 streams, never read", 2, 6},
               {"24 idle connections (the bound)", 0, 24},
               {"6 read + 6 stalled + 12 idle", -1, 24}};
  for (const auto& c : cases) {
    panel::PanelSetup setup;
    setup.image = image;
    setup.real_time = false;
    setup.install = [](board::Board& chip) {
      chip.machine().analog_pa[2] = bench::ToneSource(bench::ToneInput{});
      chip.machine().analog_pa[1] = bench::ConstantSource(2048);
      return std::string("tone");
    };
    std::string error;
    auto run = panel::PanelRun::Make(setup, &error);
    if (!run) {
      std::fprintf(stderr, "bench_panel: %s\n", error.c_str());
      return 1;
    }
    auto server = panel::PanelServer::Start(*run, panel::DefaultServerOptions(), &error);
    if (!server) {
      std::fprintf(stderr, "bench_panel: %s\n", error.c_str());
      return 1;
    }
    run->Start();
    // Past the boot before the clock starts.
    while (run->State().samples == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> bytes{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < c.count; ++i) {
      const int kind = c.kind >= 0 ? c.kind : i < 6 ? 1 : i < 12 ? 2 : 0;
      clients.emplace_back(Client, server->Port(), server->Token(), kind, std::cref(stop),
                           std::ref(bytes));
    }
    const uint64_t before = run->State().samples;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t after = run->State().samples;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    for (std::thread& t : clients) t.join();
    server->Stop();
    run->Stop();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-40s %14.0f %14.2f %12.1f\n", c.name, static_cast<double>(after - before) / wall,
                static_cast<double>(bytes) / wall / 1e6, static_cast<double>(usage.ru_maxrss) / 1024);
  }
  return 0;
}
