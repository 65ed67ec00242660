/*
 * Carries the debugger's bytes over blocking IPv4 stream sockets. A successful Listen has to come
 * before Accept, which trades the listening descriptor for one connection and hands that to a
 * SocketChannel, whose destructor closes it. Calls cut short by a signal (poll, recv, send,
 * accept4) are repeated, so EINTR does not look like a lost connection.
 */
#include "tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lockin::debug {

SocketChannel::SocketChannel(int fd) : fd_(fd) {}

SocketChannel::~SocketChannel() {
  if (fd_ >= 0) close(fd_);
}

long SocketChannel::Read(uint8_t* buffer, size_t max, int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  ssize_t n;
  do {
    // revents is not consulted: poll also returns a positive count for a hang-up or a socket
    // error, and recv then reports it.
    n = recv(fd_, buffer, max, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<long>(n) : -1;  // 0: the peer closed
}

bool SocketChannel::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take just part of the bytes. MSG_NOSIGNAL turns a closed peer into an error
    // return instead of a SIGPIPE that would end the process.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) close(fd_);
}

bool TcpListener::Listen(uint16_t port, std::string* error) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = std::string("cannot open a socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    // The message is built before this call, which may overwrite errno.
    close(fd_);
    fd_ = -1;
    return false;
  }
  socklen_t size = sizeof a;
  // With port 0 the number actually bound is known only from here.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
  port_ = ntohs(a.sin_port);
  return true;
}

std::unique_ptr<SocketChannel> TcpListener::Accept(std::string* error) {
  int fd;
  do {
    fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = std::string("cannot accept a debugger: ") + std::strerror(errno);
    return nullptr;
  }
  const int one = 1;
  // Packets are small and answered one by one: send each at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  close(fd_);
  fd_ = -1;
  return std::make_unique<SocketChannel>(fd);
}

}  // namespace lockin::debug
