/*
 * Tests the venue request helpers end to end: each call goes through the real client to the
 * loopback HTTPS server, and the test then compares the decoded result or exact error text, the
 * request as the server received it and the log records. A typical test sets a route whose mode
 * makes the server misbehave, runs one helper on the runtime and checks all three. Some tests
 * tighten the transfer limits first by pointing the client at the server again. The last tests
 * plant a recognisable key and check that no error or log record shows it, and two tests exercise
 * BodyBudget and Redactor alone.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx_connectors/tests/support/helper_fixture.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors {
namespace {

namespace json = kx_common::json;
using kx_common::Result;
using testing::Route;

struct Candle {
  std::string open;
  // 32 bits wide on purpose: one test sends 4294967296, one more than fits, and expects a decode
  // error.
  uint32_t trades = 0;
  // Optional, so a candle without "note" still decodes and leaves this empty.
  std::optional<std::string> note;
};
// The Tag parameter carries no data. It selects the overload for one type, so each struct can have
// its own field list beside it.
auto json_record(json::Tag<Candle>) {
  return json::record<Candle>("Candle", json::field("open", &Candle::open),
                              json::field("trades", &Candle::trades),
                              json::field("note", &Candle::note));
}
struct Candles {
  std::vector<Candle> candles;
};
auto json_record(json::Tag<Candles>) {
  return json::record<Candles>("Candles", json::field("candles", &Candles::candles));
}

// The first string opens the error messages ("dydx request failed: ..."), the second is the target
// of the log records.
constexpr Venue kDydx{"dydx", "kx_connectors::dydx"};
constexpr Venue kBybit{"bybit", "kx_connectors::bybit"};
constexpr Venue kHyperliquid{"hyperliquid", "kx_connectors::hyperliquid"};
constexpr Venue kDatabento{"databento", "kx_connectors::databento"};
constexpr Venue kMassive{"massive", "kx_connectors::massive"};
// The venue host never answers: every request goes to the loopback origin instead.
constexpr std::string_view kBase = "https://indexer.venue.invalid/v4";
// 39 bytes long, which matters to the test that sets a body cap of 8.
constexpr std::string_view kCandlesJson = R"({"candles":[{"open":"1.5","trades":3}]})";

// Binds the socket to an ephemeral loopback port and gives the origin of that port.
std::string bind_loopback(int socket_fd) {
  // Zero-initialised, so the port is 0 and the system picks a free one; getsockname then reads
  // back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // An empty string tells the caller that the bind failed.
  if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return {};
  getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
  return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Starts from the helper fixture's state: the client points at the server with the short limits,
// and the sink captures records from Trace upwards.
class VenueHttpTest : public testing::HelperFixture {
 protected:
  // Requests /v4/candles, the path from kBase plus "/candles", so the tests set their routes under
  // that key.
  Result<Candles> get_candles(http::QueryPairs query = {}) {
    return run(get_json<Candles>(kDydx, client_, kBase, "/candles", std::move(query)));
  }
  // The address as logs and errors show it: the server's origin in place of the venue's host, with
  // the venue's base path kept.
  std::string url(std::string_view path_and_query) const {
    return server_.origin() + "/v4" + std::string(path_and_query);
  }
  // Matches prefixes, so "received HTTP response" finds that event whatever its status.
  bool logged(std::string_view prefix) const {
    for (const std::string& text : log_texts()) {
      if (text.starts_with(prefix)) return true;
    }
    return false;
  }
};

TEST_F(VenueHttpTest, GetJsonJoinsTheUrlSendsOrderedFormEncodedPairsAndLogs) {
  server_.set_routes({{"/v4/candles/BTC-USD", Route{200, std::string(kCandlesJson)}}});
  // The three slashes that end the base must collapse into the one that starts the path. The query
  // holds characters that need encoding: in form encoding a blank becomes "+", a real "+" becomes
  // %2B, and é becomes its two UTF-8 bytes, %C3%A9.
  Result<Candles> result = run(get_json<Candles>(
      kDydx, client_, "https://indexer.venue.invalid/v4///", "/candles/BTC-USD",
      {{"resolution", "1MIN"}, {"fromISO", "2024-01-01T00:00:00+00:00"}, {"q", "a b&c~é"}}));
  ASSERT_TRUE(result.ok()) << result.error().display();
  ASSERT_EQ(result->candles.size(), 1u);
  EXPECT_EQ(result->candles[0].open, "1.5");
  EXPECT_EQ(result->candles[0].trades, 3u);
  EXPECT_FALSE(result->candles[0].note.has_value());

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/v4/candles/BTC-USD?resolution=1MIN&fromISO=2024-01-01T00%3A00%3A00%2B00%3A00"
            "&q=a+b%26c%7E%C3%A9");
  // No credentials were passed, so no authorization header may be sent.
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);

  // The target is checked on every record, Trace included, while only the others are kept for the
  // comparison below.
  const std::vector<std::string> debug_records = [&] {
    std::vector<std::string> out;
    for (const auto& record : capture_->records()) {
      if (record.level != kx_common::log::Level::Trace) out.push_back(record.text);
      EXPECT_EQ(record.target, "kx_connectors::dydx");
    }
    return out;
  }();
  // The logged address stops before the query, although the request carried three pairs.
  const std::vector<std::string> expected = {
      "get_json;", "get_json; url=\"" + url("/candles/BTC-USD") + "\"",
      "received HTTP response status=200 OK"};
  EXPECT_EQ(debug_records, expected);
}

TEST_F(VenueHttpTest, AnEmptyQueryLeavesNoQuestionMark) {
  server_.set_routes({{"/v4/candles", Route{200, std::string(kCandlesJson)}}});
  ASSERT_TRUE(get_candles().ok());
  EXPECT_EQ(server_.requests().at(0).target, "/v4/candles");
}

// The body is shown whole up to 64 KiB; beyond, its first 64 KiB (never half a character)
// and the size of the whole.
TEST_F(VenueHttpTest, StatusOutsideTwoHundredsFailsWithTheBodyUpTo64KiB) {
  // 6 + 200000 + 7 = 200013 bytes, the total that the message has to report.
  const std::string page = "<html>" + std::string(200000, 'x') + "</html>";
  // Exactly 65536 bytes, the longest body shown whole, so no ellipsis and no size may follow.
  const std::string full_page(65536, 'y');
  // The two-byte é occupies bytes 65535 and 65536, counted from 0, so a cut at 65536 would split
  // it. The text must stop after the 65535 letters, and the total is 65535 + 2 + 10 = 65547.
  const std::string straddling = std::string(65535, 'a') + "\xC3\xA9" + std::string(10, 'b');
  struct Case {
    Route route;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Route{404, ""}, "dydx request returned 404 Not Found: "},
      {Route{500, page}, "dydx request returned 500 Internal Server Error: " +
                             page.substr(0, 65536) + "\xE2\x80\xA6 (200013 bytes in all)"},
      {Route{500, full_page}, "dydx request returned 500 Internal Server Error: " + full_page},
      {Route{502, straddling}, "dydx request returned 502 Bad Gateway: " +
                                   std::string(65535, 'a') + "\xE2\x80\xA6 (65547 bytes in all)"},
      {Route{304, ""}, "dydx request returned 304 Not Modified: "},
      {Route{302, "moved", "normal", {{"Location", "https://elsewhere.invalid/"}}},
       "dydx request returned 302 Found: moved"},
      {Route{599, "odd"}, "dydx request returned 599 <unknown status code>: odd"},
      {Route{503, "bad \xFF\xFE byte"}, "dydx request returned 503 Service Unavailable: bad "
                                        "\xEF\xBF\xBD\xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 60));
    server_.set_routes({{"/v4/candles", c.route}});
    // Drops the records of the previous case, so that the status found below belongs to this one.
    capture_->clear();
    Result<Candles> result = get_candles();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), kx_common::DataError::Kind::Data);
    EXPECT_EQ(result.error().display(), "data error: " + c.message);
    EXPECT_TRUE(logged("received HTTP response status=" + std::to_string(c.route.status)));
  }
  // No redirect was followed: one request per case.
  EXPECT_EQ(server_.requests().size(), cases.size());
}

TEST_F(VenueHttpTest, SuccessStatusesGoOnToDecoding) {
  struct Case {
    Route route;
    std::optional<std::string> error;  // none: decodes
  };
  const std::vector<Case> cases = {
      {Route{201, std::string(kCandlesJson)}, std::nullopt},
      {Route{204, ""}, "dydx json decode failed: EOF while parsing a value at line 1 column 0"},
      {Route{200, "{\"candles\":[}"},
       "dydx json decode failed: expected value at line 1 column 13"},
      {Route{200, std::string(kCandlesJson) + " \n\n x"},
       "dydx json decode failed: trailing characters at line 3 column 2"},
      {Route{200, R"({"candles":[{"open":"1","trades":4294967296}]})"},
       "dydx json decode failed: invalid value: integer `4294967296`, expected u32 at line 1 "
       "column 43"},
  };
  for (const Case& c : cases) {
    server_.set_routes({{"/v4/candles", c.route}});
    Result<Candles> result = get_candles();
    if (!c.error) {
      EXPECT_TRUE(result.ok());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().detail(), *c.error);
    }
  }
}

TEST_F(VenueHttpTest, InvalidUtf8InAnAnswerBecomesReplacementCharacters) {
  server_.set_routes(
      {{"/v4/candles", Route{200, "{\"candles\":[{\"open\":\"1\xC3(\",\"trades\":1}]}"}}});
  Result<Candles> result = get_candles();
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->candles.at(0).open, "1\xEF\xBF\xBD(");
}

TEST_F(VenueHttpTest, BrokenTransfersNameTheStepAndTheUrlWithItsQuery) {
  const std::string full = url("/candles?limit=100");
  struct Case {
    std::string mode;
    std::string message;
    // Tells the two failures apart: before the head the request itself failed, after it the status
    // has been logged and only reading the body failed.
    bool head_logged;
  };
  const std::vector<Case> cases = {
      {"reset_before_head", "dydx request failed: error sending request for url (" + full + ")",
       false},
      {"truncate",
       "dydx response read failed: request or response body error for url (" + full + ")", true},
      {"reset_after_head",
       "dydx response read failed: request or response body error for url (" + full + ")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    server_.set_routes({{"/v4/candles", Route{200, std::string(kCandlesJson), c.mode}}});
    capture_->clear();
    Result<Candles> result = get_candles({{"limit", "100"}});
    // Even a complete status 200 head does not make a cut-off body a success.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().detail(), c.message);
    EXPECT_EQ(logged("received HTTP response"), c.head_logged);
  }
}

TEST_F(VenueHttpTest, ConnectionRefusedIsASendFailure) {
  // Bound but never put into listening mode. It serves to find a port number that was free a
  // moment ago.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  const std::string origin = bind_loopback(probe);
  close(probe);  // nothing listens on this port now
  ASSERT_FALSE(origin.empty());
  point_at(origin, short_limits());
  Result<Candles> result = get_candles({{"limit", "5"}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().detail(), "dydx request failed: error sending request for url (" +
                                         origin + "/v4/candles?limit=5)");
  EXPECT_FALSE(logged("received HTTP response"));
}

// A listener that never accepts: the TCP handshake completes, the TLS handshake never does.
TEST_F(VenueHttpTest, ConnectTimeoutNamesItsLimit) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const std::string origin = bind_loopback(listener);
  ASSERT_FALSE(origin.empty());
  ASSERT_EQ(listen(listener, 4), 0);
  http::TransferLimits limits = short_limits();
  // Only the connect limit is lowered; stall stays at 2 s and the deadline at 20 s, so neither can
  // fire first. The expected text shows that the TLS handshake counts towards connecting.
  limits.connect = std::chrono::milliseconds(300);
  point_at(origin, limits);
  Result<Candles> result = get_candles();
  // Closed after the request has ended, since closing it earlier could turn the timeout into a
  // refused or reset connection.
  close(listener);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().detail(),
            "dydx request failed: error sending request: connect timeout of 300 ms exceeded for "
            "url (" + origin + "/v4/candles)");
}

TEST_F(VenueHttpTest, SilentTricklingAndEndlessServersHitTheirLimits) {
  const std::string full = url("/candles");
  // Each limit must be the first one its mode reaches. Silence lasts 300 ms long before the 1500
  // ms deadline; a trickle has to keep its gaps under 300 ms to get as far as the deadline; the
  // endless body has to pass 1 << 20 = 1048576 bytes before then.
  http::TransferLimits limits = short_limits();
  limits.stall = std::chrono::milliseconds(300);
  limits.deadline = std::chrono::milliseconds(1500);
  limits.body_cap = 1 << 20;
  point_at(server_.origin(), limits);
  struct Case {
    std::string mode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stall_before_head",
       "dydx request failed: error sending request: stall timeout of 300 ms exceeded (no data "
       "received) for url (" + full + ")"},
      {"stall_body",
       "dydx response read failed: request or response body error: stall timeout of 300 ms "
       "exceeded (no data received) for url (" + full + ")"},
      {"trickle",
       "dydx response read failed: request or response body error: overall deadline of 1500 ms "
       "exceeded for url (" + full + ")"},
      {"endless",
       "dydx response read failed: request or response body error: body size cap of 1048576 "
       "bytes exceeded for url (" + full + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    server_.set_routes({{"/v4/candles", Route{200, std::string(kCandlesJson), c.mode}}});
    Result<Candles> result = get_candles();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().detail(), c.message);
  }
}

// A refused certificate keeps the send-failure text and adds the client library's reason.
TEST_F(VenueHttpTest, RefusedCertificatesSayWhy) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"expired", "SSL certificate problem: certificate has expired"},
      {"not_yet_valid", "SSL certificate problem: certificate is not yet valid"},
      {"untrusted", "SSL certificate problem: self-signed certificate"},
      {"wrong_host",
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
  };
  for (const auto& [certificate, cause] : cases) {
    SCOPED_TRACE(certificate);
    // A separate server for each certificate, stopped at the end of the iteration. The fixture's
    // own server keeps running meanwhile.
    testing::LoopbackServer faulty(certificate);
    ASSERT_TRUE(faulty.running());
    // The client gets this server's own CA file, so the refusal comes from the flaw under test and
    // not from an unrelated CA.
    http::HttpClientTestAccess::point_at(client_, faulty.origin(), faulty.ca_file(),
                                         short_limits());
    capture_->clear();
    Result<Candles> result = get_candles({{"limit", "5"}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().detail(), "dydx request failed: error sending request for url (" +
                                           faulty.origin() + "/v4/candles?limit=5): " + cause);
    EXPECT_FALSE(logged("received HTTP response"));
    // The handshake fails before any HTTP is sent, so the server must not have recorded a request.
    EXPECT_TRUE(faulty.requests().empty());
  }
}

// One header line over the limit, or forty that are over it together.
TEST_F(VenueHttpTest, AHeadOverTheClientsLimitSaysSo) {
  for (const std::string shape : {"one", "many"}) {
    SCOPED_TRACE(shape);
    // The X-Shape header chooses between the two forms of the oversized head; both must end in the
    // same message.
    server_.set_routes({{"/v4/candles", Route{200, std::string(kCandlesJson), "huge_head",
                                              {{"X-Shape", shape}}}}});
    Result<Candles> result = get_candles();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().detail(), "dydx request failed: error sending request for url (" +
                                           url("/candles") + "): header size exceeds limit");
  }
}

// The head takes 3 s, a byte every 200 ms: longer than the stall limit of 2 s in all, never
// silent for long enough to reach it.
TEST_F(VenueHttpTest, EveryByteOfATrickledHeadRestartsTheStallClock) {
  server_.set_routes({{"/v4/candles", Route{200, std::string(kCandlesJson), "trickle_head"}}});
  // The short limits allow 2 s of silence and 20 s overall. A stall clock that ran from the start
  // of the request would fail this transfer after 2 s.
  Result<Candles> result = get_candles();
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->candles.at(0).open, "1.5");
}

// The client's bodies together have a cap of their own, below the cap of one body; a body is
// counted until it has been decoded, and given back afterwards, whatever the outcome.
TEST_F(VenueHttpTest, BodiesHeldAtOnceStayUnderTheClientsCap) {
  http::TransferLimits limits = short_limits();
  // 64 MiB for one body against 1 MiB for all of them together, so the shared cap is the one the
  // endless body hits.
  limits.body_cap = size_t{64} << 20;
  limits.bodies_held_cap = size_t{1} << 20;
  point_at(server_.origin(), limits);
  server_.set_routes({{"/v4/candles", Route{200, std::string(kCandlesJson), "endless"}}});
  Result<Candles> endless = get_candles();
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().detail(),
            "dydx response read failed: request or response body error: bodies held at once "
            "exceed their cap of 1048576 bytes for url (" + url("/candles") + ")");
  // 600 KiB each: two held together would pass the cap, one after another never do.
  const std::string padded = R"({"candles":[{"open":"1.5","trades":3}],"pad":")" +
                             std::string(600 << 10, 'p') + "\"}";
  for (const std::string mode : {"normal", "at_once"}) {
    server_.set_routes({{"/v4/candles", Route{200, padded, mode}}});
    for (int request = 0; request < 3; ++request) {
      Result<Candles> result = get_candles();
      ASSERT_TRUE(result.ok()) << result.error().display();
    }
    // A status error reads the body too, for its message, and must also return its share: the next
    // mode starts right after this request.
    server_.set_routes({{"/v4/candles", Route{500, padded, mode}}});
    EXPECT_FALSE(get_candles().ok());
  }
}

// Follows one budget of 100 through refusal, move and reassignment. The total has to equal the sum
// of the shares that live leases hold.
TEST(BodyBudgetTest, LeasesTakeUpToTheCapAndGiveBackWhenTheyEnd) {
  auto budget = std::make_shared<http::BodyBudget>(100);
  {
    http::BodyLease first(budget);
    EXPECT_TRUE(first.take(60));
    http::BodyLease second(budget);
    // 60 + 41 = 101 is over the cap. Had a part been counted, the 40 taken next would not fit.
    EXPECT_FALSE(second.take(41));  // refused whole, nothing counted
    EXPECT_TRUE(second.take(40));
    EXPECT_EQ(budget->held(), 100u);
    // The share of 60 changes owner. The total stays at 100, so the moved-from lease must neither
    // keep nor return it.
    http::BodyLease moved(std::move(first));
    EXPECT_EQ(budget->held(), 100u);
    // Returns the 60 and leaves this lease empty, so only the 40 of second remain until the scope
    // ends.
    moved = http::BodyLease(budget);  // the old share goes back on reassignment
    EXPECT_EQ(budget->held(), 40u);
  }
  EXPECT_EQ(budget->held(), 0u);
}

TEST_F(VenueHttpTest, DroppingAWaitingRequestAbandonsItAndClosesItsSpan) {
  server_.set_routes({{"/v4/candles", Route{200, "", "stall_before_head"}}});
  {
    // Polling until the server has recorded the request makes sure that the drop hits one already
    // sent and waiting for its head. Leaving the scope then destroys the handle, well before the 2
    // s stall limit.
    auto handle = runtime_.spawn(get_json<Candles>(kDydx, client_, kBase, "/candles", {}));
    while (server_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto texts = log_texts();
  ASSERT_FALSE(texts.empty());
  // The closing record of the span comes last, so the abandoned request logs nothing after it.
  EXPECT_EQ(texts.back(), "-- get_json;");
  EXPECT_FALSE(logged("received HTTP response"));
}

TEST_F(VenueHttpTest, ConcurrentRequestsShareOneClient) {
  point_at(server_.origin(), patient_limits());
  server_.set_routes({{"/v4/candles", Route{200, std::string(kCandlesJson)}}});
  std::vector<async::JoinHandle<Result<Candles>>> handles;
  for (int index = 0; index < 12; ++index) {
    // A different n in each query makes the twelve requests distinct.
    handles.push_back(runtime_.spawn(get_json<Candles>(kDydx, client_, kBase, "/candles",
                                                       {{"n", std::to_string(index)}})));
  }
  for (auto& handle : handles) EXPECT_TRUE(handle.join().ok());
  EXPECT_EQ(server_.requests().size(), 12u);
}

// The head and a body over the cap arrive together: the I/O thread fails the transfer right
// after it has woken the task for the head, and the two meet over the transfer's outcome.
TEST_F(VenueHttpTest, ATransferThatFailsJustAfterItsHead) {
  http::TransferLimits limits = patient_limits();
  // The answer has 39 bytes, so the transfer fails as soon as its body is looked at.
  limits.body_cap = 8;
  point_at(server_.origin(), limits);
  server_.set_routes({{"/v4/candles", Route{200, std::string(kCandlesJson), "at_once"}}});
  // Several at once, so that the I/O thread often ends one while another's head is read.
  std::vector<async::JoinHandle<Result<Candles>>> handles;
  for (int request = 0; request < 24; ++request) {
    handles.push_back(runtime_.spawn(get_json<Candles>(kDydx, client_, kBase, "/candles", {})));
  }
  for (auto& handle : handles) {
    Result<Candles> result = handle.join();
    // Whichever thread gets there first, the outcome must be the same: a failed body read naming
    // the cap, never a send failure and never a success.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().detail(),
              "dydx response read failed: request or response body error: body size cap of 8 "
              "bytes exceeded for url (" + url("/candles") + ")");
  }
}

// Decoding comes first, so an answer that reports an error code but has no "result" fails as a
// decode error, and its code and message are not shown. The API error appears only when the whole
// envelope decodes, as in the second case.
TEST_F(VenueHttpTest, GetResultChecksTheEnvelopeAfterItDecodes) {
  struct Case {
    std::string body;
    std::optional<std::string> error;
  };
  // Column 41 is the closing brace, where the decoder knows that "result" is missing. Column 40 is
  // the last letter of null.
  const std::vector<Case> cases = {
      {R"({"retCode":0,"retMsg":"OK","result":{"candles":[]},"time":1})", std::nullopt},
      {R"({"retCode":-1,"retMsg":"bad symbol","result":{"candles":[]}})",
       "bybit API error -1: bad symbol"},
      {R"({"retCode":10001,"retMsg":"params error"})",
       "bybit json decode failed: missing field `result` at line 1 column 41"},
      {R"({"retCode":0,"retMsg":"OK","result":null})",
       "bybit json decode failed: invalid type: null, expected struct Candles at line 1 "
       "column 40"},
  };
  for (const Case& c : cases) {
    server_.set_routes({{"/v5/market/kline", Route{200, c.body}}});
    Result<Candles> result = run(get_result<Candles>(kBybit, client_, "https://api.venue.invalid",
                                                     "/v5/market/kline", {{"category", "spot"}}));
    if (!c.error) {
      EXPECT_TRUE(result.ok()) << result.error().display();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().detail(), *c.error);
    }
  }
  EXPECT_EQ(server_.requests().at(0).target, "/v5/market/kline?category=spot");
  EXPECT_TRUE(logged("get_result; url=\"" + server_.origin() + "/v5/market/kline\""));
}

TEST_F(VenueHttpTest, PostInfoSendsTheJsonBodyToInfoWithoutUrlField) {
  server_.set_routes({{"/info", Route{200, std::string(kCandlesJson)}}});
  json::Value::Object request;
  // An Object keeps its members in the order they were added, and the body comparison below
  // depends on that.
  request.push_back({"type", json::Value("candleSnapshot")});
  request.push_back({"startTime", json::Value(uint64_t{1})});
  // The base ends in a slash and the helper adds "/info"; the server must see a single slash.
  Result<Candles> result = run(post_info<Candles>(kHyperliquid, client_,
                                                  "https://api.venue.invalid/",
                                                  json::Value(std::move(request))));
  ASSERT_TRUE(result.ok()) << result.error().display();
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/info");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].body, R"({"type":"candleSnapshot","startTime":1})");
  // The span is opened without an address, unlike those of the GET helpers.
  EXPECT_TRUE(logged("post_info;"));
  EXPECT_FALSE(logged("post_info; url="));
}

// Each line is decoded as a document of its own. One bad line fails the whole result, and the good
// lines before it are not returned.
TEST_F(VenueHttpTest, JsonLinesDecodeEveryNonBlankLine) {
  const std::string good = R"({"open":"1","trades":1})";
  struct Case {
    std::string body;
    size_t records;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {good + "\r\n" + good + "\r\n", 2, std::nullopt},
      {good + "\n \t \n\xC2\xA0" + good + "\xC2\xA0\n" + good, 3, std::nullopt},
      {"\n\n", 0, std::nullopt},
      {"", 0, std::nullopt},
      {good + "\n" + good + "\n{\"open\":1}\n",
       0, "databento json decode failed: invalid type: integer `1`, expected a string at line 1 "
          "column 9"},
  };
  for (const Case& c : cases) {
    server_.set_routes({{"/v0/timeseries.get_range", Route{200, c.body}}});
    Result<std::vector<Candle>> result =
        run(get_json_lines<Candle>(kDatabento, client_, "https://hist.venue.invalid/v0",
                                   "/timeseries.get_range", {{"dataset", "GLBX"}}, "db-key"));
    if (!c.error) {
      ASSERT_TRUE(result.ok()) << result.error().display();
      EXPECT_EQ(result->size(), c.records);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().detail(), *c.error);
    }
  }
  auto request = server_.requests().at(0);
  EXPECT_EQ(request.target, "/v0/timeseries.get_range?dataset=GLBX");
  // Basic credentials with the key as the user name and an empty password, hence the colon before
  // encoding.
  EXPECT_EQ(request.headers["authorization"], "Basic " + http::base64("db-key:"));
  EXPECT_TRUE(logged("get_json_lines; url=\"" + server_.origin() + "/v0/timeseries.get_range\""));
}

TEST_F(VenueHttpTest, QueryKeyGoesFirstAndAnEmptyQueryHoldsOnlyIt) {
  server_.set_routes({{"/v2/aggs", Route{200, std::string(kCandlesJson)}}});
  // The blank in the value shows that the key is form encoded like any other pair, giving "k+1".
  const auto key = Credentials::query_pair("apiKey", "k 1");
  ASSERT_TRUE(run(get_json<Candles>(kMassive, client_, "https://api.venue.invalid", "/v2/aggs",
                                    {}, key))
                  .ok());
  ASSERT_TRUE(run(get_json<Candles>(kMassive, client_, "https://api.venue.invalid", "/v2/aggs",
                                    {{"adjusted", "true"}, {"limit", "50000"}}, key))
                  .ok());
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v2/aggs?apiKey=k+1");
  EXPECT_EQ(requests[1].target, "/v2/aggs?apiKey=k+1&adjusted=true&limit=50000");
}

// A key must never surface, whatever the server echoes and however the request fails.
TEST_F(VenueHttpTest, TheCanaryKeyAppearsInNoErrorAndNoLogRecord) {
  // Contains "+", "/" and "=", which form encoding changes, so the encoded form differs from the
  // plain one and each needs its own search.
  const std::string canary = "CANARY-9f3b7e2a+/=";
  std::string encoded;
  http::append_form_encoded(encoded, canary);
  // The forms in which the key travels: as given, as a query value and as Basic credentials.
  const std::vector<std::string> forms = {canary, encoded, http::base64(canary + ":")};
  std::vector<std::string> messages;

  const auto key = Credentials::query_pair("apiKey", canary);
  // The messages are later addressed by position: 0 to 2 come from these modes in order, 3 from
  // the decode error and 4 from the JSON lines request.
  for (const std::string mode : {"echo_request_line", "reset_before_head", "truncate"}) {
    server_.set_routes({{"/v2/aggs", Route{400, "bad request: ", mode}}});
    auto result = run(get_json<Candles>(kMassive, client_, "https://api.venue.invalid",
                                        "/v2/aggs", {{"limit", "10"}}, key));
    ASSERT_FALSE(result.ok());
    messages.push_back(result.error().display());
  }
  // The server holds the key in its answer: a body echo and a decode error quoting it.
  server_.set_routes({{"/v2/aggs", Route{200, "{\"candles\":\"" + canary + "\"}"}}});
  // "candles" is a string here where an array is expected, so the decoder has a reason to quote
  // the value in its message.
  auto decoded = run(get_json<Candles>(kMassive, client_, "https://api.venue.invalid",
                                       "/v2/aggs", {}, key));
  ASSERT_FALSE(decoded.ok());
  messages.push_back(decoded.error().display());
  server_.set_routes({{"/v0/timeseries.get_range",
                       Route{401, "auth " + http::base64(canary + ":") + " " + canary}}});
  auto lines = run(get_json_lines<Candle>(kDatabento, client_, "https://hist.venue.invalid/v0",
                                          "/timeseries.get_range", {}, canary));
  ASSERT_FALSE(lines.ok());
  messages.push_back(lines.error().display());

  // Only the value is masked. The name apiKey and the other pair stay readable.
  EXPECT_EQ(messages[0], "data error: massive request returned 400 Bad Request: bad request: "
                         "GET /v2/aggs?apiKey=***&limit=10 HTTP/1.1");
  // With a key in the query, the error shows the address without any query, so limit=10 is gone as
  // well. Requests without a key keep theirs.
  EXPECT_EQ(messages[1], "data error: massive request failed: error sending request for url (" +
                             server_.origin() + "/v2/aggs)");
  // Two masks, one for the Basic form and one for the plain key.
  EXPECT_EQ(messages[4], "data error: databento request returned 401 Unauthorized: auth *** ***");
  for (const std::string& message : messages) {
    for (const std::string& form : forms) EXPECT_EQ(message.find(form), std::string::npos);
  }
  for (const std::string& text : log_texts()) {
    for (const std::string& form : forms) EXPECT_EQ(text.find(form), std::string::npos) << text;
  }
  // It did go out, to the loopback server only.
  EXPECT_EQ(server_.requests().at(0).target, "/v2/aggs?apiKey=" + encoded + "&limit=10");
}

// Every form in which a faulty server could echo the key, met in every kind of error text.
TEST_F(VenueHttpTest, NoFormOfTheKeySurvivesInErrorsOrLogs) {
  // 14 bytes, with characters that JSON, percent encoding and HTML each write in their own way.
  const std::string canary = "CANARY/+ =~\xC3\xA9x";  // ends in e-acute and x
  const std::vector<std::string> echoes = {
      canary,
      http::base64(canary),
      http::base64(canary + ":"),
      "CANARY\\/+ =~\\u00e9x",                // JSON, as most writers escape it
      "CANARY\\/+ =~\\u00E9x",
      "CANARY/+ =~\\u00e9x",
      "CANARY%2f%2b+%3d~%c3%a9x",              // percent escapes in lower case
      "CANARY%2F%2B%20%3D%7E%C3%A9x",          // %20 for the blank, ~ escaped too
      "CANARY/%2B%20=~\xC3\xA9x",               // some characters escaped, others not
      "CANARY&#x2F;&#43; =~&#233;x",           // HTML character references
  };
  const auto key = Credentials::query_pair("apiKey", canary);
  std::vector<std::string> messages;
  for (const std::string& echo : echoes) {
    SCOPED_TRACE(echo);
    // In a status error's body, in a decode error's quote of a JSON string, in the basic
    // credentials' echo.
    server_.set_routes({{"/v2/aggs", Route{400, "echo " + echo + "!"}}});
    auto status = run(get_json<Candles>(kMassive, client_, "https://api.venue.invalid",
                                        "/v2/aggs", {}, key));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().detail(), "massive request returned 400 Bad Request: echo ***!");
    messages.push_back(status.error().display());

    // The echo stands where a number belongs, so the type error quotes the string. JSON escapes in
    // it are resolved by the parser first, and the key may then appear in its plain form.
    server_.set_routes({{"/v2/aggs", Route{200, "{\"candles\":[{\"open\":\"1\",\"trades\":\"" +
                                                    echo + "\"}]}"}}});
    auto decoded = run(get_json<Candles>(kMassive, client_, "https://api.venue.invalid",
                                         "/v2/aggs", {}, key));
    ASSERT_FALSE(decoded.ok());
    messages.push_back(decoded.error().display());

    server_.set_routes({{"/v0/t", Route{401, "auth " + echo}}});
    auto lines = run(get_json_lines<Candle>(kDatabento, client_, "https://hist.venue.invalid/v0",
                                            "/t", {}, canary));
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().detail(), "databento request returned 401 Unauthorized: auth ***");
    messages.push_back(lines.error().display());
  }
  // Across the 64 KiB cut of a long body, the key is still replaced whole.
  server_.set_routes(
      {{"/v2/aggs", Route{500, std::string(65530, '.') + canary + std::string(70000, '.')}}});
  auto long_body = run(get_json<Candles>(kMassive, client_, "https://api.venue.invalid",
                                         "/v2/aggs", {}, key));
  ASSERT_FALSE(long_body.ok());
  EXPECT_EQ(long_body.error().detail(), "massive request returned 500 Internal Server Error: " +
                                            std::string(65530, '.') +
                                            "***\xE2\x80\xA6 (135544 bytes in all)");
  messages.push_back(long_body.error().display());

  // Searching for the readable start of the key catches partial leaks too. The base64 echoes do
  // not contain it; for them the exact comparisons in the loop do the work.
  for (const std::string& message : messages) {
    EXPECT_EQ(message.find("CANARY"), std::string::npos) << message;
  }
  for (const std::string& text : log_texts()) {
    EXPECT_EQ(text.find("CANARY"), std::string::npos) << text;
  }
}

// The redactor works on meaning and not on spelling: each character of the key may be written in a
// different escape, yet the whole key must be there before anything is masked.
TEST(RedactorTest, MatchesMixedFormsAndLeavesNearMissesAlone) {
  const http::Redactor redactor("a/\xF0\x9F\x98\x80 b");  // a, slash, an emoji, blank, b
  struct Case {
    std::string text;
    std::string redacted;
  };
  // The emoji is U+1F600: four bytes in UTF-8, the pair d83d de00 in JSON, and one reference in
  // HTML. The third and fourth cases mix notations within one key. The last three must come back
  // unchanged: one ends in another letter, one lacks its last letter, and in one "%2/" is not a
  // complete escape and so does not stand for the slash.
  const std::vector<Case> cases = {
      {"[a/\xF0\x9F\x98\x80 b]", "[***]"},
      {"[a\\/\\ud83d\\ude00 b]", "[***]"},      // a JSON surrogate pair
      {"[a%2f%f0%9F%98%80+b]", "[***]"},
      {"[a&#47;&#x1F600;%20b]", "[***]"},
      {"[a/\xF0\x9F\x98\x80 c]", "[a/\xF0\x9F\x98\x80 c]"},  // another key
      {"[a/\xF0\x9F\x98\x80 ]", "[a/\xF0\x9F\x98\x80 ]"},    // cut short
      {"[a%2/\xF0\x9F\x98\x80 b]", "[a%2/\xF0\x9F\x98\x80 b]"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactor.apply(c.text), c.redacted) << c.text;
}

}  // namespace
}  // namespace kx_connectors
