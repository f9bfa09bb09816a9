"""compile_strategy_json: a strategy compiled without data, summarised as pretty JSON."""

import pytest

import velmora
from strategies import col, parameter, strategy


def test_summary_text_and_orders():
    text = velmora.compile_strategy_json(
        strategy(
            name="t",
            signals={
                "exit": col("close"),
                "Entry": {"Rsi": [col("close"), "p"]},
                "entry": col("volume"),
            },
            parameters={"p": parameter("p", 14), "B": parameter("B", 1)},
        )
    )
    assert text == (
        "{\n"
        '  "name": "t",\n'
        '  "signal_names": [\n    "Entry",\n    "entry",\n    "exit"\n  ],\n'
        '  "required_columns": [\n    "close",\n    "volume"\n  ],\n'
        '  "required_features": [],\n'
        '  "parameters": [\n    "B",\n    "p"\n  ]\n'
        "}"
    )


def test_strategy_without_parameters_lists_none_on_one_line():
    assert '\n  "parameters": []\n}' in velmora.compile_strategy_json(strategy())


@pytest.mark.parametrize(
    "text, message",
    [
        (strategy() + " x", "invalid json payload: trailing characters at line 1 column "),
        ('{\n  "name": 5\n}', "invalid json payload: invalid type: integer `5`"),
        ("{", "invalid json payload: EOF while parsing an object at line 1 column 1"),
        (
            strategy(signals={}),
            "strategy error: strategy must define at least one signal",
        ),
        (
            strategy(sizing={"Parameter": "zz"}),
            "strategy error: strategy uses undefined parameters: zz",
        ),
    ],
)
def test_refusals(text, message):
    with pytest.raises(ValueError) as raised:
        velmora.compile_strategy_json(text)
    assert str(raised.value).startswith(message), str(raised.value)


def test_argument_must_be_text():
    with pytest.raises(TypeError, match="^argument 'strategy_json': 'bytes' object cannot be"):
        velmora.compile_strategy_json(b"{}")
