// Command-line side of the Python checks of the metadata database:
//   kx_metadata_tool create PATH            opens (creating) PATH and writes a known symbol,
//                                           mapping and dataset version
//   kx_metadata_tool versions PATH DATASET  prints "id created_at symbols active" per version,
//                                           newest first, then the active version's id
#include <iostream>
#include <string>

#include "kx_data/json_columns.h"
#include "kx_data/metadata.h"
#include "kx_data/schema.h"

using namespace kx_data;

namespace {

// Returns exit status 1 for a failed operation, which keeps it distinct from the 2 that main
// returns for wrong usage.
int fail(const kx_common::DataError& error) {
  std::cerr << error.display() << "\n";
  return 1;
}

// The order of the writes matters: the mapping refers to symbol 1, and its foreign key is
// enforced. The function stops at the first error, and earlier writes stay in the file.
int create(const std::string& path) {
  auto db = MetadataDb::open(path);
  if (!db.ok()) return fail(db.error());
  const SymbolInfo symbol{
      1, "BTCUSDT", AssetClass::CryptoSpot, "binance", "BTC", "USDT", 0.01, 0.001, std::nullopt};
  if (auto s = db->upsert_symbol(symbol, 0, std::nullopt, *parse_json_text(R"({"listed":true})"));
      !s.ok()) {
    return fail(s.error());
  }
  if (auto s = db->upsert_symbol_mapping({"binance", "BTCUSDT", 1, 0, std::nullopt}); !s.ok()) {
    return fail(s.error());
  }
  DatasetVersion version;
  version.id = "11111111-2222-4333-8444-555555555555";
  version.dataset = "bars_1m";
  version.created_at = 1;
  version.schema_hash = compute_schema_hash(*canonical_bar_schema());
  version.row_count = 2;
  // One minute either side of the Unix epoch, so the start is stored as a time in 1969 and a
  // reader has to cope with a negative value.
  version.time_range = {-60'000'000'000, 60'000'000'000};
  version.symbols = {1, 2};
  version.source_hash = "abc";
  version.metadata = *parse_json_text(R"({"source":"test"})");
  if (auto s = db->register_version("bars_1m", version, "/data", true); !s.ok()) {
    return fail(s.error());
  }
  return 0;
}

int versions(const std::string& path, const std::string& dataset) {
  auto db = MetadataDb::open(path);
  if (!db.ok()) return fail(db.error());
  auto listed = db->list_versions(dataset);
  if (!listed.ok()) return fail(listed.error());
  for (const auto& v : *listed) {
    std::cout << v.id << " " << v.created_at << " " << symbols_json_text(v.symbols) << "\n";
  }
  auto active = db->active_version(dataset);
  // Having no active version is not treated as a failure: the error text is printed in place of
  // the id and the exit status stays 0.
  std::cout << "active " << (active.ok() ? active->id : active.error().display()) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name, so "create PATH" gives 3 and "versions PATH DATASET" gives 4. An
  // unknown command or a wrong count falls through to the usage text.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "create" && argc == 3) return create(argv[2]);
  if (command == "versions" && argc == 4) return versions(argv[2], argv[3]);
  std::cerr << "usage: kx_metadata_tool create PATH | versions PATH DATASET\n";
  return 2;
}
