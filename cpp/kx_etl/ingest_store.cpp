/*
 * Supplies the steps around an ingest's bar write: opening the store, vetting file names,
 * registering the symbol, choosing write options and merging the written rows into a file per
 * exchange, interval and symbol. The name check and the provider write build their path through
 * one helper, so the name checked is the name used. The check needs no open store and can run
 * first; registration needs the store that open_ingest_store returns, and the provider write needs
 * its root.
 */
#include "kx_etl/ingest_store.h"

#include <arrow/api.h>

#include <array>
#include <system_error>

#include "kx_common/json/value.h"
#include "kx_data/arrow_ipc_layout.h"
#include "kx_data/bar_file_merge.h"
#include "kx_data/metadata.h"
#include "kx_data/store_support/atomic_file.h"
#include "kx_data/store_support/path_components.h"
#include "kx_data/unicode_lower.h"
#include "kx_connectors/http/lossy_utf8.h"

namespace kx_etl {

namespace fs = std::filesystem;
using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

namespace {

constexpr int64_t kMinuteNanos = 60'000'000'000;
constexpr kx_data::IpcWriteTexts kProviderFileTexts{nullptr, "creating IPC writer: ",
                                                    "writing IPC: ", "finalizing IPC: "};

// Only the exchange is lower-cased: Dukascopy, 5m and EURUSD give dukascopy/5m/EURUSD.arrow below
// the root, and two symbols differing in case keep different names.
Result<fs::path> provider_path(const fs::path& root, std::string_view exchange,
                               std::string_view interval, std::string_view symbol) {
  KX_ASSIGN_OR_RETURN(const std::string lowered, kx_data::unicode_lowercase(exchange));
  return kx_data::provider_file_path(root, lowered, interval, symbol);
}

fs::path ingest_root(std::string_view data_root) { return fs::path(data_root) / "mega"; }

}  // namespace

Result<IngestStore> open_ingest_store(std::string_view data_root, std::string_view metadata_db) {
  const fs::path root = ingest_root(data_root);
  std::error_code error;
  // An existing directory is no error, so later ingests reuse the root. The error_code form
  // reports a failure as a Result instead of throwing.
  fs::create_directories(root, error);
  if (error) return DataError::io(root.string(), error);
  KX_ASSIGN_OR_RETURN(auto store,
                      kx_data::ArrowIpcDataStore::open(root.string(), std::string(metadata_db)));
  return IngestStore{root, std::move(store)};
}

Status check_provider_file_names(std::string_view data_root, uint32_t symbol_id,
                                 std::string_view exchange, std::string_view interval,
                                 std::string_view symbol) {
  const fs::path root = ingest_root(data_root);
  KX_ASSIGN_OR_RETURN(const fs::path provider_file,
                      provider_path(root, exchange, interval, symbol));
  // Leaves room for the longer temporary name of an atomic write, so a name that would fit only in
  // its final form is refused here.
  constexpr size_t kExtra = kx_data::AtomicFile::kTemporaryNameExtra;
  KX_TRY(kx_data::check_path_length(provider_file, kExtra));
  return kx_data::check_path_length(
      root / kx_data::kMinuteResolution.directory / (std::to_string(symbol_id) + ".arrow"),
      kExtra);
}

// BTC/USDT gives BTC and USDT, and ETH-USD-PERP gives ETH and USD-PERP. The whole ticker is
// searched for '/' before '-', so A-B/C splits into A-B and C. A separator at either end leaves
// that side empty.
std::pair<std::string, std::string> split_ticker(std::string_view ticker) {
  for (const char separator : {'/', '-'}) {
    if (const size_t at = ticker.find(separator); at != std::string_view::npos) {
      return {std::string(ticker.substr(0, at)), std::string(ticker.substr(at + 1))};
    }
  }
  // Longer suffixes first, so that USDT is not read as USD; the base is never empty.
  static constexpr std::array<std::string_view, 7> kQuotes = {"USDT", "USDC", "BUSD", "USD",
                                                              "BTC",  "ETH",  "EUR"};
  for (const std::string_view quote : kQuotes) {
    // BTCUSDT gives BTC and USDT, and ETHBTC gives ETH and BTC. A bare USDT fails the size test
    // and ends as UNKNOWN, as does btcusdt, because the match is case-sensitive.
    if (ticker.size() > quote.size() && ticker.ends_with(quote)) {
      return {std::string(ticker.substr(0, ticker.size() - quote.size())), std::string(quote)};
    }
  }
  return {"UNKNOWN", "UNKNOWN"};
}

Status register_symbol(const kx_data::ArrowIpcDataStore& store, uint32_t symbol_id,
                       std::string_view symbol, std::string_view exchange,
                       kx_data::AssetClass asset_class, int64_t valid_from) {
  auto [base, quote] = split_ticker(symbol);
  kx_data::SymbolInfo info;
  info.id = symbol_id;
  info.ticker = std::string(symbol);
  info.asset_class = asset_class;
  info.exchange = std::string(exchange);
  info.base_currency = std::move(base);
  info.quote_currency = std::move(quote);
  kx_common::json::Value::Object metadata;
  metadata.push_back({"source", kx_common::json::Value("velmora")});
  // The mapping must carry the same spelling as the provider directory, while the symbol row keeps
  // the caller's: CSV in one, csv in the other.
  KX_ASSIGN_OR_RETURN(std::string provider, kx_data::unicode_lowercase(exchange));
  kx_data::SymbolMapping mapping{std::move(provider), std::string(symbol), symbol_id, valid_from,
                                 std::nullopt};
  return store.metadata().upsert_symbol_with_mapping(
      info, valid_from, std::nullopt, kx_common::json::Value(std::move(metadata)), mapping);
}

kx_data::WriteOptions ingest_write_options(std::string source, int64_t interval_ns) {
  kx_data::WriteOptions options;
  options.dataset = "bars_1m";
  options.source_hash = std::move(source);
  options.metadata = kx_common::json::Value(kx_common::json::Value::Object{});
  options.set_active = true;
  options.overwrite_existing = true;
  // 60'000'000'000 gives false and 300'000'000'000 gives true. The dataset name above stays
  // bars_1m in both cases.
  options.skip_legacy_write = interval_ns != kMinuteNanos;
  return options;
}

Result<fs::path> write_provider_file(const fs::path& root, std::string_view exchange,
                                     std::string_view interval, std::string_view symbol,
                                     const std::shared_ptr<arrow::RecordBatch>& written) {
  KX_ASSIGN_OR_RETURN(fs::path path, provider_path(root, exchange, interval, symbol));
  std::error_code error;
  // Opening the store creates only the root, so the first write for an exchange and interval has
  // to make their directories.
  fs::create_directories(path.parent_path(), error);
  if (error) return DataError::io(path.parent_path().string(), error);
  KX_TRY(kx_data::merge_into_bar_file(path, written, kProviderFileTexts));
  return path;
}

IngestPaths ingest_paths(std::string_view data_root, std::string_view metadata_db,
                         const fs::path& root) {
  // The root goes through a lossy conversion because a file system path need not be valid UTF-8;
  // the other two texts are returned unchanged.
  return {std::string(data_root), std::string(metadata_db),
          kx_connectors::http::lossy_utf8(root.string())};
}

}  // namespace kx_etl
