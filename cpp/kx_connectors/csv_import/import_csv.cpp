#include "kx_connectors/csv_import/import_csv.h"

#include <arrow/api.h>
#include <arrow/csv/api.h>
#include <arrow/io/memory.h>
#include <arrow/util/utf8.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>

#include "kx_common/arrow_util.h"
#include "kx_common/log.h"
#include "kx_connectors/csv_import/metatrader.h"
#include "kx_connectors/csv_import/text_lines.h"

namespace kx_connectors::csv_import {

using kx_common::DataError;
using kx_common::Result;
using BatchList = std::vector<std::shared_ptr<arrow::RecordBatch>>;

namespace {

constexpr std::string_view kTarget = "kx_connectors::csv_import";
constexpr int64_t kStandardBatchRows = 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The fields of the record that starts `text`: commas outside double quotes, up to the first
// line end outside them. A doubled quote inside a quoted field toggles twice and so counts
// as the quote it stands for.
size_t record_field_count(std::string_view text) {
  size_t fields = 1;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      ++fields;
    } else if (!quoted && (c == '\n' || c == '\r')) {
      break;
    }
  }
  return fields;
}

Result<std::string> read_text(std::string_view path) {
  const std::string name(path);
  std::ifstream file(name, std::ios::binary);
  if (!file) {
    return DataError::data("reading " + name + ": " + std::strerror(errno));
  }
  // A directory opens like a file and then reads as empty text.
  std::error_code status_error;
  if (std::filesystem::is_directory(name, status_error)) {
    return DataError::data("reading " + name + ": " + std::strerror(EISDIR));
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return DataError::data("reading " + name + ": " + std::strerror(errno));
  std::string text = std::move(content).str();
  // Spreadsheets start their "CSV UTF-8" exports with a byte-order mark; it is no part of the
  // first line, whose first character chooses the dialect.
  if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  static std::once_flag utf8_ready;
  std::call_once(utf8_ready, [] { arrow::util::InitializeUTF8(); });
  if (!arrow::util::ValidateUTF8(text)) {
    return DataError::data("reading " + name + ": stream did not contain valid UTF-8");
  }
  return text;
}

Result<BatchList> read_standard(std::string text, std::string_view path) {
  const std::string name(path);
  const auto schema = csv_schema();
  auto read_options = arrow::csv::ReadOptions::Defaults();
  // The header row is skipped unread: columns go by position.
  read_options.skip_rows = 1;
  read_options.column_names = schema->field_names();
  auto parse_options = arrow::csv::ParseOptions::Defaults();
  parse_options.delimiter = ',';
  parse_options.quoting = true;
  parse_options.quote_char = '"';
  auto convert_options = arrow::csv::ConvertOptions::Defaults();
  for (const auto& field : schema->fields()) {
    convert_options.column_types[field->name()] = field->type();
  }
  // Arrow reads "", "NA", "null" and the like as nulls by default; none may pass as a bar.
  convert_options.null_values.clear();
  convert_options.quoted_strings_can_be_null = false;
  convert_options.strings_can_be_null = false;

  // Blank lines are no records, so the header is the first line holding anything; the reader's
  // row skip would count them and read the header as data.
  size_t header_start = 0;
  for (size_t newline; (newline = text.find('\n', header_start)) != std::string::npos;) {
    const std::string_view line(text.data() + header_start, newline - header_start);
    if (!line.empty() && line != "\r") break;
    header_start = newline + 1;
  }
  // The header is skipped unread, so the reader cannot hold it to the six columns as it does
  // every data record.
  const size_t header_fields = record_field_count(std::string_view(text).substr(header_start));
  if (header_fields != static_cast<size_t>(schema->num_fields())) {
    return DataError::data("parsing CSV " + name + ": header row has " +
                           std::to_string(header_fields) + " fields, expected " +
                           std::to_string(schema->num_fields()));
  }
  auto input = std::make_shared<arrow::io::BufferReader>(
      arrow::SliceBuffer(arrow::Buffer::FromString(std::move(text)), header_start));
  auto reader = arrow::csv::TableReader::Make(arrow::io::default_io_context(), input,
                                              read_options, parse_options, convert_options);
  const auto failure = [&](const char* step, const arrow::Status& status) {
    return kx_common::caused_by(DataError::data(step + name + ": " + status.ToString()), status);
  };
  if (!reader.ok()) return failure("reading CSV ", reader.status());
  auto parsed = (*reader)->Read();
  if (!parsed.ok()) return failure("parsing CSV ", parsed.status());
  auto joined = (*parsed)->CombineChunksToBatch();
  if (!joined.ok()) return failure("parsing CSV ", joined.status());
  const std::shared_ptr<arrow::RecordBatch>& all = *joined;
  for (int column = 0; column < all->num_columns(); ++column) {
    if (all->column(column)->null_count() > 0) {
      return DataError::data("parsing CSV " + name + ": column '" +
                             schema->field(column)->name() + "' holds an empty value");
    }
  }
  BatchList batches;
  for (int64_t offset = 0; offset < all->num_rows(); offset += kStandardBatchRows) {
    auto slice = all->Slice(offset, kStandardBatchRows);
    // The reader leaves the fields nullable; the batches carry the CSV schema itself.
    batches.push_back(arrow::RecordBatch::Make(schema, slice->num_rows(), slice->columns()));
  }
  return batches;
}

}  // namespace

Result<CsvFormat> detect_format(std::string_view text) {
  for (const std::string_view line : LineRange(text)) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '<') continue;
    const char first = line.front();
    if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) {
      return CsvFormat::Standard;
    }
    return line.find('\t') != std::string_view::npos ? CsvFormat::MetaTrader5
                                                      : CsvFormat::MetaTrader4;
  }
  return DataError::data("CSV file is empty");
}

Result<BatchList> import_csv(std::string_view path) {
  KX_ASSIGN_OR_RETURN(std::string text, read_text(path));
  KX_ASSIGN_OR_RETURN(const CsvFormat format, detect_format(text));
  KX_INFO(kTarget, "detected CSV format", {"format", kx_common::log::Field::Raw{std::string(format_name(format))}}, {"csv", path});
  BatchList batches;
  switch (format) {
    case CsvFormat::Standard: {
      KX_ASSIGN_OR_RETURN(batches, read_standard(std::move(text), path));
      break;
    }
    case CsvFormat::MetaTrader4: {
      KX_ASSIGN_OR_RETURN(batches, parse_metatrader(text, ',', false));
      break;
    }
    case CsvFormat::MetaTrader5: {
      KX_ASSIGN_OR_RETURN(batches, parse_metatrader(text, '\t', true));
      break;
    }
  }
  if (batches.empty()) {
    return DataError::data("CSV file " + std::string(path) + " contains no data rows");
  }
  int64_t rows = 0;
  for (const auto& batch : batches) rows += batch->num_rows();
  KX_INFO(kTarget, "parsed CSV", {"rows", rows});
  return batches;
}

}  // namespace kx_connectors::csv_import
