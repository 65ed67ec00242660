// The front panel's HTTP server: the page's static files and a small API
// over one PanelRun, on 127.0.0.1 only.
//
// Every request must name the server as Host 127.0.0.1:PORT or
// localhost:PORT (a DNS-rebound name is refused), and all but the login
// page need the run's random token: in the URL (?token=, which sets a
// cookie and sends the browser on to the page), then in the cookie or in
// an X-Lockin-Token header. Requests and connections are bounded; a bad
// request gets a 4xx, and nothing a client does holds up the board.
//
//   GET  /                 the page (the login page without the token)
//   GET  /panel.js, /panel.css, /chart.js
//   GET  /api/state        the figures, the reading, the device (JSON)
//   GET  /api/recorder?from=N   chart recorder points from number N
//   GET  /api/frame        the latest scope frame
//   GET  /api/stream       server-sent events: each publication's figures
//                          with the new recorder points and scope frame
//   POST /api/control      action=run|pause|step|reset|real-time|max
//   POST /api/device       spec=SPEC (lockin-board --dut's text)
//   POST /api/scope        seconds=S&single=0|1, or arm=1
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "panel_run.h"

namespace lockin::panel {

struct ServerOptions {
  int port = 0;                    // 0: a free port
  std::string page_dir;            // index.html, login.html, panel.js, panel.css
  std::string chart_js;            // the charting library's file
  size_t max_connections = 24;     // open at once; more are answered 503 and closed
  size_t max_streams = 6;          // event streams at once
  size_t max_header_bytes = 8192;  // request line and headers
  size_t max_body_bytes = 4096;
  int idle_ms = 5000;              // a connection silent this long is closed
};

class PanelServer {
 public:
  // Binds 127.0.0.1:port and serves on threads of its own; nullptr and the
  // reason in *error when it cannot.
  static std::unique_ptr<PanelServer> Start(PanelRun& run, const ServerOptions& options,
                                            std::string* error);
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  uint16_t Port() const;
  const std::string& Token() const;
  // http://127.0.0.1:PORT/?token=TOKEN
  std::string Url() const;
  void Stop();

  struct Impl;

 private:
  explicit PanelServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The files of the page in the source tree and the charting library, as
// the build found them.
ServerOptions DefaultServerOptions();

}  // namespace lockin::panel
