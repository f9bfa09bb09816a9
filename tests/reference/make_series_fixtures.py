"""Writes the reference values that the C++ series, momentum and oscillator tests compare with.

The values come from libraries that implement the same definitions independently: pandas
rolling windows and exponential means, numpy least squares, and ta-lib (RSI, ATR, raw
stochastic %K, Williams %R, CCI). Run it again to regenerate the fixtures:

    .venv/bin/python tests/reference/make_series_fixtures.py

Only this script needs pandas and ta-lib; the C++ tests read the CSV files it writes.
"""

from __future__ import annotations

import pathlib

import numpy as np
import pandas as pd
import talib
from synthetic_bars import random_walk_ohlc

ROWS = 1200
SEED = 20240611
OUT = pathlib.Path(__file__).resolve().parents[2] / "cpp" / "kx_expr" / "tests" / "fixtures"


def make_inputs() -> pd.DataFrame:
    rng = np.random.default_rng(SEED)
    frame = pd.DataFrame(random_walk_ohlc(rng, ROWS))
    # The close with missing values: single rows and a run, so windows are spoiled and refill.
    gappy = frame["close"].copy()
    for row in (30, 31, 200, 777, 1100):
        gappy[row] = np.nan
    gappy[500:507] = np.nan
    frame["gappy"] = gappy
    # Price changes: a series near 0, where the deviation by sums of squares does not cancel.
    frame["change"] = gappy.diff().round(4)
    return frame


def rolling_fit(values: np.ndarray, window: int) -> dict[str, np.ndarray]:
    """Least-squares line over each window, fitted afresh with numpy."""
    slope = np.full(len(values), np.nan)
    value = np.full(len(values), np.nan)
    r2 = np.full(len(values), np.nan)
    abscissa = np.arange(window, dtype=float)
    for end in range(window - 1, len(values)):
        y = values[end - window + 1 : end + 1]
        if np.isnan(y).any():
            continue
        b, a = np.polyfit(abscissa, y, 1)
        slope[end] = b
        value[end] = a + b * (window - 1)
        r2[end] = np.corrcoef(abscissa, y)[0, 1] ** 2
    return {"slope": slope, "value": value, "r2": r2}


def series_reference(frame: pd.DataFrame) -> pd.DataFrame:
    out = {}
    for column in ("close", "gappy", "change"):
        x = frame[column]
        for window in (20,) if column == "close" else (3, 20):
            rolling = x.rolling(window, min_periods=window)
            out[f"mean_{window}({column})"] = rolling.mean()
            out[f"sum_{window}({column})"] = rolling.sum()
            std = rolling.std(ddof=0)
            out[f"std_{window}({column})"] = std
            # Extremes pass over missing values: any value in a full-length window counts.
            loose = x.rolling(window, min_periods=1)
            warm = np.arange(len(x)) >= window - 1
            out[f"min_{window}({column})"] = loose.min().where(warm)
            out[f"max_{window}({column})"] = loose.max().where(warm)
            z = (x - rolling.mean()) / std
            out[f"zscore_{window}({column})"] = z.where(std != 0)
    for column in ("close", "gappy"):
        x = frame[column]
        # ewm with adjust=False and ignore_na=True is the seeded recursion skipping missing rows;
        # pandas repeats the last mean on a missing row, where the engine writes NaN.
        ewm = x.ewm(span=10, adjust=False, ignore_na=True).mean()
        out[f"ewm_10({column})"] = ewm.where(x.notna())
        out[f"diff_3({column})"] = x.diff(3)
        out[f"pct_change_3({column})"] = x.pct_change(3)
    # Missing values read as nulls by the tests here: pandas skips them the same way.
    out["cumsum(gappy)"] = frame["gappy"].cumsum()
    out["cumprod(close/100)"] = (frame["close"] / 100.0).cumprod()
    out["rank(close)"] = frame["close"].rank(method="first")
    return pd.DataFrame(out)


def momentum_reference(frame: pd.DataFrame) -> pd.DataFrame:
    high, low, close = (frame[c].to_numpy() for c in ("high", "low", "close"))
    out = {
        "rsi_14(close)": talib.RSI(close, timeperiod=14),
        "rsi_5(close)": talib.RSI(close, timeperiod=5),
        "atr_14": talib.ATR(high, low, close, timeperiod=14),
        "atr_3": talib.ATR(high, low, close, timeperiod=3),
    }
    for column in ("close", "gappy"):
        for window in (5, 20) if column == "close" else (5,):
            fit = rolling_fit(frame[column].to_numpy(), window)
            for kind, values in fit.items():
                out[f"linreg_{kind}_{window}({column})"] = values
    out["linreg_slope_14(close)/talib"] = talib.LINEARREG_SLOPE(close, timeperiod=14)
    out["linreg_value_14(close)/talib"] = talib.LINEARREG(close, timeperiod=14)
    return pd.DataFrame(out)


def oscillator_reference(frame: pd.DataFrame) -> pd.DataFrame:
    high, low, close = (frame[c].to_numpy() for c in ("high", "low", "close"))
    out = {}
    for period in (5, 14):
        fastk, _ = talib.STOCHF(high, low, close, fastk_period=period, fastd_period=1)
        out[f"stoch_k_{period}"] = fastk
        out[f"williams_r_{period}"] = talib.WILLR(high, low, close, timeperiod=period)
    for period in (14, 20):
        out[f"cci_{period}"] = talib.CCI(high, low, close, timeperiod=period)
    for column in ("close", "gappy"):
        for window in (4, 15):
            out[f"median_{window}({column})"] = frame[column].rolling(window).median()
    return pd.DataFrame(out)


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
    write(frame, "series_inputs.csv", digits=None)
    write(series_reference(frame), "series_reference.csv")
    write(momentum_reference(frame), "momentum_reference.csv")
    write(oscillator_reference(frame), "oscillators_reference.csv")


if __name__ == "__main__":
    main()
