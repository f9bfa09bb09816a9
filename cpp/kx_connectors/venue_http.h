#pragma once

// g++ 12 cannot compile a braced list inside a co_await expression of a coroutine: build the
// query pairs in a statement of their own and move them in.
//
// The request helpers every venue module uses: one request per call, inside a debug span named
// after the helper, with the event "received HTTP response" when the head arrives, the whole
// body read before the status is tested, and every failure a DataError::Data whose text begins
// with the venue's name and the failed step.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx_common/json/json.h"
#include "kx_common/log.h"
#include "kx_common/result.h"
#include "kx_connectors/async/span_scope.h"
#include "kx_connectors/async/task.h"
#include "kx_connectors/http/http_client.h"
#include "kx_connectors/http/redaction.h"
#include "kx_connectors/http/url_encoding.h"
#include "kx_connectors/venue_json.h"

namespace kx_connectors {

// The venue a helper speaks for: the first word of its error texts and its log target.
struct Venue {
  std::string_view name;    // "dydx"
  std::string_view target;  // "kx_connectors::dydx"
};

// How a request carries the connector's API key. The key never appears in an error text or a
// log record: error texts show the URL without its query when the query holds the key, and any
// echo of the key in a body or client error is replaced by "***".
struct Credentials {
  enum class Kind : uint8_t { None, QueryPair, BasicUser };
  Kind kind = Kind::None;
  std::string_view query_key;  // QueryPair: the key's query name ("apiKey")
  std::string_view secret;

  static Credentials none() { return {}; }
  // The pair (name, key) goes first in the query.
  static Credentials query_pair(std::string_view name, std::string_view key) {
    return {Kind::QueryPair, name, key};
  }
  // Basic authentication with the key as user name and no password.
  static Credentials basic_user(std::string_view key) { return {Kind::BasicUser, {}, key}; }
};

// The answer envelope of venues that report failures inside a 2xx answer: `retCode` 0 means
// success, and `result` holds the call's record (required; null is refused).
template <class T>
struct BybitResponse {
  int64_t ret_code = 0;
  std::string ret_msg;
  T result{};
};
template <class T>
auto json_record(kx_common::json::Tag<BybitResponse<T>>) {
  namespace json = kx_common::json;
  return json::record<BybitResponse<T>>("BybitResponse",
                                        json::field("retCode", &BybitResponse<T>::ret_code),
                                        json::field("retMsg", &BybitResponse<T>::ret_msg),
                                        json::field("result", &BybitResponse<T>::result));
}

namespace detail {

// A 2xx answer's body as UTF-8 text (invalid sequences replaced), counted in the client's
// budget of bodies held until the caller has decoded it and lets the answer go.
struct Answer {
  std::string text;
  http::BodyLease lease;
};

// Sends the request and gives the answer when the status is 2xx; otherwise the venue's send,
// read or status error.
async::Task<kx_common::Result<Answer>> exchange(Venue venue, const http::HttpClient& client,
                                                http::HttpRequest request,
                                                Credentials credentials);

// "{venue} json decode failed: {error}".
kx_common::DataError decode_failure(Venue venue, const DecodeError& error,
                                    const http::Redactor& redactor);

// One line of a JSON-lines body: its 1-based number among all the body's lines, blank ones
// included, and its text trimmed of Unicode white space.
struct JsonLine {
  size_t number = 0;
  std::string_view text;
  bool operator==(const JsonLine&) const = default;
};

// The lines of a JSON-lines body, blank ones left out.
std::vector<JsonLine> json_lines(std::string_view text);

// The error with every form of the secret in its text replaced by "***": for failures of the
// row converters, which quote the fields of an answer that may echo the key.
kx_common::DataError redact_error(kx_common::DataError error, std::string_view secret);

// The GET of base URL + path with the query pairs (credentials first); the resolved URL is
// recorded as "url" on the helper's span.
http::HttpRequest get_request(const http::HttpClient& client, async::SpanScope& span,
                              std::string_view base_url, std::string_view path,
                              http::QueryPairs query, const Credentials& credentials);

template <class T>
kx_common::Result<T> decode_body(Venue venue, std::string_view text,
                                 const Credentials& credentials) {
  T out{};
  DecodeError error;
  if (!decode_json(text, out, error)) {
    return decode_failure(venue, error, http::Redactor(credentials.secret));
  }
  return out;
}

}  // namespace detail

// GET base URL + path with the query pairs (credentials first); one JSON document of T.
template <class T>
async::Task<kx_common::Result<T>> get_json(Venue venue, const http::HttpClient& client,
                                           std::string_view base_url, std::string path,
                                           http::QueryPairs query,
                                           Credentials credentials = Credentials::none()) {
  async::SpanScope span(co_await async::current_context(), kx_common::log::Level::Debug,
                        venue.target, "get_json");
  kx_common::Result<detail::Answer> answer = co_await detail::exchange(
      venue, client,
      detail::get_request(client, span, base_url, path, std::move(query), credentials),
      credentials);
  if (!answer.ok()) co_return std::move(answer).error();
  co_return detail::decode_body<T>(venue, answer->text, credentials);
}

// get_json of the envelope BybitResponse<T>; its `result` when `retCode` is 0, else
// "{venue} API error {retCode}: {retMsg}".
template <class T>
async::Task<kx_common::Result<T>> get_result(Venue venue, const http::HttpClient& client,
                                             std::string_view base_url, std::string path,
                                             http::QueryPairs query) {
  async::SpanScope span(co_await async::current_context(), kx_common::log::Level::Debug,
                        venue.target, "get_result");
  const Credentials credentials = Credentials::none();
  kx_common::Result<detail::Answer> answer = co_await detail::exchange(
      venue, client,
      detail::get_request(client, span, base_url, path, std::move(query), credentials),
      credentials);
  if (!answer.ok()) co_return std::move(answer).error();
  kx_common::Result<BybitResponse<T>> envelope =
      detail::decode_body<BybitResponse<T>>(venue, answer->text, credentials);
  if (!envelope.ok()) co_return std::move(envelope).error();
  if (envelope->ret_code != 0) {
    co_return kx_common::DataError::data(std::string(venue.name) + " API error " +
                                         std::to_string(envelope->ret_code) + ": " +
                                         envelope->ret_msg);
  }
  co_return std::move(envelope->result);
}

// POST the JSON body to base URL + "/info"; one JSON document of T. Its span has no fields.
template <class T>
async::Task<kx_common::Result<T>> post_info(Venue venue, const http::HttpClient& client,
                                            std::string_view base_url,
                                            kx_common::json::Value body) {
  async::SpanScope span(co_await async::current_context(), kx_common::log::Level::Debug,
                        venue.target, "post_info");
  http::HttpRequest request;
  request.method = http::Method::Post;
  request.url = client.resolve(http::join_url(base_url, "/info"));
  request.json_body = kx_common::json::to_compact(body);
  const Credentials credentials = Credentials::none();
  kx_common::Result<detail::Answer> answer =
      co_await detail::exchange(venue, client, std::move(request), credentials);
  if (!answer.ok()) co_return std::move(answer).error();
  co_return detail::decode_body<T>(venue, answer->text, credentials);
}

// GET with basic authentication (the key as user name); one record of T per non-blank line, in
// line order. The first line that does not decode fails the call. A record with a `line` member
// is told the number of the body's line it came on.
template <class T>
async::Task<kx_common::Result<std::vector<T>>> get_json_lines(Venue venue,
                                                             const http::HttpClient& client,
                                                             std::string_view base_url,
                                                             std::string path,
                                                             http::QueryPairs query,
                                                             std::string_view api_key) {
  async::SpanScope span(co_await async::current_context(), kx_common::log::Level::Debug,
                        venue.target, "get_json_lines");
  const Credentials credentials = Credentials::basic_user(api_key);
  kx_common::Result<detail::Answer> answer = co_await detail::exchange(
      venue, client,
      detail::get_request(client, span, base_url, path, std::move(query), credentials),
      credentials);
  if (!answer.ok()) co_return std::move(answer).error();
  std::vector<T> records;
  for (const detail::JsonLine& line : detail::json_lines(answer->text)) {
    DecodeError error;
    T& record = records.emplace_back();
    if (!decode_json(line.text, record, error)) {
      co_return detail::decode_failure(venue, error, http::Redactor(credentials.secret));
    }
    if constexpr (requires { record.line = line.number; }) record.line = line.number;
  }
  co_return std::move(records);
}

}  // namespace kx_connectors
