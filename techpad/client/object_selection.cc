/*
 * Builds what the main page shows for a selected object and the commands it sends. SelectObject
 * fills the header from the held object. When the view is events or card and that view's
 * PendingRequest allows it, SelectObject also makes the request command and marks it sent at now.
 * EndObslCommand and EndInstrCommand turn the end dialogue's choices into commands 10 and 11,
 * keyed by the object's number read as a decimal integer.
 */
#include "techpad/client/object_selection.h"

namespace gate {

ObjectSelection SelectObject(const std::vector<ObjA>& objects, int row, MainView view, DateTime now,
                             PendingRequest* events, PendingRequest* card) {
  ObjectSelection s;
  // An out-of-range row gives an empty header and no command.
  if (row < 0 || static_cast<size_t>(row) >= objects.size()) return s;
  const ObjA& o = objects[static_cast<size_t>(row)];
  ObjectHeader& h = s.header;
  h.empty = false;
  h.number = o.number;
  h.name = o.name;
  h.time_o = o.TimeO;
  h.address = o.address;
  h.version = o.Version;
  int32_t number = 0;
  const bool endable = ParseDecimalInt32(o.number, &number);
  h.end_obsl_enabled = endable && o.obsl != 0;
  h.end_instr_enabled = endable && o.instr != 0;
  h.repeaters_shown = o.Kestor;
  if (o.Kestor) h.repeaters = o.repeaters;

  // Any other view sends nothing.
  PendingRequest* pending = view == MainView::kEvents ? events : view == MainView::kCard ? card : nullptr;
  if (pending && pending->MaySend(now)) {
    Command c;
    c.code = view == MainView::kEvents ? CommandCode::kGetEventsEObsl : CommandCode::kGetC3KartObsl;
    // The count of events held; the card request carries it too, unused.
    c.value = static_cast<int32_t>(o.events.size());
    c.text = o.number;
    s.command = std::move(c);
    pending->Sent(now);
  }
  return s;
}

std::optional<Command> EndObslCommand(const ObjA& object, const EndObslChoice& choice) {
  Command c;
  if (!ParseDecimalInt32(object.number, &c.value)) return std::nullopt;
  c.code = CommandCode::kEndObsl;
  c.remarks_flag = choice.remarks ? 1 : 0;
  c.instr_flag = choice.instruction ? 1 : 0;
  c.hour = static_cast<uint8_t>(choice.hour);
  c.minute = static_cast<uint8_t>(choice.minute);
  c.second = static_cast<uint8_t>(choice.second);
  c.text = choice.remarks_text;
  return c;
}

std::optional<Command> EndInstrCommand(const ObjA& object) {
  Command c;
  if (!ParseDecimalInt32(object.number, &c.value)) return std::nullopt;
  c.code = CommandCode::kEndInstr;
  return c;
}

}  // namespace gate
