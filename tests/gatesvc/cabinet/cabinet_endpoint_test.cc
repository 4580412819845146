#include "gatesvc/cabinet/cabinet_endpoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gatesvc/replica/table_registry.h"
#include "common/ansi_bytes.h"
#include "common/login_throttle.h"
#include "platform/cp1251.h"
#include "platform/http_server.h"
#include "tests/gatesvc/cabinet/cabinet_station.h"
#include "tests/test_support/test_support.h"

namespace gate {
namespace {

using testing::CabinetStation;

// A request from that peer address.
HttpRequestInfo FromPeer(std::string address) {
  HttpRequestInfo info;
  info.peer_address = std::move(address);
  return info;
}

std::string LkGetObjects(std::string_view phone_value) {
  return "{\"command\":\"LK_GetObjects\",\"Phone\":" + std::string(phone_value) + "}";
}

std::string Udu(std::string_view user, std::string_view password, std::string_view command = "getobj") {
  return "{\"$c$\":\"udu\",\"user\":\"" + std::string(user) + "\",\"pass\":\"" + std::string(password) +
         "\",\"command\":\"" + std::string(command) + "\"}";
}

// One block of the HTTP reply, in UTF-8 as it leaves.
std::string Block(std::string_view name, std::string_view address, std::string_view state_text, int state) {
  return "{\r\n\"name\":\"" + std::string(name) + "\"\r\n\"address\":\"" + std::string(address) +
         "\"\r\n\"statuss\":\"" + std::string(state_text) + "\"\r\n\"status\":\"" + std::to_string(state) +
         "\"\r\n}\r\n";
}

// One object of a "putobj" answer, given in UTF-8 and compared in
// Windows-1251.
std::string Obj(int n, std::string_view name, std::string_view address, int state, std::string_view state_text,
                std::string_view number) {
  return Ansi("\"obj" + std::to_string(n) + "\":{\"name\":\"" + std::string(name) + "\",\"address\":\"" +
              std::string(address) + "\",\"status\":\"" + std::to_string(state) + "\",\"statuss\":\"" +
              std::string(state_text) + "\",\"number\":\"" + std::string(number) + "\"}");
}

constexpr char kFactory[] = "ООО ОАО Норик плюс";

std::string PutobjHead(int count) {
  return Ansi("{\"$c$\":\"udu\",\"command\":\"putobj\",\"count\":\"" + std::to_string(count) +
              "\",\"factory\":\"" + kFactory + "\"");
}

const std::string kFailed = "{\"result\":\"error\"}";

// Accounts and objects:
//   anna    / pw   kind 0  70000000001  Склад, Kiosk (state 2), Склад again,
//                                       a missing object, Office (alarm)
//   boris   / pw2  kind 0  70000000001  Garage (the phone's second account)
//   tech    / pw   kind 1  70000000003  Garage
//   nolinks / x    kind 0  70000000004  nothing
//   Анна    / Пароль kind 0 70000000005 Office
//   dup     / pw   kind 1, then kind 0 (key 7)  Kiosk
class CabinetEndpointTest : public ::testing::Test {
 protected:
  CabinetEndpointTest() {
    anna_ = s_.AddAccount("anna", "pw", 0, 70000000001);
    const int32_t boris = s_.AddAccount("boris", "pw2", 0, 70000000001);
    const int32_t tech = s_.AddAccount("tech", "pw", 1, 70000000003);
    s_.AddAccount("nolinks", "x", 0, 70000000004);
    const int32_t cyr = s_.AddAccount(Ansi("Анна"), Ansi("Пароль"), 0, 70000000005);
    const int32_t dup_tech = s_.AddAccount("dup", "pw", 1, 70000000006);
    const int32_t dup = s_.AddAccount("dup", "pw", 0, 70000000007);

    const int32_t store = s_.AddObject(1234, Ansi("Склад"), Ansi("ул. Лесная, 5"), 3);
    const int32_t kiosk = s_.AddObject(1235, "Kiosk", "Main 2", 2);
    const int32_t office = s_.AddObject(77, "Office", "", 1);
    const int32_t garage = s_.AddObject(88, "Garage", "Side 4", 4);
    // A second record with Склад's key is never the one a link resolves to.
    s_.AddObject(9999, "Shadow", "", 3, store);

    for (int32_t key : {store, kiosk, store, 999, office}) s_.Link(anna_, key);
    s_.Link(boris, garage);
    s_.Link(tech, garage);
    s_.Link(cyr, office);
    s_.Link(dup_tech, garage);
    s_.Link(dup, kiosk);
  }

  std::string Http(const std::string& text) { return endpoint_.Handle(text, FromPeer("127.0.0.1")); }
  std::optional<std::string> Queue(const std::string& text) { return endpoint_.AnswerQueueRequest(text); }

  CabinetStation s_;
  int32_t anna_ = 0;
  TableRegistry registry_;
  CabinetEndpoint endpoint_{&registry_, {Ansi(kFactory), ""}};
};

TEST_F(CabinetEndpointTest, HttpListsTheObjectsOfTheFirstAccountWithThePhone) {
  ASSERT_TRUE(s_.Publish(registry_));
  // Склад twice (two links), the missing object skipped; boris, the second
  // account with the phone, is not asked.
  const std::string anna = Block("Склад", "ул. Лесная, 5", "Под охраной", 3) + Block("Kiosk", "Main 2", "", 2) +
                           Block("Склад", "ул. Лесная, 5", "Под охраной", 3) + Block("Office", "", "Тревога", 1);
  EXPECT_EQ(Http(LkGetObjects("\"70000000001\"")), anna);
  EXPECT_EQ(Http(LkGetObjects("70000000001")), anna);
  // The query of a GET, alone or after a body.
  EXPECT_EQ(Http("command=LK_GetObjects&" + LkGetObjects("70000000001")), anna);
  EXPECT_EQ(Http("x&" + LkGetObjects("\"70000000001\"")), anna);
  // The kind is not checked on this way.
  EXPECT_EQ(Http(LkGetObjects("70000000003")), Block("Garage", "Side 4", "Не охраняется", 4));
}

TEST_F(CabinetEndpointTest, HttpRequestsThatAreNotServedGetTheEmptyReply) {
  ASSERT_TRUE(s_.Publish(registry_));
  const std::string requests[] = {
      "{\"command\":\"GetObjects\",\"Phone\":\"70000000001\"}",  // no LK_GetObjects
      "{\"command\":\"lk_getobjects\",\"Phone\":\"70000000001\"}",
      LkGetObjects("\"70000000009\""),        // nobody has it
      LkGetObjects("\"70000000004\""),        // an account without links
      "{\"command\":\"LK_GetObjects\"}",      // no phone: -1
      LkGetObjects("\"7000000000x\""),
      LkGetObjects("\"$104C533C01\""),        // 70000000001 in hexadecimal
      LkGetObjects("\"99999999999999999999\""),
      LkGetObjects("true"),
      "",
  };
  for (const std::string& r : requests) EXPECT_EQ(Http(r), "") << r;
}

TEST_F(CabinetEndpointTest, QueueGetobjNumbersTheLinksWithGaps) {
  ASSERT_TRUE(s_.Publish(registry_));
  // Five links: the fourth names no object, so obj4 is missing and count
  // stays 5; the two links to Склад are obj1 and obj3.
  EXPECT_EQ(Queue(Udu("anna", "pw")),
            PutobjHead(5) + "," + Obj(1, "Склад", "ул. Лесная, 5", 3, "Под охраной", "1234") + "," +
                Obj(2, "Kiosk", "Main 2", 2, "", "1235") + "," +
                Obj(3, "Склад", "ул. Лесная, 5", 3, "Под охраной", "1234") + "," +
                Obj(5, "Office", "", 1, "Тревога", "77") + "}");
  EXPECT_EQ(Queue(Udu(Ansi("Анна"), Ansi("Пароль"))),
            PutobjHead(1) + "," + Obj(1, "Office", "", 1, "Тревога", "77") + "}");
  // The first customer with the login; the technician before it is passed over.
  EXPECT_EQ(Queue(Udu("dup", "pw")), PutobjHead(1) + "," + Obj(1, "Kiosk", "Main 2", 2, "", "1235") + "}");
  // No links: the trailing comma after the factory gives way to the brace.
  EXPECT_EQ(Queue(Udu("nolinks", "x")), PutobjHead(0) + "}");
}

// The queue login is throttled as the technician's is: after five failures
// of one name from one address, that address gets the failed login's answer
// even with the right password, while the customer logging in from his own
// address is never refused. A login before "lkuser" arrived is no failure.
TEST_F(CabinetEndpointTest, QueueLoginsAreThrottledByAddressAndName) {
  const LoginThrottle::Clock::time_point start{};
  LoginThrottle throttle({}, {}, [start] { return start; });
  endpoint_.SetLoginThrottle(&throttle);
  const std::string failed = "{\"result\":\"error\"}";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(endpoint_.AnswerQueueRequest(Udu("anna", "wrong"), "10.0.0.9"), failed);
  ASSERT_TRUE(s_.Publish(registry_));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(endpoint_.AnswerQueueRequest(Udu("anna", "wrong"), "10.0.0.9"), failed);
  EXPECT_EQ(endpoint_.AnswerQueueRequest(Udu("anna", "pw"), "10.0.0.9"), failed);
  const std::optional<std::string> own = endpoint_.AnswerQueueRequest(Udu("anna", "pw"), "10.0.0.7");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->rfind(PutobjHead(5), 0), 0u) << *own;
}

TEST_F(CabinetEndpointTest, QueueAnswerWithOneObjectIsTheStationsExample) {
  CabinetStation one;
  const int32_t user = one.AddAccount("u", "p", 0, 1);
  one.Link(user, one.AddObject(1234, Ansi("Склад"), Ansi("ул. Лесная, 5"), 3));
  ASSERT_TRUE(one.Publish(registry_));
  EXPECT_EQ(Queue(Udu("u", "p")),
            Ansi("{\"$c$\":\"udu\",\"command\":\"putobj\",\"count\":\"1\",\"factory\":\"ООО ОАО Норик плюс\","
                 "\"obj1\":{\"name\":\"Склад\",\"address\":\"ул. Лесная, 5\",\"status\":\"3\","
                 "\"statuss\":\"Под охраной\",\"number\":\"1234\"}}"));
}

// Names and addresses may hold any Windows-1251 byte; the queue answer,
// which leaves as a wide text through the ANSI code page, gives each one
// back unchanged.
TEST_F(CabinetEndpointTest, QueueAnswerKeepsEveryWindows1251Byte) {
  // Names of 32 bytes (the field's room), together every byte from 1 to 255.
  std::vector<std::string> names;
  for (int b = 1; b <= 0xFF; ++b) {
    if ((b - 1) % 32 == 0) names.emplace_back();
    names.back().push_back(static_cast<char>(b));
  }
  CabinetStation one;
  const int32_t user = one.AddAccount("u", "p", 0, 1);
  for (const std::string& name : names) one.Link(user, one.AddObject(7, name, "a", 4));
  ASSERT_TRUE(one.Publish(registry_));
  const std::string answer = Queue(Udu("u", "p")).value_or("");
  std::u16string wide;
  for (char c : answer) wide.push_back(Cp1251ToUtf16(std::string_view(&c, 1)).at(0));
  const Bytes through_code_page = WideToAnsiBytes(wide);
  EXPECT_EQ(answer, std::string(through_code_page.begin(), through_code_page.end()));
  for (const std::string& name : names) {
    EXPECT_NE(answer.find("\"name\":\"" + name + "\",\"address\":\"a\""), std::string::npos)
        << Cp1251ToUtf8(name);
  }
}

TEST_F(CabinetEndpointTest, QueueLoginsThatFailAreAnsweredWithTheError) {
  ASSERT_TRUE(s_.Publish(registry_));
  const std::string requests[] = {
      Udu("tech", "pw"),                       // a technician, right password
      Udu("tech", "pw", "getobjs"),            // the login fails before the command counts
      Udu("Anna", "pw"),                       // letter case of the login
      Udu("anna", "PW"),                       // of the password
      Udu(Ansi("анна"), Ansi("Пароль")),       // Cyrillic letter case
      Udu("anna ", "pw"),
      Udu("anna", ""),
      Udu("", ""),
      "{\"$c$\":\"udu\"}",
  };
  for (const std::string& r : requests) EXPECT_EQ(Queue(r), kFailed) << r;
}

TEST_F(CabinetEndpointTest, QueueTextsWithoutAnAnswer) {
  ASSERT_TRUE(s_.Publish(registry_));
  const std::string requests[] = {
      Udu("anna", "pw", "getobjs"),
      Udu("anna", "pw", "GetObj"),
      "{\"$c$\":\"udu\",\"user\":\"anna\",\"pass\":\"pw\"}",  // no command
      "{\"$c$\":\"putfile\",\"user\":\"anna\",\"pass\":\"pw\",\"command\":\"getobj\"}",
      "{\"$c$\":\"UDU\",\"user\":\"anna\",\"pass\":\"pw\",\"command\":\"getobj\"}",
      "{\"user\":\"anna\",\"pass\":\"pw\",\"command\":\"getobj\"}",
      "",
  };
  for (const std::string& r : requests) EXPECT_EQ(Queue(r), std::nullopt) << r;
}

TEST_F(CabinetEndpointTest, TablesNotYetArrived) {
  // Nothing yet: the HTTP reply is empty, the queue login fails.
  EXPECT_EQ(Http(LkGetObjects("70000000001")), "");
  EXPECT_EQ(Queue(Udu("anna", "pw")), kFailed);
  EXPECT_EQ(Queue(Udu("anna", "pw", "getobjs")), kFailed);

  // Accounts only: no links.
  ASSERT_TRUE(testing::PublishTable(registry_, s_.lkuser));
  EXPECT_EQ(Http(LkGetObjects("70000000001")), "");
  EXPECT_EQ(Queue(Udu("anna", "pw")), PutobjHead(0) + "}");

  // Accounts and links, no objects: every link counts, none is written.
  ASSERT_TRUE(testing::PublishTable(registry_, s_.lkuo));
  EXPECT_EQ(Http(LkGetObjects("70000000001")), "");
  EXPECT_EQ(Queue(Udu("anna", "pw")), PutobjHead(5) + "}");

  ASSERT_TRUE(testing::PublishTable(registry_, s_.objects));
  EXPECT_EQ(Http(LkGetObjects("70000000004")), "");
  EXPECT_NE(Http(LkGetObjects("70000000001")), "");
}

TEST_F(CabinetEndpointTest, EveryGuardStateTextThroughTheUtf8Conversion) {
  struct Case {
    uint8_t code;
    const char* text;  // UTF-8
  } const cases[] = {
      {0, ""},
      {1, "Тревога"},
      {2, ""},
      {3, "Под охраной"},
      {4, "Не охраняется"},
      {5, "Тревога"},
      {6, ""},
      {7, "Тревога"},
      {8, "Тревога"},
      {9, "Не охраняется(Неисправность)"},
      {10, "Под охраной(Неисправность)"},
      {11, ""},
      {12, ""},
      {255, ""},
  };
  CabinetStation station;
  for (const Case& c : cases) {
    const int32_t user = station.AddAccount("u" + std::to_string(c.code), "p", 0, 100 + c.code);
    station.Link(user, station.AddObject(c.code, "N", "A", c.code));
  }
  ASSERT_TRUE(station.Publish(registry_));
  for (const Case& c : cases) {
    EXPECT_EQ(Http(LkGetObjects(std::to_string(100 + c.code))), Block("N", "A", c.text, c.code)) << int(c.code);
    EXPECT_EQ(Queue(Udu("u" + std::to_string(c.code), "p")),
              PutobjHead(1) + "," + Obj(1, "N", "A", c.code, c.text, std::to_string(c.code)) + "}")
        << int(c.code);
  }
}

TEST_F(CabinetEndpointTest, RepliesFollowTheTablesAsTheyChange) {
  ASSERT_TRUE(s_.Publish(registry_));
  const std::string anna = Http(LkGetObjects("70000000001"));
  // anna's number changes: boris is now the first account with hers.
  s_.lkuser.SetInteger(lkuser_field::kPhone, 0, 70000000011);
  ASSERT_TRUE(testing::UpdateRecord(registry_, s_.lkuser, 0));
  EXPECT_EQ(Http(LkGetObjects("70000000001")), Block("Garage", "Side 4", "Не охраняется", 4));
  EXPECT_EQ(Http(LkGetObjects("70000000011")), anna);
  // A new password counts at once.
  s_.lkuser.SetText(lkuser_field::kPassword, 0, "new");
  ASSERT_TRUE(testing::UpdateRecord(registry_, s_.lkuser, 0));
  EXPECT_EQ(Queue(Udu("anna", "pw")), kFailed);
  // The missing object arrives: obj4 fills the gap.
  s_.AddObject(4321, "Late", "L", 5, 999);
  ASSERT_TRUE(testing::UpdateRecord(registry_, s_.objects, s_.objects.record_count() - 1));
  EXPECT_NE(Queue(Udu("anna", "new")).value().find(Obj(4, "Late", "L", 5, "Тревога", "4321")), std::string::npos);
  // A link deleted by the station goes from the list.
  {
    RecursiveMutexLock lock(registry_.table_lock());
    TGFBaseC* lkuo = registry_.Find("lkuo");
    ASSERT_TRUE(lkuo->MarkDeleted(2));  // anna's link to Kiosk
    lkuo->Refresh();
  }
  EXPECT_EQ(Http(LkGetObjects("70000000011")),
            Block("Склад", "ул. Лесная, 5", "Под охраной", 3) + Block("Склад", "ул. Лесная, 5", "Под охраной", 3) +
                Block("Late", "L", "Тревога", 5) + Block("Office", "", "Тревога", 1));
  // The tables dropped and loaded again (new table objects).
  {
    RecursiveMutexLock lock(registry_.table_lock());
    registry_.DropAll();
  }
  EXPECT_EQ(Http(LkGetObjects("70000000011")), "");
  ASSERT_TRUE(s_.Publish(registry_));
  EXPECT_EQ(Http(LkGetObjects("70000000011")),
            Block("Склад", "ул. Лесная, 5", "Под охраной", 3) + Block("Kiosk", "Main 2", "", 2) +
                Block("Склад", "ул. Лесная, 5", "Под охраной", 3) + Block("Late", "L", "Тревога", 5) +
                Block("Office", "", "Тревога", 1));
}

TEST_F(CabinetEndpointTest, RepeatedRequestsReuseTheIndexes) {
  ASSERT_TRUE(s_.Publish(registry_));
  CabinetTableIndex index(registry_.table_lock());
  RecursiveMutexLock lock(registry_.table_lock());
  TGFBaseC* lkuser = registry_.known(KnownTable::kLkuser);
  TGFBaseC* lkuo = registry_.known(KnownTable::kLkuo);
  TGFBaseC* objects = registry_.known(KnownTable::kObject);
  for (int i = 0; i < 3; ++i) {
    const auto account = index.AccountByPhone(lkuser, 70000000001);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->key, anna_);
    EXPECT_EQ(index.AccountObjects(lkuo, objects, account->key).size(), 5u);
    EXPECT_TRUE(index.CustomerByLogin(lkuser, "anna", "pw"));
  }
  EXPECT_EQ(index.builds_for_test(), 3);  // one per table
  lkuo->Refresh();
  index.AccountObjects(lkuo, objects, anna_);
  EXPECT_EQ(index.builds_for_test(), 4);
}

TEST_F(CabinetEndpointTest, AccountObjectsResolvesEachLinkToTheFirstObjectWithItsKey) {
  ASSERT_TRUE(s_.Publish(registry_));
  CabinetTableIndex index(registry_.table_lock());
  RecursiveMutexLock lock(registry_.table_lock());
  const std::vector<AccountLink> links = index.AccountObjects(
      registry_.known(KnownTable::kLkuo), registry_.known(KnownTable::kObject), anna_);
  ASSERT_EQ(links.size(), 5u);
  const int32_t keys[] = {1, 2, 1, 999, 3};
  const int32_t records[] = {1, 2, 1, 0, 3};  // the "Shadow" record 5 is never taken
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(links[i].object_key, keys[i]) << i;
    EXPECT_EQ(links[i].object_record, records[i]) << i;
  }
  EXPECT_TRUE(index.AccountObjects(nullptr, registry_.known(KnownTable::kObject), anna_).empty());
  EXPECT_EQ(index.AccountObjects(registry_.known(KnownTable::kLkuo), nullptr, anna_).size(), 5u);
}

// The cabinet's peers.

struct LogLines {
  std::vector<std::string> lines;
  CabinetEndpoint::Log sink() {
    return [this](std::string_view text) { lines.emplace_back(text); };
  }
  bool Has(std::string_view part) const {
    for (const std::string& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(CabinetEndpointTest, APeerOutsideCabinetPeersGetsTheEmptyReplyAndALogLine) {
  ASSERT_TRUE(s_.Publish(registry_));
  LogLines log;
  CabinetEndpoint closed(&registry_, {"F", "10.0.0.0/8, 192.168.1.7"}, log.sink());
  EXPECT_FALSE(log.Has("warning"));
  const std::string request = LkGetObjects("70000000003");
  const std::string garage = Block("Garage", "Side 4", "Не охраняется", 4);
  EXPECT_EQ(closed.Handle(request, FromPeer("10.200.3.4")), garage);
  EXPECT_EQ(closed.Handle(request, FromPeer("192.168.1.7")), garage);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(closed.Handle(request, FromPeer("192.168.1.8")), "");
  EXPECT_EQ(closed.Handle(request, FromPeer("::1")), "");
  EXPECT_EQ(closed.Handle(request, FromPeer("")), "");
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_TRUE(log.Has("192.168.1.8 refused: not in CabinetPeers"));
  // The queue is not the HTTP port's business.
  EXPECT_EQ(closed.AnswerQueueRequest(Udu("nolinks", "x")), "{\"$c$\":\"udu\",\"command\":\"putobj\",\"count\":\"0\",\"factory\":\"F\"}");
}

TEST_F(CabinetEndpointTest, AnOpenPortIsAWarningAtStart) {
  LogLines open;
  CabinetEndpoint a(&registry_, {"F", ""}, open.sink());
  EXPECT_TRUE(open.Has("warning: CabinetPeers is not set"));
  LogLines typo;
  CabinetEndpoint b(&registry_, {"F", "10.0.0.300"}, typo.sink());
  EXPECT_FALSE(typo.Has("warning: CabinetPeers is not set"));
  EXPECT_TRUE(typo.Has("\"10.0.0.300\" is not an IPv4 address or range; ignored"));
  EXPECT_TRUE(typo.Has("refuses every peer"));
  EXPECT_EQ(b.Handle(LkGetObjects("70000000003"), FromPeer("10.0.0.30")), "");
}

TEST_F(CabinetEndpointTest, TheHttpServerHandsThePeerToTheCheck) {
  ASSERT_TRUE(s_.Publish(registry_));
  LogLines log;
  CabinetEndpoint other(&registry_, {"F", "10.9.9.9"}, log.sink());
  CabinetEndpoint loopback(&registry_, {"F", "127.0.0.0/8"}, {});
  auto serve = [](CabinetEndpoint* e) {
    return std::make_unique<HttpServer>(HttpServerOptions{.bind_address = "127.0.0.1", .threads = 1},
                                        [e](std::string_view text, const HttpRequestInfo& info) {
                                          return e->Handle(text, info);
                                        });
  };
  auto refused = serve(&other);
  auto allowed = serve(&loopback);
  std::string error;
  ASSERT_TRUE(refused->Start(&error)) << error;
  ASSERT_TRUE(allowed->Start(&error)) << error;
  const std::string body = LkGetObjects("\"70000000003\"");
  const auto r1 = testing::HttpExchange(refused->port(), "POST", "/", body);
  EXPECT_TRUE(r1.ok);
  EXPECT_EQ(r1.status, 200);
  EXPECT_EQ(r1.body, "");
  const auto r2 = testing::HttpExchange(allowed->port(), "POST", "/", body);
  EXPECT_EQ(r2.body, Block("Garage", "Side 4", "Не охраняется", 4));
  refused->Stop();
  EXPECT_TRUE(log.Has("request from 127.0.0.1 refused")) << (log.lines.empty() ? "" : log.lines[0]);
}

}  // namespace
}  // namespace gate
