#pragma once

// WebSocket clients for the feed's tests: Beast's, and a raw one that misbehaves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace dorvex::testing {

namespace ws_asio = boost::asio;
namespace ws_beast = boost::beast;

// A WebSocket client. Messages are read by a thread of its own (which also answers pings) once
// the test first asks for one; sending is only done before that.
class WsClient {
 public:
  WsClient(uint16_t port, const std::string& target, const char* from = nullptr) : ws_(ioc_) {
    ws_beast::error_code ec;
    auto& sock = ws_.next_layer();
    sock.open(ws_asio::ip::tcp::v4(), ec);
    if (from) sock.bind(ws_asio::ip::tcp::endpoint(ws_asio::ip::make_address(from), 0), ec);
    sock.connect(ws_asio::ip::tcp::endpoint(ws_asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;
    ws_beast::websocket::response_type res;
    ws_.handshake(res, "127.0.0.1", target, ec);
    status_ = res.result_int();
    refusal_ = res.body();
    open_ = !ec;
  }
  ~WsClient() {
    ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
  }

  bool open() const { return open_; }
  int status() const { return status_; }
  nlohmann::json refusal() const { return nlohmann::json::parse(refusal_, nullptr, false); }

  void Send(const std::string& text) {
    ws_beast::error_code ec;
    ws_.write(ws_asio::buffer(text), ec);
  }

  // The next message, or nothing within the time.
  std::optional<std::string> Next(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    start();
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !messages_.empty() || closed_; });
    if (messages_.empty()) return std::nullopt;
    std::string m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }
  // The newest message that arrives within the time (earlier ones are dropped).
  std::optional<std::string> Latest(std::chrono::milliseconds quiet) {
    std::optional<std::string> last;
    while (auto m = Next(quiet)) last = std::move(m);
    return last;
  }
  bool ClosedWithin(std::chrono::milliseconds limit) {
    start();
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return closed_; });
  }

 private:
  void start() {
    if (reader_.joinable() || !open_) {
      if (!open_) closed_ = true;
      return;
    }
    reader_ = std::thread([this] {
      while (true) {
        ws_beast::flat_buffer buf;
        ws_beast::error_code ec;
        ws_.read(buf, ec);
        std::lock_guard lock(mu_);
        if (ec) {
          closed_ = true;
          cv_.notify_all();
          return;
        }
        if (latest_only_) messages_.clear();
        messages_.push_back(ws_beast::buffers_to_string(buf.data()));
        cv_.notify_all();
      }
    });
  }

  ws_asio::io_context ioc_;
  ws_beast::websocket::stream<ws_asio::ip::tcp::socket> ws_;
  bool open_ = false;
  int status_ = 0;
  std::string refusal_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> messages_;
  bool closed_ = false;
  bool latest_only_ = false;

 public:
  // Keeps only the newest message (a reader under a flood), from now on.
  void KeepLatestOnly() {
    std::lock_guard lock(mu_);
    latest_only_ = true;
  }
};

// A client that does the handshake by hand and then neither answers pings nor, unless asked,
// reads anything at all.
class RawWs {
 public:
  RawWs(uint16_t port, const std::string& target, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string hello = "GET " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n";
    ::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL);
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) head += c;
    upgraded_ = head.starts_with("HTTP/1.1 101");
  }
  ~RawWs() { ::close(fd_); }
  bool upgraded() const { return upgraded_; }
  // Reads and drops whatever comes; true once the server has closed the connection.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool upgraded_ = false;
};

inline size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t kb = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> kb;
      break;
    }
  }
  return kb * 1024;
}

}  // namespace dorvex::testing
