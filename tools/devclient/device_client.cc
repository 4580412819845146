/*
 * Runs blocking exchanges over one TCP socket on a private single-threaded Asio context. Each
 * operation starts an asynchronous call and runs the context for the time left. On timeout it
 * closes or cancels the socket, then runs the context until the handler has run, because the
 * handler writes locals on the caller's stack. ReadFrame keeps surplus bytes in pending_, so a
 * frame split over several reads, or several frames in one read, are handled across calls.
 */
#include "tools/devclient/device_client.h"

#include <array>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "gatesvc/devices/answer_frame.h"

namespace gate {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct DeviceClient::Io {
  asio::io_context context{1};
  tcp::socket socket{context};
};

DeviceClient::DeviceClient() : io_(std::make_unique<Io>()) {}
DeviceClient::~DeviceClient() = default;

bool DeviceClient::Connect(const std::string& host, uint16_t port, std::chrono::milliseconds wait,
                           std::string* error) {
  boost::system::error_code ec;
  tcp::resolver resolver(io_->context);
  const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) {
    *error = "cannot resolve " + host + ": " + ec.message();
    return false;
  }
  bool done = false;
  asio::async_connect(io_->socket, endpoints,
                      [&](const boost::system::error_code& e, const tcp::endpoint&) {
                        ec = e;
                        done = true;
                      });
  // A context whose earlier run ran out of work stays stopped, and run_for would return at once
  // without this restart.
  io_->context.restart();
  io_->context.run_for(wait);
  if (!done) {
    io_->socket.close();
    io_->context.restart();
    // The handler captures `done` and `ec` by reference, so it must finish before they leave
    // scope.
    io_->context.run();  // lets the cancelled connect finish
    *error = "no connection to " + host + ":" + std::to_string(port) + " within the wait";
    return false;
  }
  if (ec) {
    *error = "cannot connect to " + host + ":" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  // A failure to set no_delay is ignored; the connection still counts as made.
  io_->socket.set_option(tcp::no_delay(true), ec);
  return true;
}

bool DeviceClient::SendRaw(ByteSpan bytes) {
  boost::system::error_code ec;
  asio::write(io_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

DeviceClient::Result DeviceClient::Exchange(ByteSpan packet, std::chrono::milliseconds wait,
                                            Bytes* frame) {
  if (!SendRaw(packet)) return Result::kClosed;
  return ReadFrame(wait, frame);
}

DeviceClient::Result DeviceClient::ReadFrame(std::chrono::milliseconds wait, Bytes* frame) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::array<uint8_t, 4096> chunk;
  for (;;) {
    size_t size = 0;
    // A false result means the pending bytes cannot start an answer frame. A size of 0 means too
    // few bytes have arrived to know the frame's length yet.
    if (!AnswerFrameSize(pending_, &size)) return Result::kBadFrame;
    if (size != 0 && pending_.size() >= size) {
      // Only the frame is taken out; bytes after it stay in pending_ for the next call.
      frame->assign(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(size));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(size));
      return Result::kFrame;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    // The deadline is fixed once before the loop, so a run of partial reads never stretches the
    // total wait past `wait`.
    if (left <= std::chrono::steady_clock::duration::zero()) return Result::kNoAnswer;
    bool done = false;
    boost::system::error_code ec;
    size_t got = 0;
    io_->socket.async_read_some(asio::buffer(chunk), [&](const boost::system::error_code& e, size_t n) {
      ec = e;
      got = n;
      done = true;
    });
    io_->context.restart();
    io_->context.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    if (!done) {
      io_->socket.cancel();
      io_->context.restart();
      io_->context.run();  // lets the cancelled read finish
      // Bytes that arrive between the timeout and the cancel are kept so the next ReadFrame still
      // sees them.
      if (got > 0) pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + got);
      // A read that completed successfully just after the timeout loops back, so its bytes can
      // complete a frame; the deadline check then ends the call if none is whole.
      if (!done || ec) return Result::kNoAnswer;
      continue;
    }
    // Every read error, end of stream included, is reported as kClosed.
    if (ec) return Result::kClosed;
    pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + got);
  }
}

}  // namespace gate
