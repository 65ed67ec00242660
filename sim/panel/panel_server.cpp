#include "panel_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "json.h"

#ifndef LOCKIN_PANEL_PAGE_DIR
#error "LOCKIN_PANEL_PAGE_DIR names the page's folder"
#endif
#ifndef LOCKIN_CHART_JS
#error "LOCKIN_CHART_JS names the charting library"
#endif

namespace lockin::panel {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

// A connected socket for Beast's synchronous reads and writes, each waiting
// at most `timeout_ms` (the socket options' timeouts do not reach through
// Asio's blocking operations, which poll without end).
class TimedSocket {
 public:
  TimedSocket(int fd, int timeout_ms) : fd_(fd), timeout_ms_(timeout_ms) {}

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      if (!Wait(POLLIN, ec)) return 0;
      const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
      if (n > 0) return static_cast<size_t>(n);
      ec = n == 0 ? net::error::eof : beast::error_code(errno, beast::system_category());
      return 0;
    }
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    return OrThrow([&](beast::error_code& ec) { return read_some(buffers, ec); });
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::const_buffer b = *it;
      if (b.size() == 0) continue;
      // Never blocking in send itself: a client that stops reading is
      // given the time out, not a thread for ever.
      for (;;) {
        if (!Wait(POLLOUT, ec)) return 0;
        const ssize_t n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
    }
    return 0;
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    return OrThrow([&](beast::error_code& ec) { return write_some(buffers, ec); });
  }
  // All of `text`, or false.
  bool WriteAll(std::string_view text) {
    beast::error_code ec;
    net::write(*this, net::buffer(text.data(), text.size()), ec);
    return !ec;
  }
  // Whether the peer has closed its end (or sent something, which an event
  // stream's client never does).
  bool PeerGone() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }

 private:
  // The stream's forms without an error code throw it instead.
  template <class Operation>
  static size_t OrThrow(Operation operation) {
    beast::error_code ec;
    const size_t n = operation(ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  bool Wait(short events, beast::error_code& ec) {
    pollfd p{fd_, events, 0};
    const int r = ::poll(&p, 1, timeout_ms_);
    if (r > 0) return true;
    ec = r == 0 ? beast::error_code(net::error::timed_out)
                : beast::error_code(errno, beast::system_category());
    return false;
  }
  int fd_;
  int timeout_ms_;
};

std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  *ok = in.good() || in.eof();
  return text.str();
}

std::string RandomToken() {
  std::random_device random;
  std::string token;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = random();
    for (int j = 0; j < 8; j += 2) {
      const uint32_t byte = (word >> (j * 4)) & 0xFF;
      token += kHex[byte >> 4];
      token += kHex[byte & 0xF];
    }
  }
  return token;  // 32 random bytes as 64 hex digits
}

// Compares in a time that does not depend on where they first differ.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  }
  return diff == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded, or a query string.
std::map<std::string, std::string> ParseForm(std::string_view text) {
  std::map<std::string, std::string> form;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const size_t eq = pair.find('=');
    auto decode = [](std::string_view s) {
      std::string out;
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
          out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() + 0 && HexValue(s[i + 1]) >= 0 &&
                   HexValue(s[i + 2]) >= 0) {
          out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
          i += 2;
        } else {
          out += s[i];
        }
      }
      return out;
    };
    form[decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
  }
  return form;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view item = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.size() > name.size() && item.substr(0, name.size()) == name &&
        item[name.size()] == '=') {
      return std::string(item.substr(name.size() + 1));
    }
  }
  return {};
}

void StateJson(Json& j, const PanelState& s) {
  j.Open();
  j.Key("generation").Uint(s.generation);
  j.Key("status").String(s.status);
  j.Key("running").Bool(s.running);
  j.Key("realTime").Bool(s.real_time);
  j.Key("seconds").Number(s.seconds, "%.9f");
  j.Key("cycles").Uint(s.cycles);
  j.Key("samples").Uint(s.samples);
  j.Key("wallRate").Number(s.wall_rate, "%.0f");
  j.Key("haveReading").Bool(s.have_reading);
  j.Key("lastCode").Int(s.last_code);
  j.Key("reading").Int(s.reading);
  j.Key("readingSample").Uint(s.reading_sample);
  j.Key("readingMean").Number(s.reading_mean, "%.3f");
  j.Key("windowMin").Int(s.window_min);
  j.Key("windowMax").Int(s.window_max);
  j.Key("bandLow").Number(s.band_low, "%.3f");
  j.Key("bandHigh").Number(s.band_high, "%.3f");
  j.Key("pinVolts").Number(s.pin_volts, "%.4f");
  j.Key("pinCode").Uint(s.pin_code);
  j.Key("impliedAmplitude").Number(s.implied_amplitude, "%.2f");
  j.Key("wraps").Bool(s.wraps);
  j.Key("warning").String(s.warning);
  j.Key("settledDac2").Int(s.settled_dac2);
  j.Key("isrMin").Uint(s.isr_min);
  j.Key("isrMedian").Uint(s.isr_median);
  j.Key("isrMax").Uint(s.isr_max);
  j.Key("isrBudget").Uint(s.isr_budget);
  j.Key("overruns").Uint(s.overruns);
  j.Key("unmodelled").Uint(s.unmodelled);
  j.Key("busFaults").Uint(s.bus_faults);
  j.Key("faults").Uint(s.faults);
  j.Key("clockOff").Uint(s.clock_off);
  j.Key("problems").OpenArray();
  for (const std::string& p : s.problems) j.String(p);
  j.CloseArray();
  j.Key("vref").Number(s.vref, "%.6g");
  j.Key("input").String(s.input);
  j.Key("device").String(s.device_text);
  j.Key("deviceChain").String(s.device_chain);
  // The chain's elements for the page's controls, from the one parser.
  j.Key("elements").OpenArray();
  for (const dut::Element& e : s.device_spec.chain) {
    using Kind = dut::Element::Kind;
    j.Open().Key("kind").String(e.kind == Kind::kGain        ? "gain"
                                : e.kind == Kind::kLowpass   ? "lowpass"
                                : e.kind == Kind::kHighpass  ? "highpass"
                                : e.kind == Kind::kResonance ? "resonance"
                                                             : "delay");
    j.Key("value").Number(e.value, "%.12g");
    if (e.kind == Kind::kResonance) j.Key("q").Number(e.q, "%.12g");
    j.Close();
  }
  j.CloseArray();
  j.Key("bias");
  if (s.device_spec.bias_volts) {
    j.Number(*s.device_spec.bias_volts, "%.12g");
  } else {
    j.Null();
  }
  j.Key("noise").Number(s.device_spec.noise_rms_volts, "%.12g");
  j.Key("hums").OpenArray();
  for (const dut::Hum& h : s.device_spec.hums) {
    j.OpenArray().Number(h.hz, "%.12g").Number(h.peak_volts, "%.12g").CloseArray();
  }
  j.CloseArray();
  j.Key("responseGain").Number(s.response_gain, "%.6f");
  j.Key("responseDegrees").Number(s.response_degrees, "%.2f");
  j.Key("staircaseGain").Number(s.staircase_gain, "%.6f");
  j.Key("staircaseDegrees").Number(s.staircase_degrees, "%.2f");
  j.Key("detectorGain").Number(s.detector_gain, "%.6f");
  j.Key("clamped").Uint(s.clamped);
  j.Key("conversions").Uint(s.conversions);
  j.Key("scope").Open();
  j.Key("seconds").Number(s.scope.seconds, "%.6g");
  j.Key("single").Bool(s.scope.single);
  j.Key("armed").Bool(s.scope.armed);
  j.Close();
  j.Close();
}

void PointsJson(Json& j, const std::vector<RecorderPoint>& points) {
  j.OpenArray();
  for (const RecorderPoint& p : points) {
    j.OpenArray();
    j.Uint(p.sample).Number(p.seconds, "%.6f").Number(p.mean, "%.2f").Int(p.min).Int(p.max);
    j.CloseArray();
  }
  j.CloseArray();
}

void FrameJson(Json& j, const ScopeFrame* f) {
  if (!f) {
    j.Null();
    return;
  }
  j.Open();
  j.Key("id").Uint(f->id);
  j.Key("first").Uint(f->first);
  j.Key("stride").Uint(f->stride);
  j.Key("seconds").Number(f->seconds, "%.9f");
  for (const auto& [name, values] :
       {std::pair{"pa4", &f->pa4}, std::pair{"pa2", &f->pa2}, std::pair{"pa5", &f->pa5}}) {
    j.Key(name).OpenArray();
    for (double v : *values) j.Number(v, "%.6f");
    j.CloseArray();
  }
  j.Close();
}

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

}  // namespace

struct PanelServer::Impl {
  PanelRun& run;
  ServerOptions options;
  std::string token;
  int listen_fd = -1;
  uint16_t port = 0;
  std::map<std::string, std::pair<std::string, std::string>> files;  // path -> type, body
  std::string login;
  std::thread acceptor;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards what follows
  std::condition_variable idle;
  std::set<int> open;  // connections being served
  size_t streams = 0;

  Impl(PanelRun& r, ServerOptions o) : run(r), options(std::move(o)) {}

  void Accept();
  void Serve(int fd);
  // Answers one request; false when the connection is to be closed.
  bool Handle(TimedSocket& socket, Request& request);
  bool Stream(TimedSocket& socket);
  bool HostAllowed(std::string_view host) const {
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
  }
  bool OriginAllowed(std::string_view origin) const {
    return origin.empty() || origin == "http://127.0.0.1:" + std::to_string(port) ||
           origin == "http://localhost:" + std::to_string(port);
  }
};

std::unique_ptr<PanelServer> PanelServer::Start(PanelRun& run, const ServerOptions& options,
                                                std::string* error) {
  auto impl = std::make_unique<Impl>(run, options);
  for (const auto& [path, file, type] :
       {std::tuple{"/", "index.html", "text/html; charset=utf-8"},
        std::tuple{"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
        std::tuple{"/panel.css", "panel.css", "text/css; charset=utf-8"},
        std::tuple{"/login", "login.html", "text/html; charset=utf-8"}}) {
    bool ok = false;
    const std::string name = options.page_dir + "/" + file;
    std::string body = ReadFile(name, &ok);
    if (!ok || body.empty()) {
      *error = "cannot read the panel's page " + name;
      return nullptr;
    }
    impl->files[path] = {type, std::move(body)};
  }
  bool ok = false;
  std::string chart = ReadFile(options.chart_js, &ok);
  if (!ok || chart.empty()) {
    *error = "cannot read the charting library " + options.chart_js +
             " (scripts/bootstrap installs libjs-chart.js)";
    return nullptr;
  }
  impl->files["/chart.js"] = {"text/javascript; charset=utf-8", std::move(chart)};
  impl->login = impl->files["/login"].second;
  impl->files.erase("/login");
  impl->token = RandomToken();

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot open a socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
             std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  impl->listen_fd = fd;
  impl->port = ntohs(address.sin_port);
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->Accept(); });
  return std::unique_ptr<PanelServer>(new PanelServer(std::move(impl)));
}

PanelServer::PanelServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PanelServer::~PanelServer() { Stop(); }
uint16_t PanelServer::Port() const { return impl_->port; }
const std::string& PanelServer::Token() const { return impl_->token; }

std::string PanelServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void PanelServer::Stop() {
  Impl& s = *impl_;
  if (s.stopping.exchange(true)) return;
  if (s.acceptor.joinable()) s.acceptor.join();
  ::close(s.listen_fd);
  std::unique_lock<std::mutex> lock(s.mutex);
  for (int fd : s.open) ::shutdown(fd, SHUT_RDWR);  // wakes their reads and writes
  s.idle.wait(lock, [&] { return s.open.empty(); });
}

void PanelServer::Impl::Accept() {
  while (!stopping) {
    pollfd p{listen_fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (open.size() < options.max_connections) {
        open.insert(fd);
        try {
          std::thread([this, fd] { Serve(fd); }).detach();
          continue;
        } catch (const std::system_error&) {
          open.erase(fd);  // no thread to be had: answered as busy
        }
      }
    }
    // Too many at once: said without reading the request, and closed.
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: "
        "33\r\nConnection: close\r\n\r\ntoo many connections to the panel";
    (void)!::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
  }
}

void PanelServer::Impl::Serve(int fd) {
  TimedSocket socket(fd, options.idle_ms);
  beast::flat_buffer buffer(options.max_header_bytes + options.max_body_bytes);
  for (bool more = true; more && !stopping;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<uint32_t>(options.max_header_bytes));
    parser.body_limit(options.max_body_bytes);
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == net::error::timed_out) {
      break;
    }
    if (ec) {
      Response r;
      r.version(11);
      r.set(http::field::connection, "close");
      r.set(http::field::content_type, "text/plain");
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        r.result(http::status::request_header_fields_too_large);
        r.body() = "the request's headers are too large";
      } else if (ec == http::error::body_limit) {
        r.result(http::status::payload_too_large);
        r.body() = "the request's body is too large";
      } else {
        r.result(http::status::bad_request);
        r.body() = "a malformed request";
      }
      r.prepare_payload();
      http::write(socket, r, ec);
      break;
    }
    Request request = parser.release();
    try {
      more = Handle(socket, request);
    } catch (const std::exception&) {
      more = false;  // a write that failed: the client has gone
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex);
  open.erase(fd);
  idle.notify_all();
}

bool PanelServer::Impl::Handle(TimedSocket& socket, Request& request) {
  const std::string target(View(request.target()));
  const size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  const auto query =
      ParseForm(question == std::string::npos ? std::string_view() : std::string_view(target).substr(question + 1));
  Response r;
  r.version(request.version());
  r.keep_alive(request.keep_alive());
  r.set(http::field::cache_control, "no-store");
  r.set("X-Content-Type-Options", "nosniff");
  r.set("X-Frame-Options", "DENY");
  r.set("Referrer-Policy", "no-referrer");
  auto reply = [&](http::status status, std::string body,
                   const char* type = "text/plain; charset=utf-8") {
    r.result(status);
    r.set(http::field::content_type, type);
    r.body() = std::move(body);
    r.prepare_payload();
    http::write(socket, r);
    return r.keep_alive();
  };
  auto json = [&](const Json& j) {
    return reply(http::status::ok, j.Text(), "application/json");
  };

  // Against DNS rebinding: only this server's own names.
  if (!HostAllowed(View(request[http::field::host]))) {
    r.keep_alive(false);
    return reply(http::status::forbidden, "this server answers to 127.0.0.1:" +
                                              std::to_string(port) + " and localhost:" +
                                              std::to_string(port) + " only");
  }
  const std::string given_query = query.count("token") ? query.at("token") : std::string();
  const std::string given_cookie = CookieValue(View(request[http::field::cookie]), "lockin_panel");
  const std::string given_header(View(request["X-Lockin-Token"]));
  const bool any_given = !given_query.empty() || !given_cookie.empty() || !given_header.empty();
  const bool allowed = SameSecret(given_query, token) || SameSecret(given_cookie, token) ||
                       SameSecret(given_header, token);
  const bool get = request.method() == http::verb::get;
  if (!allowed) {
    if (get && path == "/" && !any_given) {
      return reply(http::status::ok, login, "text/html; charset=utf-8");
    }
    return reply(any_given ? http::status::forbidden : http::status::unauthorized,
                 any_given ? "wrong token" : "the panel needs the run's token: open the URL "
                                             "lockin-board printed");
  }
  if (!get && !OriginAllowed(View(request[http::field::origin]))) {
    return reply(http::status::forbidden, "a request from another site");
  }
  if (get && path == "/" && SameSecret(given_query, token)) {
    // The token goes into a cookie for the page's own requests, and out of
    // the address bar.
    r.set(http::field::set_cookie,
          "lockin_panel=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    r.set(http::field::location, "/");
    return reply(http::status::see_other, "");
  }

  if (get) {
    if (const auto file = files.find(path); file != files.end()) {
      r.set("Content-Security-Policy",
            "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
            "connect-src 'self'; frame-ancestors 'none'");
      return reply(http::status::ok, file->second.second, file->second.first.c_str());
    }
    if (path == "/api/state") {
      Json j;
      StateJson(j, run.State());
      return json(j);
    }
    if (path == "/api/recorder") {
      uint64_t from = 0;
      if (query.count("from")) from = std::strtoull(query.at("from").c_str(), nullptr, 10);
      uint64_t next = 0, epoch = 0;
      const std::vector<RecorderPoint> points = run.Recorder(from, kRecorderPoints, &next, &epoch);
      Json j;
      j.Open().Key("epoch").Uint(epoch).Key("next").Uint(next).Key("points");
      PointsJson(j, points);
      j.Close();
      return json(j);
    }
    if (path == "/api/frame") {
      Json j;
      FrameJson(j, run.Frame().get());
      return json(j);
    }
    if (path == "/api/stream") return Stream(socket);
    return reply(http::status::not_found, "no such page");
  }
  if (request.method() != http::verb::post) {
    r.set(http::field::allow, "GET, POST");
    return reply(http::status::method_not_allowed, "GET and POST only");
  }
  const auto form = ParseForm(request.body());
  auto field = [&](const char* name) {
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  if (path == "/api/control") {
    const std::string action = field("action");
    if (action == "run") {
      run.Run();
    } else if (action == "pause") {
      run.Pause();
    } else if (action == "step") {
      run.Step();
    } else if (action == "reset") {
      run.Reset();
    } else if (action == "real-time" || action == "max") {
      run.SetRealTime(action == "real-time");
    } else {
      return reply(http::status::bad_request,
                   "action must be run, pause, step, reset, real-time or max");
    }
    return reply(http::status::ok, "ok");
  }
  if (path == "/api/device") {
    std::string complaint;
    if (!run.SetDevice(field("spec"), &complaint)) {
      return reply(http::status::bad_request, complaint);
    }
    return reply(http::status::ok, "ok");
  }
  if (path == "/api/scope") {
    if (field("arm") == "1") {
      run.ArmScope();
      return reply(http::status::ok, "ok");
    }
    const std::optional<double> seconds = dut::ParseNumber(field("seconds"));
    if (!seconds || *seconds <= 0) {
      return reply(http::status::bad_request, "seconds must be a number above 0");
    }
    run.SetScope(*seconds, field("single") == "1");
    return reply(http::status::ok, "ok");
  }
  return reply(http::status::not_found, "no such page");
}

// Server-sent events, one per publication of the board: the figures, the
// recorder points new to this client and a scope frame it has not had.
bool PanelServer::Impl::Stream(TimedSocket& socket) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (streams >= options.max_streams) {
      static constexpr std::string_view kBusy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: "
          "29\r\nConnection: close\r\n\r\ntoo many streams of the panel";
      socket.WriteAll(kBusy);
      return false;
    }
    ++streams;
  }
  struct Release {
    Impl& s;
    ~Release() {
      std::lock_guard<std::mutex> lock(s.mutex);
      --s.streams;
    }
  } release{*this};
  if (!socket.WriteAll("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: "
                       "no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"
                       "retry: 1000\n\n")) {
    return false;
  }
  uint64_t generation = UINT64_MAX, next_point = 0, epoch = UINT64_MAX, frame_id = 0;
  unsigned quiet = 0;
  while (!stopping) {
    run.WaitForChange(generation, 100);
    if (socket.PeerGone()) return false;
    const PanelState state = run.State();
    if (state.generation == generation) {
      // A paused board publishes nothing: a comment now and then keeps
      // the connection known to be alive.
      if (++quiet % 20 == 0 && !socket.WriteAll(": idle\n\n")) return false;
      continue;
    }
    generation = state.generation;
    uint64_t now_epoch = 0;
    const std::vector<RecorderPoint> points =
        run.Recorder(next_point, kRecorderPoints, &next_point, &now_epoch);
    const bool restart = now_epoch != epoch;
    std::vector<RecorderPoint> sent = points;
    if (restart) {
      epoch = now_epoch;
      frame_id = 0;
      next_point = 0;
      sent = run.Recorder(0, kRecorderPoints, &next_point, &now_epoch);
    }
    const std::shared_ptr<const ScopeFrame> frame = run.Frame();
    const bool new_frame = frame && frame->id != frame_id;
    if (new_frame) frame_id = frame->id;
    Json j;
    j.Open().Key("epoch").Uint(epoch).Key("restart").Bool(restart).Key("state");
    StateJson(j, state);
    j.Key("points");
    PointsJson(j, sent);
    j.Key("frame");
    FrameJson(j, new_frame ? frame.get() : nullptr);
    j.Close();
    if (!socket.WriteAll("data: " + j.Text() + "\n\n")) return false;
  }
  return false;
}

ServerOptions DefaultServerOptions() {
  ServerOptions o;
  o.page_dir = LOCKIN_PANEL_PAGE_DIR;
  o.chart_js = LOCKIN_CHART_JS;
  return o;
}

}  // namespace lockin::panel
