/*
 * Checks the text helpers around an HTTP exchange: encoding queries, path segments and URLs for a
 * request, and repairing, describing, redacting and splitting text. Each helper is called directly
 * with literals and compared with exact output, so no server is needed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx_connectors/http/lossy_utf8.h"
#include "kx_connectors/http/redaction.h"
#include "kx_connectors/http/status_text.h"
#include "kx_connectors/http/url_encoding.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors::http {
namespace {

TEST(HttpTextTest, FormEncodingFollowsTheUrlStandard) {
  // Form encoding turns a space into '+' and escapes '~', unlike plain percent-encoding. A
  // non-ASCII character is escaped byte by byte in UTF-8.
  EXPECT_EQ(form_encode({{"symbol", "BTC-USD"}, {"a b", "x*y.z_~!'()/:+=&%"}, {"e", "\xC3\xA9"}}),
            "symbol=BTC-USD&a+b=x*y.z_%7E%21%27%28%29%2F%3A%2B%3D%26%25&e=%C3%A9");
  EXPECT_EQ(form_encode({}), "");
}

TEST(HttpTextTest, PathSegmentsKeepSymbolsAndCannotChangeThePath) {
  struct Case {
    std::string text;
    std::string segment;  // empty: refused
  };
  // The '%' of "%2e" is itself escaped, so decoding once gives back the literal text and not a
  // dot. "." and ".." are refused because URL handling resolves them as path steps, while "..." is
  // an ordinary name.
  const std::vector<Case> cases = {
      {"X:BTCUSD", "X:BTCUSD"}, {"C:EURUSD", "C:EURUSD"}, {"BRK.B", "BRK.B"},
      {"BTC-USD", "BTC-USD"},   {"a/b", "a%2Fb"},         {"a?b#c", "a%3Fb%23c"},
      {"%2e", "%252e"},         {"a b\n", "a%20b%0A"},     {"...", "..."},
      {"", ""},                 {".", ""},                {"..", ""},
  };
  for (const Case& c : cases) {
    auto segment = path_segment("massive", c.text);
    if (c.segment.empty()) {
      ASSERT_FALSE(segment.ok()) << c.text;
      EXPECT_EQ(segment.error().display(),
                "data error: massive request refused: invalid path segment '" + c.text + "'");
    } else {
      ASSERT_TRUE(segment.ok()) << c.text;
      EXPECT_EQ(*segment, c.segment);
    }
  }
}

TEST(HttpTextTest, JoinDropsEveryTrailingSlashOfTheBase) {
  // Only the base is trimmed; the path brings its own leading slash.
  EXPECT_EQ(join_url("https://h.invalid/v4///", "/candles"), "https://h.invalid/v4/candles");
  EXPECT_EQ(join_url("https://h.invalid/", "/info"), "https://h.invalid/info");
  EXPECT_EQ(join_url("https://h.invalid", "/info"), "https://h.invalid/info");
}

TEST(HttpTextTest, LossyUtf8ReplacesEachInvalidSequence) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  // "\xFF" and "b" are separate literals because a hex escape would otherwise take the b as
  // another digit.
  const std::vector<Case> cases = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                             // cut short at the end
      {"\xE2\x82" "x", r + "x"},               // one replacement for the valid prefix
      {"\xC0\xAF", r + r},                     // overlong
      {"\xED\xA0\x80", r + r + r},             // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text);
}

TEST(HttpTextTest, StatusTextsCarryTheStandardPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(HttpTextTest, RedactorRemovesTheKeyInEachOfItsForms) {
  // The space and slash make the raw, form-encoded and base64 forms of this key all differ.
  const Redactor redactor("k y/");
  EXPECT_EQ(redactor.apply("a k y/ b k+y%2F c " + base64("k y/:")), "a *** b *** c ***");
  EXPECT_EQ(Redactor("").apply("nothing to hide"), "nothing to hide");
  // Seven bytes leave one over after groups of three, hence "=="; "ab" leaves two, hence a single
  // "=".
  EXPECT_EQ(base64("db-key:"), "ZGIta2V5Og==");
  EXPECT_EQ(base64("ab"), "YWI=");
}

TEST(HttpTextTest, JsonLinesSplitTrimAndSkipBlankLines) {
  using Lines = std::vector<detail::JsonLine>;
  EXPECT_EQ(detail::json_lines("a\r\nb\r\n"), (Lines{{1, "a"}, {2, "b"}}));
  // Numbers count the blank lines too.
  EXPECT_EQ(detail::json_lines(" a \n\t\n\xC2\xA0" "b\xE3\x80\x80\nc"),
            (Lines{{1, "a"}, {3, "b"}, {4, "c"}}));
  EXPECT_EQ(detail::json_lines("\n\n\nd"), (Lines{{4, "d"}}));
  EXPECT_EQ(detail::json_lines("\n\n"), Lines{});
}

}  // namespace
}  // namespace kx_connectors::http
