"""Seeded random-walk bars shared by the fixture scripts."""

from __future__ import annotations

import numpy as np


def random_walk_ohlc(rng: np.random.Generator, rows: int,
                     scale: float = 1.0) -> dict[str, np.ndarray]:
    """Open, high, low and close of a log-normal walk from 100, rounded to 4 decimals; high and
    low bracket open and close. `scale` multiplies every step's spread (1% a step at 1). Draws
    from `rng` in a fixed order, so callers that draw more afterwards stay reproducible."""
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01 * scale, rows)))
    open_ = np.concatenate([[100.0], close[:-1]]) * np.exp(rng.normal(0.0, 0.002 * scale, rows))
    spread = np.abs(rng.normal(0.0, 0.006 * scale, (2, rows)))
    high = np.maximum(open_, close) * (1.0 + spread[0])
    low = np.minimum(open_, close) * (1.0 - spread[1])
    return {
        "open": np.round(open_, 4),
        "high": np.round(high, 4),
        "low": np.round(low, 4),
        "close": np.round(close, 4),
    }


NANOS_PER_MINUTE = 60_000_000_000


def bar_table(symbol_id: int, start_ns: int, rows: int, seed: int,
              interval_ns: int = NANOS_PER_MINUTE, scale: float = 1.0):
    """`rows` bars of one symbol in the store's 16-column bar schema, one every `interval_ns`
    from `start_ns`, drawn from a walk seeded with `seed` with steps scaled by `scale`: the same
    arguments give the same table, byte for byte."""
    import pyarrow as pa

    rng = np.random.default_rng(seed)
    ohlc = random_walk_ohlc(rng, rows, scale)
    volume = np.round(rng.uniform(1.0, 100.0, rows), 3)
    buy_share = rng.uniform(0.2, 0.8, rows)
    timestamps = start_ns + interval_ns * np.arange(rows, dtype=np.int64)
    close = ohlc["close"]
    half_spread = np.round(close * 0.0001, 4)
    price = pa.float64()
    columns = {
        "timestamp": pa.array(timestamps, pa.timestamp("ns", tz="UTC")),
        "symbol_id": pa.array(np.full(rows, symbol_id, np.uint32)),
        "open": pa.array(ohlc["open"], price),
        "high": pa.array(ohlc["high"], price),
        "low": pa.array(ohlc["low"], price),
        "close": pa.array(close, price),
        "vwap": pa.array(np.round((ohlc["high"] + ohlc["low"] + close) / 3.0, 4), price),
        "volume": pa.array(volume, price),
        "buy_volume": pa.array(np.round(volume * buy_share, 3), price),
        "sell_volume": pa.array(np.round(volume * (1.0 - buy_share), 3), price),
        "trade_count": pa.array(rng.integers(1, 500, rows).astype(np.uint32)),
        "bid": pa.array(close - half_spread, price),
        "ask": pa.array(close + half_spread, price),
        "spread": pa.array(2.0 * half_spread, price),
        "is_gap": pa.array(np.zeros(rows, dtype=bool)),
        "gap_fill_method": pa.array(np.zeros(rows, np.uint8)),
    }
    nullable = {"buy_volume", "sell_volume", "bid", "ask", "spread"}
    schema = pa.schema(
        [pa.field(name, array.type, nullable=name in nullable) for name, array in columns.items()]
    )
    return pa.Table.from_arrays(list(columns.values()), schema=schema)
