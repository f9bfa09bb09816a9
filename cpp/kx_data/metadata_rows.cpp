// Conversion of metadata rows into records.
#include "kx_common/rfc3339.h"
#include "kx_data/json_columns.h"
#include "kx_data/metadata.h"
#include "kx_data/sqlite.h"

namespace kx_data {

using kx_common::Result;

// Reads the columns by position, so a query feeding it must select them in the declared order. The
// first column that fails to convert ends the function with its error, and the half-filled record
// is dropped.
Result<SymbolInfo> symbol_from_row(const SqliteRow& row) {
  SymbolInfo symbol;
  KX_ASSIGN_OR_RETURN(symbol.id, row.unsigned32(0));
  KX_ASSIGN_OR_RETURN(symbol.ticker, row.text(1));
  KX_ASSIGN_OR_RETURN(const std::string asset_class, row.text(2));
  KX_ASSIGN_OR_RETURN(symbol.asset_class, parse_asset_class(asset_class));
  KX_ASSIGN_OR_RETURN(symbol.exchange, row.text(3));
  KX_ASSIGN_OR_RETURN(symbol.base_currency, row.text(4));
  KX_ASSIGN_OR_RETURN(symbol.quote_currency, row.text(5));
  KX_ASSIGN_OR_RETURN(symbol.tick_size, row.real(6));
  KX_ASSIGN_OR_RETURN(symbol.lot_size, row.real(7));
  // The one column read here that the schema lets be NULL, hence the optional accessor.
  KX_ASSIGN_OR_RETURN(symbol.margin_required, row.optional_real(8));
  return symbol;
}

namespace {

// Instants are stored as RFC 3339 text and become nanoseconds here; an unreadable column and
// unparsable text both come back as the error.
Result<int64_t> instant_column(const SqliteRow& row, int index) {
  KX_ASSIGN_OR_RETURN(const std::string text, row.text(index));
  return kx_common::parse_rfc3339_timestamp(text);
}

}  // namespace

// Expects ten columns, 0 to 9, in the order read below; a query that reorders them would fill the
// wrong fields or fail. Symbols and metadata are JSON text, and a parse error in either fails the
// whole row.
Result<DatasetVersion> DatasetVersion::from_row(const SqliteRow& row) {
  DatasetVersion version;
  KX_ASSIGN_OR_RETURN(version.id, row.text(0));
  KX_ASSIGN_OR_RETURN(version.dataset, row.text(1));
  KX_ASSIGN_OR_RETURN(version.created_at, instant_column(row, 2));
  KX_ASSIGN_OR_RETURN(version.schema_hash, row.text(3));
  KX_ASSIGN_OR_RETURN(version.row_count, row.unsigned64(4));
  // The stored range is taken as it is, without requiring start < end.
  KX_ASSIGN_OR_RETURN(version.time_range.start, instant_column(row, 5));
  KX_ASSIGN_OR_RETURN(version.time_range.end, instant_column(row, 6));
  KX_ASSIGN_OR_RETURN(const std::string symbols, row.text(7));
  KX_ASSIGN_OR_RETURN(version.symbols, parse_symbols_json(symbols));
  KX_ASSIGN_OR_RETURN(version.source_hash, row.text(8));
  KX_ASSIGN_OR_RETURN(const std::string metadata, row.text(9));
  KX_ASSIGN_OR_RETURN(version.metadata, parse_json_text(metadata));
  return version;
}

}  // namespace kx_data
