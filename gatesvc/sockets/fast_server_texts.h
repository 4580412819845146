#pragma once

// Diagnostic texts of the packet server, in Windows-1251. They go to the
// core's report callback and from there to the service log. Messages of a
// connection start with its prefix, "Сообщение от клиента a.b.c.d:port: ".
// Texts ending in ": " are followed by the system's error text.

#include <string>

namespace gate {

struct FastServerTexts {
  std::string server_started;       // the listening socket is open
  std::string server_stop_signal;   // Stop was called
  std::string server_stopped;       // listening and every connection ended
  std::string server_wait_error;    // the I/O loop failed; it goes on
  std::string connect_error;        // accepting a connection failed
  std::string client_prefix;        // followed by address:port and ": "
  std::string socket_setup_error;   // an accepted socket cannot be set up
  std::string client_closed;        // the device closed the connection
  std::string thread_stopped;       // the connection has ended
  std::string wait_error;           // waiting for the device's bytes failed
  std::string receive_error;        // receiving failed; reading goes on
  std::string send_error;           // sending failed; the connection ends
  std::string close_event_error;    // the connection broke (reset, timed out)
  // Situations the server handles beyond the original set of messages.
  std::string start_error;          // followed by the port, ": " and the error text
  std::string unsupported_mode;     // followed by the mode
  std::string too_many_connections;  // followed by the limit
  std::string too_many_from_peer;    // followed by the per-peer limit
  std::string no_answer;            // followed by the wait in milliseconds
  std::string idle_closed;          // followed by the time-out in milliseconds
};

// Built once, on first use; callable from any thread.
const FastServerTexts& GetFastServerTexts();

}  // namespace gate
