/*
 * Encodes and decodes the byte messages of the two message rings: commands from window to network
 * thread, and results back. Each message opens with one byte naming its kind, followed by
 * little-endian 32-bit integers, single bytes and length-prefixed texts in a fixed order per kind;
 * each writer has a reader walking the same order. Readers fill a local copy and assign the output
 * only when the byte reader reports no error, so a failed read leaves the output untouched.
 */
#include "techpad/client/messages.h"

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/short_string.h"

namespace gate {
namespace {

// The rings carry std::string, so the writer's bytes are copied into one.
std::string Finish(ByteWriter& w) {
  const Bytes& b = w.bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

ByteWriter Start(uint8_t first) {
  ByteWriter w;
  w.PutU8(first);
  return w;
}

// Cuts to 255 bytes, as every text of a message.
void PutText(ByteWriter& w, std::string_view text) { PutVariableText(w, text); }

bool ReadText(ByteReader& r, std::string* out) { return ReadVariableText(r, out); }

// A reader over `message` past its first byte, when that byte is `first`.
bool Open(std::string_view message, uint8_t first, ByteReader* r) {
  // Fails on an empty message or a wrong kind byte; the reader starts past that byte.
  if (message.empty() || static_cast<uint8_t>(message[0]) != first) return false;
  *r = ByteReader(message.substr(1));
  return true;
}

// ReadCommand rejects codes outside 2 to 11 before casting to CommandCode.
bool KnownCommand(uint8_t code) { return code >= 2 && code <= 11; }

}  // namespace

// List requests are the code byte alone; kPZayavka with value 5 becomes five bytes, the code then
// 05 00 00 00.
std::string WriteCommand(const Command& c) {
  ByteWriter w = Start(static_cast<uint8_t>(c.code));
  switch (c.code) {
    case CommandCode::kGetC3KartObsl:
    case CommandCode::kGetEventsEObsl:
      w.PutI32LE(c.value);
      PutText(w, c.text);
      break;
    case CommandCode::kGetZayavki:
    case CommandCode::kGetPoruch:
      break;
    case CommandCode::kPZayavka:
    case CommandCode::kPPoruch:
    case CommandCode::kEndInstr:
      w.PutI32LE(c.value);
      break;
    case CommandCode::kRZayavka:
    case CommandCode::kRPoruch:
      w.PutI32LE(c.value);
      PutText(w, c.text);
      break;
    case CommandCode::kEndObsl:
      w.PutI32LE(c.value);
      w.PutU8(c.remarks_flag);
      w.PutU8(c.instr_flag);
      w.PutU8(c.hour);
      w.PutU8(c.minute);
      w.PutU8(c.second);
      PutText(w, c.text);
      break;
  }
  return Finish(w);
}

bool ReadCommand(std::string_view message, Command* out) {
  if (message.empty() || !KnownCommand(static_cast<uint8_t>(message[0]))) return false;
  Command c;
  c.code = static_cast<CommandCode>(message[0]);
  ByteReader r(message.substr(1));
  switch (c.code) {
    case CommandCode::kGetC3KartObsl:
    case CommandCode::kGetEventsEObsl:
    case CommandCode::kRZayavka:
    case CommandCode::kRPoruch:
      r.ReadI32LE(&c.value);
      ReadText(r, &c.text);
      break;
    case CommandCode::kGetZayavki:
    case CommandCode::kGetPoruch:
      break;
    case CommandCode::kPZayavka:
    case CommandCode::kPPoruch:
    case CommandCode::kEndInstr:
      r.ReadI32LE(&c.value);
      break;
    case CommandCode::kEndObsl:
      r.ReadI32LE(&c.value);
      r.ReadU8(&c.remarks_flag);
      r.ReadU8(&c.instr_flag);
      r.ReadU8(&c.hour);
      r.ReadU8(&c.minute);
      r.ReadU8(&c.second);
      ReadText(r, &c.text);
      break;
  }
  // Leftover bytes reject a command as well as a short one, unlike result readers, which read
  // items until the end.
  if (!r.ok() || !r.AtEnd()) return false;
  *out = std::move(c);
  return true;
}

// A poll result is a single kind byte.
std::string PollResult(bool connected) {
  return std::string(1, static_cast<char>(connected ? ResultKind::kConnected : ResultKind::kNotConnected));
}

// No item count is written: items follow each other to the end, and an empty list is the kind byte
// alone.
std::string ObjectListResult(const std::vector<TechObject>& objects) {
  ByteWriter w = Start(static_cast<uint8_t>(ResultKind::kObjects));
  for (const TechObject& o : objects) {
    PutText(w, o.name);
    PutText(w, o.address);
    PutText(w, o.number);
    w.PutU8(o.obsl);
    w.PutU8(o.instr);
  }
  return Finish(w);
}

bool ReadObjectListResult(std::string_view message, std::vector<TechObject>* out) {
  ByteReader r;
  if (!Open(message, static_cast<uint8_t>(ResultKind::kObjects), &r)) return false;
  std::vector<TechObject> objects;
  while (r.ok() && !r.AtEnd()) {
    TechObject o;
    ReadText(r, &o.name);
    ReadText(r, &o.address);
    ReadText(r, &o.number);
    r.ReadU8(&o.obsl);
    r.ReadU8(&o.instr);
    objects.push_back(std::move(o));
  }
  // An error at any item drops the whole list rather than keeping the items read before it.
  if (!r.ok()) return false;
  *out = std::move(objects);
  return true;
}

// The object number comes once, then five texts per row.
std::string CardResult(std::string_view number, const std::vector<TechCardRow>& rows) {
  ByteWriter w = Start(static_cast<uint8_t>(ResultKind::kCard));
  PutText(w, number);
  for (const TechCardRow& row : rows) {
    PutText(w, row.zone);
    PutText(w, row.desc);
    PutText(w, row.obor);
    PutText(w, row.s);
    PutText(w, row.p);
  }
  return Finish(w);
}

bool ReadCardResult(std::string_view message, std::string* number, std::vector<TechCardRow>* out) {
  ByteReader r;
  if (!Open(message, static_cast<uint8_t>(ResultKind::kCard), &r)) return false;
  std::string n;
  ReadText(r, &n);
  std::vector<TechCardRow> rows;
  while (r.ok() && !r.AtEnd()) {
    TechCardRow row;
    ReadText(r, &row.zone);
    ReadText(r, &row.desc);
    ReadText(r, &row.obor);
    ReadText(r, &row.s);
    ReadText(r, &row.p);
    rows.push_back(std::move(row));
  }
  if (!r.ok()) return false;
  *number = std::move(n);
  *out = std::move(rows);
  return true;
}

std::string EventsResult(std::string_view number, const TechEventsReply& reply) {
  ByteWriter w = Start(static_cast<uint8_t>(ResultKind::kEvents));
  PutText(w, number);
  PutText(w, reply.time_o);
  PutText(w, reply.version);
  PutText(w, reply.kestor);
  // Repeater texts go only when kestor is exactly "1"; the reader tests the same decoded text, so
  // both sides agree.
  if (reply.kestor == "1") {
    for (const std::string& text : reply.repeaters) PutText(w, text);
  }
  for (const TechEvent& e : reply.events) {
    PutText(w, e.time);
    PutText(w, e.class_name);
    PutText(w, e.desc);
    PutText(w, e.class_cf);
    PutText(w, e.class_cb);
    PutText(w, e.sm);
  }
  return Finish(w);
}

bool ReadEventsResult(std::string_view message, std::string* number, TechEventsReply* out) {
  ByteReader r;
  if (!Open(message, static_cast<uint8_t>(ResultKind::kEvents), &r)) return false;
  std::string n;
  TechEventsReply reply;
  ReadText(r, &n);
  ReadText(r, &reply.time_o);
  ReadText(r, &reply.version);
  ReadText(r, &reply.kestor);
  if (reply.kestor == "1") {
    // One text is read into each element of a freshly built reply's repeaters, so writer and
    // reader must agree on their count.
    for (std::string& text : reply.repeaters) ReadText(r, &text);
  }
  while (r.ok() && !r.AtEnd()) {
    TechEvent e;
    ReadText(r, &e.time);
    ReadText(r, &e.class_name);
    ReadText(r, &e.desc);
    ReadText(r, &e.class_cf);
    ReadText(r, &e.class_cb);
    ReadText(r, &e.sm);
    reply.events.push_back(std::move(e));
  }
  if (!r.ok()) return false;
  *number = std::move(n);
  *out = std::move(reply);
  return true;
}

// Each request is two integers, four texts, a byte and a text.
std::string RequestListResult(const std::vector<TechZayavka>& requests) {
  ByteWriter w = Start(static_cast<uint8_t>(ResultKind::kRequests));
  for (const TechZayavka& z : requests) {
    w.PutI32LE(z.n_abs);
    w.PutI32LE(z.number);
    PutText(w, z.object);
    PutText(w, z.address);
    PutText(w, z.time);
    PutText(w, z.text);
    w.PutU8(z.sttech);
    PutText(w, z.rez);
  }
  return Finish(w);
}

bool ReadRequestListResult(std::string_view message, std::vector<TechZayavka>* out) {
  ByteReader r;
  if (!Open(message, static_cast<uint8_t>(ResultKind::kRequests), &r)) return false;
  std::vector<TechZayavka> list;
  while (r.ok() && !r.AtEnd()) {
    TechZayavka z;
    r.ReadI32LE(&z.n_abs);
    r.ReadI32LE(&z.number);
    ReadText(r, &z.object);
    ReadText(r, &z.address);
    ReadText(r, &z.time);
    ReadText(r, &z.text);
    r.ReadU8(&z.sttech);
    ReadText(r, &z.rez);
    list.push_back(std::move(z));
  }
  if (!r.ok()) return false;
  *out = std::move(list);
  return true;
}

// The reply passes verbatim after the kind byte, with no 255-byte cut and no length prefix; the
// reader takes everything past that byte.
std::string AssignmentListResult(std::string_view reply) {
  std::string m(1, static_cast<char>(ResultKind::kAssignments));
  m += reply;
  return m;
}

bool ReadAssignmentListResult(std::string_view message, std::string* reply) {
  if (message.empty() || static_cast<uint8_t>(message[0]) != static_cast<uint8_t>(ResultKind::kAssignments)) {
    return false;
  }
  reply->assign(message.substr(1));
  return true;
}

}  // namespace gate
