"""Writes the reference values that the C++ band, moving-average and volume indicator tests
compare with.

The values come from libraries that implement the same definitions independently: ta-lib
(true range, Bollinger bands, WMA, ROC, A/D line, MFI) and pandas (exponential means with
adjust=False, rolling windows with the population deviation, cumulative sums). Indicators whose
definition here differs from the usual one (ADX, SuperTrend, KAMA, parabolic SAR) are checked by
hand-computed tables in the C++ tests instead. Run it again to regenerate the fixtures:

    .venv/bin/python tests/reference/make_indicator_fixtures.py

Only this script needs pandas and ta-lib; the C++ tests read the CSV files it writes.
"""

from __future__ import annotations

import pathlib

import numpy as np
import pandas as pd
import talib
from synthetic_bars import random_walk_ohlc

ROWS = 2000
SEED = 20240807
OUT = pathlib.Path(__file__).resolve().parents[2] / "cpp" / "kx_expr" / "tests" / "fixtures"


def make_inputs() -> pd.DataFrame:
    rng = np.random.default_rng(SEED)
    bars = random_walk_ohlc(rng, ROWS)
    volume = np.round(rng.lognormal(8.0, 0.6, ROWS))
    frame = pd.DataFrame({**bars, "volume": volume})
    # Flat bars (high = low: A/D contributes 0, typical price repeats for MFI) and bars without
    # volume.
    for row in range(97, ROWS, 211):
        price = frame.at[row - 1, "close"]
        frame.loc[row, ["open", "high", "low", "close"]] = price
    frame.loc[range(150, ROWS, 307), "volume"] = 0.0
    frame["high"] = frame[["open", "high", "close"]].max(axis=1)
    frame["low"] = frame[["open", "low", "close"]].min(axis=1)
    # The close with missing values: single rows and a run, so windows are spoiled and refill.
    gappy = frame["close"].copy()
    for row in (30, 31, 200, 777, 1100, 1500):
        gappy[row] = np.nan
    gappy[500:507] = np.nan
    frame["gappy"] = gappy
    return frame


def ewm(x: pd.Series, span: int) -> pd.Series:
    """The seeded recursion that skips missing rows; pandas repeats the last mean on a missing
    row, where the engine writes NaN."""
    return x.ewm(span=span, adjust=False, ignore_na=True).mean().where(x.notna())


def weighted_mean(x: np.ndarray, window: int) -> np.ndarray:
    """Linearly weighted mean, NaN for a window holding a NaN."""
    out = np.full(len(x), np.nan)
    weights = np.arange(1, window + 1, dtype=float)
    for end in range(window - 1, len(x)):
        out[end] = np.dot(x[end - window + 1 : end + 1], weights) / weights.sum()
    return out


def hull(x: np.ndarray, window: int) -> np.ndarray:
    raw = 2.0 * talib.WMA(x, timeperiod=window // 2) - talib.WMA(x, timeperiod=window)
    return talib.WMA(raw, timeperiod=int(np.floor(np.sqrt(window) + 0.5)))


def warm(values, first: int) -> np.ndarray:
    """The values with the rows before `first` blanked."""
    out = np.asarray(values, dtype=float).copy()
    out[:first] = np.nan
    return out


def band_reference(frame: pd.DataFrame) -> dict[str, np.ndarray]:
    high, low, close = (frame[c].to_numpy() for c in ("high", "low", "close"))
    out = {}
    tr = talib.TRANGE(high, low, close)
    tr[0] = high[0] - low[0]
    out["true_range"] = tr
    # NATR and Keltner use the plain mean of true range, which starts at row `period`.
    tr_series = pd.Series(tr)
    for period in (14,):
        atr = tr_series.rolling(period).mean().to_numpy()
        out[f"natr_{period}"] = warm(atr / close * 100.0, period)
        mid = ewm(frame["close"], period).to_numpy()
        out[f"keltner_upper_{period}_1.5"] = warm(mid + 1.5 * atr, period)
        out[f"keltner_lower_{period}_1.5"] = warm(mid - 1.5 * atr, period)
    for window, num_std in ((20, 2.0),):
        upper, middle, lower = talib.BBANDS(
            close, timeperiod=window, nbdevup=num_std, nbdevdn=num_std, matype=0
        )
        out[f"bollinger_upper_{window}_{num_std}(close)"] = upper
        out[f"bollinger_lower_{window}_{num_std}(close)"] = lower
        out[f"bollinger_width_{window}_{num_std}(close)"] = (upper - lower) / middle
    gappy = frame["gappy"].rolling(20)
    mean, std = gappy.mean(), gappy.std(ddof=0)
    out["bollinger_upper_20_2.0(gappy)"] = (mean + 2.0 * std).to_numpy()
    out["bollinger_width_20_2.0(gappy)"] = (4.0 * std / mean).to_numpy()
    return out


def average_reference(frame: pd.DataFrame) -> dict[str, np.ndarray]:
    close = frame["close"].to_numpy()
    out = {}
    for window in (5, 14):
        out[f"wma_{window}(close)"] = talib.WMA(close, timeperiod=window)
    out["wma_5(gappy)"] = weighted_mean(frame["gappy"].to_numpy(), 5)
    for window in (9, 16):
        out[f"hma_{window}(close)"] = hull(close, window)
    for column in ("close", "gappy"):
        x = frame[column]
        for period in (10,):
            e1 = ewm(x, period)
            e2 = ewm(e1, period)
            e3 = ewm(e2, period)
            out[f"dema_{period}({column})"] = (2.0 * e1 - e2).to_numpy()
            out[f"tema_{period}({column})"] = (3.0 * e1 - 3.0 * e2 + e3).to_numpy()
        line = ewm(x, 12) - ewm(x, 26)
        signal = ewm(line, 9)
        out[f"macd_12_26({column})"] = line.to_numpy()
        if column == "close":
            out[f"macd_signal_12_26_9({column})"] = signal.to_numpy()
        out[f"macd_hist_12_26_9({column})"] = (line - signal).to_numpy()
    gappy = frame["gappy"]
    out["roc_10(gappy)"] = ((gappy / gappy.shift(10) - 1.0) * 100.0).to_numpy()
    out["roc_10(close)"] = talib.ROC(close, timeperiod=10)
    return out


def volume_reference(frame: pd.DataFrame) -> dict[str, np.ndarray]:
    high, low, close, volume = (frame[c].to_numpy() for c in ("high", "low", "close", "volume"))
    out = {}
    # On-balance volume from 0 at the first row (ta-lib starts from the first volume).
    out["obv"] = talib.OBV(close, volume) - volume[0]
    typical = (high + low + close) / 3.0
    cumulative_volume = np.cumsum(volume)
    with np.errstate(invalid="ignore", divide="ignore"):
        vwap = np.cumsum(typical * volume) / cumulative_volume
    out["vwap"] = np.where(cumulative_volume != 0.0, vwap, np.nan)
    out["ad_line"] = talib.AD(high, low, close, volume)
    for period in (5, 14):
        out[f"mfi_{period}"] = talib.MFI(high, low, close, volume, timeperiod=period)
    return out


def write(frame: pd.DataFrame, name: str, digits: int | None = 12) -> None:
    """Inputs are written to round-trip exactly; references with 12 significant digits, far
    below the tolerance of the comparison."""
    path = OUT / name
    float_format = None if digits is None else f"%.{digits}g"
    frame.to_csv(path, index=False, float_format=float_format, na_rep="nan")
    print(f"wrote {path} ({len(frame)} rows, {len(frame.columns)} columns)")


def main() -> None:
    OUT.mkdir(parents=True, exist_ok=True)
    frame = make_inputs()
    write(frame, "indicator_inputs.csv", digits=None)
    reference = {**band_reference(frame), **average_reference(frame), **volume_reference(frame)}
    write(pd.DataFrame(reference), "indicator_reference.csv")


if __name__ == "__main__":
    main()
