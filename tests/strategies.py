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
