#pragma once
// A minimal HTTP/1.1 client over plain loopback sockets, enough to time the
// server's answers: one connection, requests written as raw bytes, answers read
// by Content-Length or chunked transfer coding.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace orl::bench {

struct Answer {
  int status = 0;
  std::string contentType;
  std::string body;
};

class Connection {
 public:
  // Connects to 127.0.0.1:port; every later read and write gives up after
  // ioLimit without progress.
  static Result<Connection> open(std::uint16_t port,
                                 std::chrono::milliseconds ioLimit = std::chrono::seconds(10));
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Sends one request and reads exactly one answer.
  Result<Answer> exchange(const std::string& request);

 private:
  explicit Connection(int fd) : fd_(fd) {}
  Result<void> sendAll(const std::string& bytes);
  Result<void> fill();  // reads more bytes into buffer_
  Result<std::string> takeLine();
  Result<std::string> takeBytes(std::size_t count);

  int fd_ = -1;
  std::string buffer_;
  bool peerClosed_ = false;
};

// A GET request for target, addressed to 127.0.0.1:port, kept alive.
std::string getRequest(const std::string& target, std::uint16_t port,
                       const std::string& token = "");

// A POST request with a JSON body, addressed and labelled the way the
// server's own page sends it (Origin and Content-Type), kept alive.
std::string postRequest(const std::string& target, const std::string& body, std::uint16_t port,
                        const std::string& token);

// True when something accepts connections on 127.0.0.1:port.
bool portOpen(std::uint16_t port);

}  // namespace orl::bench
