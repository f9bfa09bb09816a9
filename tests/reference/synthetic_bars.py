"""Seeded random-walk bars shared by the fixture scripts."""

from __future__ import annotations

import numpy as np


def random_walk_ohlc(rng: np.random.Generator, rows: int) -> dict[str, np.ndarray]:
    """Open, high, low and close of a log-normal walk from 100, rounded to 4 decimals; high and
    low bracket open and close. Draws from `rng` in a fixed order, so callers that draw more
    afterwards stay reproducible."""
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, rows)))
    open_ = np.concatenate([[100.0], close[:-1]]) * np.exp(rng.normal(0.0, 0.002, rows))
    spread = np.abs(rng.normal(0.0, 0.006, (2, rows)))
    high = np.maximum(open_, close) * (1.0 + spread[0])
    low = np.minimum(open_, close) * (1.0 - spread[1])
    return {
        "open": np.round(open_, 4),
        "high": np.round(high, 4),
        "low": np.round(low, 4),
        "close": np.round(close, 4),
    }
