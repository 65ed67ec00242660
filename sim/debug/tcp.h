// The server's socket: it listens on 127.0.0.1 only, takes one debugger, and
// stops listening while that one is connected, so a second is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session.h"

namespace lockin::debug {

class SocketChannel : public Channel {
 public:
  explicit SocketChannel(int fd);
  ~SocketChannel() override;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  long Read(uint8_t* buffer, size_t max, int timeout_ms) override;
  bool Write(std::string_view bytes) override;

 private:
  int fd_;
};

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds 127.0.0.1:port (0: a free port the system picks) and listens.
  // False with the system's reason.
  bool Listen(uint16_t port, std::string* error);
  uint16_t Port() const { return port_; }
  // Waits for one connection, then closes the listening socket.
  std::unique_ptr<SocketChannel> Accept(std::string* error);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace lockin::debug
