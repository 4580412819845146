/*
 * Connects the mailbox to a handler: each answer the handler gives goes back under its request's
 * slot and sequence.
 */
#include "gatesvc/commands/command_work.h"

#include <exception>

namespace gate {

bool ServeOneRequest(OchPutGet* mailbox, const MailboxHandler& handler, MailboxRequest* request) {
  if (!mailbox->TakeRequest(request)) return false;
  // Without a handler the request is still taken, so it leaves the queue.
  if (!handler) return true;
  if (std::optional<std::string> answer = handler(*request)) {
    mailbox->PutAnswer(AsByteSpan(*answer), request->slot, request->sequence);
  }
  return true;
}

size_t CommandWork(OchPutGet* mailbox, const MailboxHandler& handler) {
  size_t taken = 0;
  MailboxRequest request;
  while (mailbox->TakeRequest(&request)) {
    ++taken;
    if (!handler) continue;
    std::optional<std::string> answer;
    // Only std::exception is caught; anything else thrown still leaves this loop.
    try {
      answer = handler(request);
    } catch (const std::exception&) {
      answer.reset();
    }
    if (answer) mailbox->PutAnswer(AsByteSpan(*answer), request.slot, request.sequence);
  }
  return taken;
}

}  // namespace gate
