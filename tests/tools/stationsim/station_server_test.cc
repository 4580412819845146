// The station simulator seen from a bare client speaking the link's
// protocol: login, exactly one reply per message, the order in which it
// serves tables, changes and their echo, compression, scripted replies and
// each kind of misbehaviour, byte by byte.

#include "tools/stationsim/station_server.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gatesvc/link/frame.h"
#include "gatesvc/link/link_socket.h"
#include "gatesvc/link/message.h"
#include "gatesvc/link/message_bodies.h"
#include "tables/change_images.h"
#include "tables/station_images.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table.h"
#include "tools/station_data/station_table_images.h"
#include "tools/stationsim/station_host.h"

namespace gate {
namespace {

using std::chrono::milliseconds;

// The link's side, reduced to sending a message and reading one frame.
class BareClient {
 public:
  // Connects to the loopback port within one second. A failed connect is only recorded as a test
  // failure, so the object still exists and its later reads time out or report a close.
  explicit BareClient(uint16_t port) : socket_(nullptr) {
    EXPECT_TRUE(socket_.Connect("127.0.0.1", port, milliseconds(1000)));
  }

  // Encodes the message with its kind, sequence and body, then wraps it in a frame that is
  // compressed on request. A failed ASSERT here returns from this helper only; the test goes on.
  void Send(MessageKind kind, ByteSpan body, bool compress = false, uint64_t sequence = 0) {
    Bytes frame;
    ASSERT_TRUE(EncodeFrame(EncodeMessage(kind, sequence, body), compress, &frame));
    ASSERT_TRUE(socket_.SendAll(frame));
  }
  // Writes the bytes as given, with no frame or message header, so a test can feed the server
  // garbage.
  void SendRaw(ByteSpan bytes) { ASSERT_TRUE(socket_.SendAll(bytes)); }

  // Reads whatever arrives until the peer pauses for `quiet` or closes.
  Bytes ReadAll(milliseconds quiet = milliseconds(300)) {
    Bytes out;
    uint8_t chunk[1 << 16];
    // Stops when nothing arrives within `quiet` or the peer closes; the total wait therefore grows
    // with the number of chunks received.
    while (socket_.WaitReadable(quiet) == WaitResult::kReady) {
      const ptrdiff_t n = socket_.Receive(chunk, sizeof chunk);
      // -2 from Receive is retried without counting as a close; any other non-positive result
      // marks the connection closed.
      if (n == -2) continue;
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.insert(out.end(), chunk, chunk + n);
    }
    return out;
  }

  // One whole frame: its header and its message.
  struct Reply {
    Bytes frame_header;
    Bytes message;
    MessageView view;
  };
  // Bytes beyond one frame stay in `buffer_` for the next call, so replies sent back to back are
  // returned one at a time. The frame is decoded only once its header decodes and the full carried
  // length is buffered; otherwise it waits up to `wait` for more. It returns false on time-out, on
  // a close or on a frame or message that does not decode.
  bool ReadReply(Reply* reply, milliseconds wait = milliseconds(3000)) {
    while (true) {
      FrameHeader header;
      if (buffer_.size() >= kFrameHeaderSize &&
          DecodeFrameHeader(buffer_, kDefaultMessageCap, &header).ok() &&
          buffer_.size() >= kFrameHeaderSize + header.carried_length) {
        // The raw frame header is kept so tests can check its first byte, for example 0xFF for a
        // plain reply and 0xF0 for a compressed one.
        reply->frame_header.assign(buffer_.begin(), buffer_.begin() + kFrameHeaderSize);
        size_t used = 0;
        if (!DecodeFrame(buffer_, kDefaultMessageCap, &reply->message, &used).ok()) return false;
        // Only the bytes the frame used are dropped, so a following frame already in the buffer
        // survives.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(used));
        return DecodeMessage(reply->message, &reply->view).ok();
      }
      if (socket_.WaitReadable(wait) != WaitResult::kReady) return false;
      uint8_t chunk[1 << 16];
      const ptrdiff_t n = socket_.Receive(chunk, sizeof chunk);
      if (n == -2) continue;
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }
  // Sends with sequence 0, uncompressed. It returns the reply's kind, or 0 when no whole reply
  // arrived, so a missing reply fails any comparison with a KindValue.
  uint32_t Ask(MessageKind kind, ByteSpan body = {}, Reply* reply = nullptr) {
    Send(kind, body);
    Reply local;
    Reply* r = reply != nullptr ? reply : &local;
    if (!ReadReply(r)) return 0;
    return r->view.header.kind;
  }
  // Nothing more than the replies read so far.
  bool Quiet() { return buffer_.empty() && ReadAll(milliseconds(60)).empty(); }
  bool closed() const { return closed_; }

 private:
  LinkSocket socket_;
  Bytes buffer_;
  bool closed_ = false;
};

// Three fields with ids 1, 2 and 3 and three records. Field 1 holds 1, 2, 3 and field 3 holds
// "n0", "n1", "n2"; field 2 is never set.
StationTable Small(std::string_view name) {
  StationTable t(std::string(name), {{1, "n_abs", 1, 4, 0}, {2, "p_d", 3, 1, 0}, {3, "name", 2, 21, 0}});
  for (int i = 0; i < 3; ++i) {
    const int32_t at = t.AppendRecord();
    t.SetInteger(1, at, i + 1);
    t.SetText(3, at, "n" + std::to_string(i));
  }
  return t;
}

class StationServerTest : public ::testing::Test {
 protected:
  // The host's clock (46096.5) and the server's clock (46096.25) differ on purpose. The batch time
  // checked later must come from the server's. The host is attached before Start so the first
  // connection already sees the two tables.
  void Start(StationServerOptions options = {}) {
    Station station;
    station.tables.push_back(Small("alpha"));
    station.tables.push_back(Small("beta"));
    host_ = std::make_unique<StationHost>(std::move(station), [] { return 46096.5; });
    options.clock = [] { return 46096.25; };
    server_ = std::make_unique<StationServer>(options);
    host_->Attach(server_.get());
    ASSERT_TRUE(server_->Start());
  }

  std::unique_ptr<StationHost> host_;
  std::unique_ptr<StationServer> server_;
};

// Each message gets exactly one reply. The sequence is: LoggedIn; then the table list; then one
// FullTable per TableLoaded, in list order; then one TableComplete per poll, in the same order;
// and only after that plain batches.
TEST_F(StationServerTest, LoginThenTablesThenCompletionsThenBatches) {
  Start();
  BareClient client(server_->port());
  EXPECT_EQ(client.Ask(MessageKind::kHello, HelloBody()), KindValue(MessageKind::kLoggedIn));
  EXPECT_TRUE(client.Quiet());

  BareClient::Reply r;
  ASSERT_EQ(client.Ask(MessageKind::kStartNoticeA, StartNoticeABody(), &r),
            KindValue(MessageKind::kTableList));
  EXPECT_EQ(SplitTableList(r.view.body), (std::vector<std::string>{"alpha", "beta"}));
  const char* names[] = {"alpha", "beta"};
  for (const char* name : names) {
    // The body names "x", yet the tables arrive as alpha then beta. The order comes from the list,
    // not from the name the client sends.
    ASSERT_EQ(client.Ask(MessageKind::kTableLoaded, TableNameBody("x"), &r),
              KindValue(MessageKind::kFullTable));
    FullTableHeader header;
    ASSERT_TRUE(ReadFullTableHeader(r.view.body, &header).ok());
    EXPECT_EQ(header.table_name, name);
    EXPECT_EQ(header.record_count, 3);
  }
  for (const char* name : names) {
    ASSERT_EQ(client.Ask(MessageKind::kPoll, {}, &r), KindValue(MessageKind::kTableComplete));
    std::string table;
    ASSERT_TRUE(DecodeTableName(r.view.body, &table).ok());
    EXPECT_EQ(table, name);
  }
  // Then batch replies: the server time only.
  ASSERT_EQ(client.Ask(MessageKind::kPoll, {}, &r), KindValue(MessageKind::kPoll));
  // A batch with no items is just the eight-byte time.
  ASSERT_EQ(r.view.body.size(), 8u);
  double t = 0;
  std::memcpy(&t, r.view.body.data(), 8);
  EXPECT_EQ(t, 46096.25);  // the server's date-time
  EXPECT_EQ(r.frame_header[0], 0xFF);
  EXPECT_TRUE(client.Quiet());
  // Three polls: two answered with TableComplete and one with the batch.
  EXPECT_EQ(server_->received_count(MessageKind::kPoll), 3u);
}

TEST_F(StationServerTest, WithoutLoginHelloGetsAnEmptyBatch) {
  StationServerOptions o;
  // With answer_hello off, Hello is treated like a poll and gets an empty batch.
  o.answer_hello = false;
  Start(o);
  BareClient client(server_->port());
  BareClient::Reply r;
  EXPECT_EQ(client.Ask(MessageKind::kHello, HelloBody(), &r), KindValue(MessageKind::kPoll));
  EXPECT_EQ(r.view.body.size(), 8u);
}

TEST_F(StationServerTest, AChangeIsAcknowledgedAndEchoedInTheNextBatch) {
  StationServerOptions o;
  // Tables are not served, so the first poll after the change already gets a batch.
  o.serve_tables_on_login = false;
  Start(o);
  BareClient client(server_->port());
  client.Ask(MessageKind::kHello, HelloBody());
  // Key 2 is the second record appended, so the echo reports record_index 1 of 3.
  ChangeImageWriter change("beta", 2);
  FieldValue v;
  v.text = "renamed";
  change.AddEntry({3, "name", 2, 21, 0}, v);
  const Bytes image = change.Finish("");
  BareClient::Reply r;
  ASSERT_EQ(client.Ask(MessageKind::kEditRecord, image, &r), KindValue(MessageKind::kPostAck));
  std::string table;
  ASSERT_TRUE(DecodeTableName(r.view.body, &table).ok());
  EXPECT_EQ(table, "beta");
  ASSERT_EQ(client.Ask(MessageKind::kPoll, {}, &r), KindValue(MessageKind::kPoll));
  // The echo arrives as the batch's only item, after the PostAck, and the host's table holds the
  // new text.
  BatchReader batch(r.view.body);
  double time = 0;
  ASSERT_TRUE(batch.Start(&time).ok());
  InnerMessage item;
  ASSERT_TRUE(batch.Next(&item));
  EXPECT_EQ(item.header.kind, KindValue(MessageKind::kRecordUpdate));
  RecordUpdateHeader header;
  ASSERT_TRUE(ReadRecordUpdateHeader(item.body, &header).ok());
  EXPECT_EQ(header.table_name, "beta");
  EXPECT_EQ(header.record_index, 1);
  EXPECT_EQ(header.record_count, 3);
  EXPECT_FALSE(batch.Next(&item));
  host_->Read([](const Station& s) { EXPECT_EQ(s.Find("beta")->Text(3, 1), "renamed"); });

  // A change the station cannot take is answered with a plain batch.
  EXPECT_EQ(client.Ask(MessageKind::kEditRecord, Bytes{3, 'z', 'z', 'z'}),
            KindValue(MessageKind::kPoll));
}

TEST_F(StationServerTest, CompressionBothWays) {
  StationServerOptions o;
  o.compress_replies = true;
  Start(o);
  BareClient client(server_->port());
  // The client compresses its Hello and the server compresses its reply. The server's record shows
  // the compressed flag and the body after decompression.
  client.Send(MessageKind::kHello, HelloBody(), /*compress=*/true);
  BareClient::Reply r;
  ASSERT_TRUE(client.ReadReply(&r));
  EXPECT_EQ(r.frame_header[0], 0xF0);
  EXPECT_EQ(r.view.header.kind, KindValue(MessageKind::kLoggedIn));
  const std::vector<ReceivedMessage> got = server_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].compressed);
  EXPECT_EQ(got[0].body, HelloBody());
}

TEST_F(StationServerTest, ScriptedRepliesAndBatchItemsInOrder) {
  StationServerOptions o;
  o.serve_tables_on_login = false;
  Start(o);
  BareClient client(server_->port());
  client.Ask(MessageKind::kHello, HelloBody());
  // Queued replies are used one per incoming message, in queue order, before any batch. Both
  // queued batch items go together into the next batch, including one with an arbitrary kind
  // value.
  server_->QueueReply(MessageKind::kErrorsReset, {});
  server_->QueueReply(MessageKind::kDisconnect, {});
  server_->QueueBatchItem(MessageKind::kDeletionMark, WriteDeletionMark("alpha", 1));
  server_->QueueBatchItem(0x01020304, Bytes{7});
  EXPECT_EQ(client.Ask(MessageKind::kPoll), KindValue(MessageKind::kErrorsReset));
  EXPECT_EQ(client.Ask(MessageKind::kPoll), KindValue(MessageKind::kDisconnect));
  BareClient::Reply r;
  ASSERT_EQ(client.Ask(MessageKind::kPoll, {}, &r), KindValue(MessageKind::kPoll));
  BatchReader batch(r.view.body);
  double t;
  batch.Start(&t);
  EXPECT_EQ(batch.count(), 2u);
  Bytes raw = BatchWriter(1.0).Take();
  raw.push_back(0);  // a count byte of 0 after the time
  // A raw batch is sent as the body byte for byte, even with a zero item count.
  server_->QueueRawBatch(raw);
  ASSERT_EQ(client.Ask(MessageKind::kPoll, {}, &r), KindValue(MessageKind::kPoll));
  EXPECT_EQ(Bytes(r.view.body.begin(), r.view.body.end()), raw);
}

// Each block uses a fresh connection; the previous client is destroyed at the end of its block,
// which frees the link for the next one. A fault queued before the Hello applies to the reply to
// that Hello.
TEST_F(StationServerTest, Faults) {
  Start();
  {
    BareClient client(server_->port());
    server_->QueueFault({FaultKind::kBrokenFrameHeader});
    client.Send(MessageKind::kHello, HelloBody());
    const Bytes got = client.ReadAll();
    // The broken reply is only a frame header and a message header, with the frame's first byte
    // 0x00 instead of 0xFF.
    ASSERT_EQ(got.size(), kFrameHeaderSize + kMessageHeaderSize);
    EXPECT_EQ(got[0], 0x00);
    EXPECT_EQ(got[kFrameHeaderSize], 0xFF);
  }
  {
    BareClient client(server_->port());
    server_->QueueFault({FaultKind::kBrokenMessageHeader});
    client.Send(MessageKind::kHello, HelloBody());
    const Bytes got = client.ReadAll();
    ASSERT_EQ(got.size(), kFrameHeaderSize + kMessageHeaderSize);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_NE(got[kFrameHeaderSize + 17], 0xFE);
  }
  {
    BareClient client(server_->port());
    server_->QueueFault({FaultKind::kCloseMidFrame});
    client.Send(MessageKind::kHello, HelloBody());
    const Bytes got = client.ReadAll();
    // Half the message header arrives. With kCloseMidFrame the server then closes; with
    // kStallMidFrame the connection stays open.
    EXPECT_EQ(got.size(), kFrameHeaderSize + kMessageHeaderSize / 2);
    EXPECT_TRUE(client.closed());
  }
  {
    BareClient client(server_->port());
    server_->QueueFault({FaultKind::kStallMidFrame});
    client.Send(MessageKind::kHello, HelloBody());
    EXPECT_EQ(client.ReadAll().size(), kFrameHeaderSize + kMessageHeaderSize / 2);
    EXPECT_FALSE(client.closed());
  }
  {
    BareClient client(server_->port());
    server_->QueueFault({FaultKind::kNoReply});
    // Faults are used one per message in queue order: the Hello gets silence, and the poll gets a
    // close with nothing sent.
    server_->QueueFault({FaultKind::kCloseWithoutReply});
    client.Send(MessageKind::kHello, HelloBody());
    EXPECT_TRUE(client.ReadAll(milliseconds(150)).empty());
    EXPECT_FALSE(client.closed());
    client.Send(MessageKind::kPoll, {});
    EXPECT_TRUE(client.ReadAll().empty());
    EXPECT_TRUE(client.closed());
  }
  {
    BareClient client(server_->port());
    // The delayed reply is still the normal LoggedIn, sent no sooner than 250 ms after the
    // request.
    server_->QueueFault({FaultKind::kDelayReply, milliseconds(250)});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Ask(MessageKind::kHello, HelloBody()), KindValue(MessageKind::kLoggedIn));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(250));
  }
}

TEST_F(StationServerTest, AStrayConnectionIsRefusedAndTheLinkGoesOn) {
  Start();
  BareClient link(server_->port());
  EXPECT_EQ(link.Ask(MessageKind::kHello, HelloBody()), KindValue(MessageKind::kLoggedIn));
  // A second connection while the link is live is closed at once and counted as refused. The first
  // link keeps being served.
  BareClient stray(server_->port());
  stray.ReadAll();
  EXPECT_TRUE(stray.closed());
  EXPECT_EQ(server_->refused_connections(), 1u);
  EXPECT_EQ(server_->connections(), 1u);
  EXPECT_TRUE(server_->client_connected());
  EXPECT_NE(link.Ask(MessageKind::kPoll, {}), 0u);
}

TEST_F(StationServerTest, ALinkThatLeftGivesWayAndGarbageClosesTheNewOne) {
  Start();
  {
    BareClient first(server_->port());
    first.Ask(MessageKind::kHello, HelloBody());
  }
  // Once the first client has gone, the next connection is accepted rather than refused. Garbage
  // sent in place of a frame then makes the server close it.
  BareClient second(server_->port());
  EXPECT_EQ(second.Ask(MessageKind::kHello, HelloBody()), KindValue(MessageKind::kLoggedIn));
  EXPECT_EQ(server_->connections(), 2u);
  EXPECT_EQ(server_->refused_connections(), 0u);
  second.SendRaw(Bytes(30, 0x11));
  second.ReadAll();
  EXPECT_TRUE(second.closed());
}

TEST(StationServerSilenceTest, ASilentLinkGivesWayToANewConnection) {
  StationServerOptions options;
  // With a zero silence limit the live link already counts as silent, so a newcomer replaces it
  // and the old one is closed. A server with no host attached still answers Hello with LoggedIn.
  options.replace_silent_after = milliseconds(0);
  StationServer server(options);
  ASSERT_TRUE(server.Start());
  BareClient first(server.port());
  first.Ask(MessageKind::kHello, HelloBody());
  BareClient second(server.port());
  EXPECT_EQ(second.Ask(MessageKind::kHello, HelloBody()), KindValue(MessageKind::kLoggedIn));
  first.ReadAll();
  EXPECT_TRUE(first.closed());
}

TEST(StationHostTest, ImagesFollowChangesAndDeletions) {
  Station station;
  station.tables.push_back(Small("alpha"));
  StationHost host(std::move(station), [] { return 46096.5; });
  const std::shared_ptr<const Bytes> before = host.ServedTables()[0].full_image;
  // The same shared image is returned until the table changes. A deletion replaces it with a new
  // image whose bytes differ.
  EXPECT_EQ(host.ServedTables()[0].full_image, before);  // built once

  const Bytes mark = host.DeleteRecord("alpha", 2);
  ASSERT_EQ(mark.size(), 13u);
  DeletionMark read;
  ASSERT_TRUE(ReadDeletionMark(mark, &read).ok());
  EXPECT_EQ(read.table_name, "alpha");
  EXPECT_EQ(read.key, 2);
  // Deleting an unknown key or from an unknown table yields an empty mark.
  EXPECT_TRUE(host.DeleteRecord("alpha", 99).empty());
  EXPECT_TRUE(host.DeleteRecord("nosuch", 1).empty());
  const std::shared_ptr<const Bytes> after = host.ServedTables()[0].full_image;
  EXPECT_NE(after, before);
  EXPECT_NE(*after, *before);

  ChangeImageWriter insert("alpha", std::nullopt);
  FieldValue v;
  v.text = "new";
  insert.AddEntry({3, "name", 2, 21, 0}, v);
  const ChangeResult result = host.ApplyChange(MessageKind::kInsertRecord, insert.Finish(""));
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.record_updates.size(), 1u);
  RecordUpdateHeader header;
  ASSERT_TRUE(ReadRecordUpdateHeader(result.record_updates[0], &header).ok());
  // The count of 4 after three records, one deletion and one insert shows the deleted record still
  // counts. The new record is at index 3 and can be looked up with 4.
  EXPECT_EQ(header.record_index, 3);
  EXPECT_EQ(header.record_count, 4);
  EXPECT_FALSE(host.RecordUpdateOf("alpha", 4).empty());
}

}  // namespace
}  // namespace gate
