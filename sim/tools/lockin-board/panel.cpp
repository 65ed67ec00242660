#include "panel.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <memory>

#include "cli.h"
#include "devices.h"
#include "panel_run.h"
#include "panel_server.h"
#include "single_run.h"

namespace lockin::board_tool {

int RunPanel(const Options& o, const std::vector<bench::DeviceJob>& devices) {
  if (devices.size() > 1 || !o.dut_sweep.empty()) {
    throw cli::UsageError("--panel serves one board: give one --dut");
  }
  if (!o.csv.empty() || !o.vcd.empty() || !o.trace.empty() || !o.plot.empty()) {
    throw cli::UsageError("--panel writes no files: run without --panel for --csv, --vcd, "
                          "--trace or --plot");
  }
  if (o.gdb_port >= 0) throw cli::UsageError("--panel and --gdb each drive the board: give one");
  if (o.length_given) {
    throw cli::UsageError("--panel runs until stopped: --seconds and --samples do not apply");
  }

  panel::PanelSetup setup;
  setup.options.hse_starts = !o.no_crystal;
  setup.options.adc2_raw_words = o.raw;
  setup.image = o.image;
  setup.vref = o.vref;
  setup.seed = o.tone.seed;
  setup.real_time = o.panel_speed == "real-time";
  // Each reset sets the same inputs on a fresh board.
  setup.install = [&o](bench::Board& board) { return SetInputs(o, {}, board).description; };
  if (!devices.empty()) setup.device = devices[0].text;

  std::string error;
  std::unique_ptr<panel::PanelRun> run = panel::PanelRun::Make(setup, &error);
  if (!run) throw cli::UsageError(devices.empty() ? ImageComplaint(o.image, error) : error);
  panel::ServerOptions server_options = panel::DefaultServerOptions();
  server_options.port = o.panel_port;

  // SIGINT and SIGTERM are taken by this thread alone: the threads started
  // below inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::unique_ptr<panel::PanelServer> server =
      panel::PanelServer::Start(*run, server_options, &error);
  if (!server) {
    std::fprintf(stderr, "lockin-board: %s\n", error.c_str());
    return 1;
  }
  run->Start();
  std::printf("lockin-board: front panel at %s (Ctrl-C stops it)\n", server->Url().c_str());
  std::fflush(stdout);
  // On a terminal, how far the board is, once a second.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const timespec second{1, 0};
  while (sigtimedwait(&stop_signals, nullptr, &second) < 0) {
    if (!terminal) continue;
    const panel::PanelState s = run->State();
    std::fprintf(stderr, "\r%s: %.3f s simulated, %llu samples, reading %d   ", s.status.c_str(),
                 s.seconds, static_cast<unsigned long long>(s.samples), s.reading);
  }
  if (terminal) std::fputc('\n', stderr);
  server->Stop();
  run->Stop();
  const panel::PanelState state = run->State();
  std::fprintf(stderr, "lockin-board: panel stopped after %llu samples, %.6f s simulated\n",
               static_cast<unsigned long long>(state.samples), state.seconds);
  return cli::kExitOk;
}

}  // namespace lockin::board_tool
