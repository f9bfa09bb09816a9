"""The stores' 16-column bar schema, for tests that build bar files by hand."""

import pyarrow as pa

BAR_SCHEMA = pa.schema(
    [
        pa.field("timestamp", pa.timestamp("ns", tz="UTC"), nullable=False),
        pa.field("symbol_id", pa.uint32(), nullable=False),
        *[
            pa.field(n, pa.float64(), nullable=False)
            for n in ("open", "high", "low", "close", "vwap", "volume")
        ],
        pa.field("buy_volume", pa.float64()),
        pa.field("sell_volume", pa.float64()),
        pa.field("trade_count", pa.uint32(), nullable=False),
        pa.field("bid", pa.float64()),
        pa.field("ask", pa.float64()),
        pa.field("spread", pa.float64()),
        pa.field("is_gap", pa.bool_(), nullable=False),
        pa.field("gap_fill_method", pa.uint8(), nullable=False),
    ]
)
