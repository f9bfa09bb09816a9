/*
 * Turns one venue request into either answer text or a DataError. get_request builds the request,
 * exchange sends it and awaits head and body in that order, and the caller decodes the text, using
 * decode_failure if that fails. Error texts are put together in venue_error, which masks the
 * secret just before the error is created. json_lines and redact_error serve callers that work on
 * the answer afterwards.
 */
#include "kx_connectors/venue_http.h"

#include "kx_connectors/http/lossy_utf8.h"
#include "kx_connectors/http/status_text.h"

namespace kx_connectors::detail {

namespace {

using kx_common::DataError;

// The URL as error texts show it: without the query when the query holds the key.
std::string display_url(const http::HttpRequest& request, const Credentials& credentials) {
  // A BasicUser key travels outside the query, so such a request can show its query in full.
  if (credentials.kind == Credentials::Kind::QueryPair || request.query.empty()) {
    return request.url;
  }
  return request.url + "?" + http::form_encode(request.query);
}

// A status error shows at most this much of the answer's body.
constexpr size_t kErrorBodyBytes = size_t{64} << 10;

DataError venue_error(Venue venue, std::string_view step, std::string_view detail,
                      const http::Redactor& redactor) {
  // Each step text brings its own leading space, and the redactor runs over the joined text, so
  // the detail needs no masking beforehand.
  std::string text(venue.name);
  text += step;
  text += detail;
  return DataError::data(redactor.apply(text));
}

// The body as a status error shows it: whole up to 64 KiB, else its first 64 KiB followed by
// "… ({n} bytes in all)". Only the start of a long body is decoded, and a key that runs across
// the cut is still found whole.
std::string error_body(std::string_view bytes, const http::Redactor& redactor) {
  // A short body is returned unmasked; venue_error masks it when the status error is built.
  if (bytes.size() <= kErrorBodyBytes) return http::lossy_utf8(bytes);
  // Decodes longest_form() bytes past the limit, so a key that starts just before the cut is
  // present in full and can be recognised.
  const std::string start =
      http::lossy_utf8(bytes.substr(0, kErrorBodyBytes + redactor.longest_form()));
  // Steps back over UTF-8 continuation bytes so that no character is split. If a three-byte
  // character starts at 65535, byte 65536 is a continuation byte and the cut moves to 65535.
  size_t cut = kErrorBodyBytes;
  while (cut > 0 && (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80) --cut;
  size_t consumed = 0;
  std::string shown = redactor.apply_prefix(start, cut, consumed);
  shown += "\xE2\x80\xA6 (" + std::to_string(bytes.size()) + " bytes in all)";
  return shown;
}

// Length of the Unicode White_Space character that starts (or, `at_end`, ends) `text`; 0 when
// there is none.
size_t white_space_length(std::string_view text, bool at_end) {
  static constexpr std::string_view kMultiByte[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (text.empty()) return 0;
  const char edge = at_end ? text.back() : text.front();
  // The range from tab to carriage return also covers line feed, vertical tab and form feed, so
  // the CR of a CRLF line end is trimmed.
  if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
  for (std::string_view space : kMultiByte) {
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

http::HttpRequest get_request(const http::HttpClient& client, async::SpanScope& span,
                              std::string_view base_url, std::string_view path,
                              http::QueryPairs query, const Credentials& credentials) {
  http::HttpRequest request;
  request.url = client.resolve(http::join_url(base_url, path));
  // Recorded before the query is attached, which keeps a key carried there out of the span.
  span.record({"url", request.url});
  if (credentials.kind == Credentials::Kind::QueryPair) {
    request.query.reserve(query.size() + 1);
    request.query.emplace_back(std::string(credentials.query_key),
                               std::string(credentials.secret));
    for (auto& pair : query) request.query.push_back(std::move(pair));
  } else {
    request.query = std::move(query);
  }
  if (credentials.kind == Credentials::Kind::BasicUser) {
    request.basic_user = std::string(credentials.secret);
  }
  return request;
}

// The client is held by reference and the credentials are views, so the client and the key's
// storage must outlive the task.
async::Task<kx_common::Result<Answer>> exchange(Venue venue, const http::HttpClient& client,
                                                http::HttpRequest request,
                                                Credentials credentials) {
  const http::Redactor redactor(credentials.secret);
  // Must be built before the request is moved into send().
  const std::string url = display_url(request, credentials);
  http::PendingResponse response = client.send(std::move(request));

  http::HeadOutcome head = co_await response.head();
  if (head.failure) {
    co_return venue_error(venue, " request failed: ",
                          http::failure_text(*head.failure, client.limits(), url), redactor);
  }
  const std::string status = http::status_text(head.status);
  KX_DEBUG(venue.target, "received HTTP response",
           {"status", kx_common::log::Field::Raw{status}});

  http::BodyOutcome body = co_await response.body();
  if (body.failure) {
    DataError error =
        venue_error(venue, " response read failed: ",
                    http::failure_text(*body.failure, client.limits(), url), redactor);
    // The text is the same as for other read failures; only the kind changes, so callers can tell
    // memory exhaustion apart.
    if (body.failure->kind == http::TransferFailure::Kind::OutOfMemory) {
      error = std::move(error).as_out_of_memory();
    }
    co_return error;
  }
  // Tested only after the body has been read, since the error quotes it. A failed read is
  // therefore reported as such even when the status was an error.
  if (head.status < 200 || head.status > 299) {
    co_return venue_error(venue, " request returned ",
                          status + ": " + error_body(body.bytes, redactor), redactor);
  }
  // The lease moves out with the text, so the body stays counted in the client's budget until the
  // caller drops the answer.
  co_return Answer{http::lossy_utf8(std::move(body.bytes)), std::move(body.lease)};
}

DataError decode_failure(Venue venue, const DecodeError& error, const http::Redactor& redactor) {
  return venue_error(venue, " json decode failed: ", error.text(), redactor);
}

DataError redact_error(DataError error, std::string_view secret) {
  const http::Redactor redactor(secret);
  switch (error.kind()) {
    // Rebuilt from detail(), not display(), so the kind's prefix is not added twice.
    case DataError::Kind::Data:
      return DataError::data(redactor.apply(error.detail()));
    case DataError::Kind::Arrow:
      return DataError::arrow(redactor.apply(error.detail()));
    default:
      return error;  // the converters fail with no other kind
  }
}

std::vector<JsonLine> json_lines(std::string_view text) {
  std::vector<JsonLine> lines;
  for (size_t number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (size_t length = white_space_length(line, false)) line.remove_prefix(length);
    while (size_t length = white_space_length(line, true)) line.remove_suffix(length);
    if (!line.empty()) lines.push_back({number, line});
  }
  return lines;
}

}  // namespace kx_connectors::detail
