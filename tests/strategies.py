"""Strategy texts shared by the Python tests."""

import json


def col(name):
    return {"Column": name}


def lit(value):
    return {"Literal": {"Float64": float(value)}}


def parameter(name, default):
    return {"name": name, "default": {"Int64": default}, "description": ""}


def strategy(name="t", signals=None, sizing=None, parameters=None):
    return json.dumps(
        {
            "name": name,
            "signals": signals if signals is not None else {"entry": col("close")},
            "position_sizing": sizing if sizing is not None else lit(1.0),
            "parameters": parameters or {},
            "constraints": [],
            "metadata": {},
        }
    )


def crossover(fast=5, slow=20, size=0.5):
    """Long `size` of equity while the fast mean of close is above the slow one, else flat."""
    fast_mean = {"RollingMean": [col("close"), "fast"]}
    slow_mean = {"RollingMean": [col("close"), "slow"]}
    above = {"Gt": [fast_mean, slow_mean]}
    return strategy(
        name="crossover",
        signals={"fast_mean": fast_mean, "slow_mean": slow_mean},
        sizing={"IfElse": [above, lit(size), lit(0.0)]},
        parameters={"fast": parameter("fast", fast), "slow": parameter("slow", slow)},
    )


def config(universe, start, end, **overrides):
    """A run configuration: one-minute bars, 100k capital, long only, fixed 1 bp slippage."""
    text = {
        "universe": list(universe),
        "time_range": {"start": start, "end": end},
        "bar_interval": {"Minutes": 1},
        "initial_capital": 100_000.0,
        "currency": "USD",
        "execution": {
            "signal_delay": 1,
            "execution_price": "AtClose",
            "max_position_pct": 1.0,
            "allow_short": False,
            "allow_fractional": True,
            "skip_gap_bars": False,
        },
        "fees": {
            "maker_fee_bps": 1.0,
            "taker_fee_bps": 2.0,
            "funding_rate_column": None,
            "borrow_rate_annual_bps": 0.0,
            "min_fee": 0.0,
        },
        "slippage": {"FixedBps": {"bps": 1.0}},
    }
    text.update(overrides)
    return json.dumps(text)
