#pragma once

// The core's side of the mailbox: one call drains the pending requests of the
// JSON command server and puts back the answers of `handler`.
//
// The handler gets each request (slot, sequence and text) and returns the
// answer text (Windows-1251 bytes), or nothing when the request gets no
// answer; that requester then ends with its own waiting limit. Without a
// handler every request is taken and left unanswered. A handler that throws
// gives no answer for that request. Runs on the core thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "gatesvc/commands/och_put_get.h"

namespace gate {

using MailboxHandler = std::function<std::optional<std::string>(const MailboxRequest&)>;

// Takes one pending request into `*request` and puts back the handler's
// answer; false when none was waiting. A handler's exception goes to the
// caller (the core loop's guard gives the failure answer for `*request`).
bool ServeOneRequest(OchPutGet* mailbox, const MailboxHandler& handler, MailboxRequest* request);

// Serves every pending request; a handler that throws gives no answer for
// that request. Returns the number of requests taken.
size_t CommandWork(OchPutGet* mailbox, const MailboxHandler& handler);

}  // namespace gate
