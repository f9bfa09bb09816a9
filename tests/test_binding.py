"""The binding layer: argument binding and conversion messages, and the value helpers."""

import pytest

RUN = ("run", "", ["strategy_json", "config_json", "store"], 3)
NEW = ("__new__", "DataStore", ["data_root", "metadata_db", "dataset", "mega", "arrow_dir"], 1)


@pytest.mark.parametrize(
    "signature, args, kwargs, message",
    [
        (RUN, ("s", "c"), {}, "run() missing 1 required positional argument: 'store'"),
        (
            RUN,
            (),
            {},
            "run() missing 3 required positional arguments: "
            "'strategy_json', 'config_json', and 'store'",
        ),
        (
            RUN,
            (),
            {"config_json": "c"},
            "run() missing 2 required positional arguments: 'strategy_json' and 'store'",
        ),
        (RUN, (1, 2, 3, 4), {}, "run() takes 3 positional arguments but 4 were given"),
        (
            RUN,
            ("s", "c"),
            {"config_json": "c"},
            "run() got multiple values for argument 'config_json'",
        ),
        (RUN, ("s", "c", "x"), {"strore": 1}, "run() got an unexpected keyword argument 'strore'"),
        (NEW, (), {}, "DataStore.__new__() missing 1 required positional argument: 'data_root'"),
        (
            NEW,
            tuple(range(6)),
            {},
            "DataStore.__new__() takes from 1 to 5 positional arguments but 6 were given",
        ),
        (
            ("f", "", ["a", "b"], 0),
            (1, 2, 3),
            {},
            "f() takes from 0 to 2 positional arguments but 3 were given",
        ),
        (("g", "", [], 0), (1,), {}, "g() takes 0 positional arguments but 1 was given"),
    ],
)
def test_binding_refusals(testing, signature, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        testing.bind(*signature, args, kwargs)
    assert str(raised.value) == message


def test_binding_fills_slots_by_position_and_keyword(testing):
    assert testing.bind(*NEW, ("d",), {"mega": "m", "dataset": "x"}) == ["d", None, "x", "m", None]
    assert testing.bind(*RUN, (), {"store": 3, "strategy_json": 1, "config_json": 2}) == [1, 2, 3]


@pytest.mark.parametrize(
    "kind, value, error, message",
    [
        ("text", 5, TypeError, "argument 'p': 'int' object cannot be converted to 'PyString'"),
        (
            "text",
            None,
            TypeError,
            "argument 'p': 'NoneType' object cannot be converted to 'PyString'",
        ),
        ("list", "abc", TypeError, "argument 'p': Can't extract `str` to `Vec`"),
        (
            "list",
            ["a", 1],
            TypeError,
            "argument 'p': 'int' object cannot be converted to 'PyString'",
        ),
        ("i64", "7", TypeError, "argument 'p': 'str' object cannot be interpreted as an integer"),
        ("i64", 2**63, OverflowError, None),
        ("u64", -1, OverflowError, None),
    ],
)
def test_conversion_refusals(testing, kind, value, error, message):
    with pytest.raises(error) as raised:
        testing.convert(kind, "p", value)
    if message is not None:
        assert str(raised.value) == message
        # The conversion's own error stays attached as the cause.
        assert isinstance(raised.value.__cause__, TypeError)
        assert str(raised.value.__cause__) == message.split(": ", 1)[1]
    else:
        assert not str(raised.value).startswith("argument")


def test_conversions_accept_their_types(testing):
    assert testing.convert("text", "p", "été") == "été"
    assert testing.convert("i64", "p", -(2**63)) == -(2**63)
    assert testing.convert("u64", "p", 2**64 - 1) == 2**64 - 1
    assert testing.convert("list", "p", ["a", "b"]) == ["a", "b"]
    assert testing.convert("list", "p", ("a",)) == ["a"]


def test_value_helpers(testing):
    seen = []

    def callable_(text):
        seen.append(text)
        return len(text)

    built = testing.values(callable_)
    assert built == {
        "count": 2**64 - 1,
        "pair": (7, "BTC"),
        "progress": ("fetch", 3, 0.5, "chunk"),
        "called": len("text for the callable"),
    }
    assert seen == ["text for the callable"]


def test_value_helper_passes_the_callables_exception_on(testing):
    def failing(_text):
        raise KeyError("from the callable")

    with pytest.raises(KeyError, match="from the callable"):
        testing.values(failing)


def test_a_value_that_failed_to_build_raises_its_error(testing):
    # Result dicts are filled with values made on the spot; a failed one is that failure, not a
    # null stored in the dict.
    with pytest.raises(UnicodeDecodeError):
        testing.store_failed_value()


def test_internal_failure_becomes_the_panic_exception(testing):
    with pytest.raises(BaseException) as raised:
        testing.panic("index out of range")
    assert str(raised.value) == "index out of range"
    assert type(raised.value).__name__ == "PanicException"
    # Not an Exception: ordinary handlers do not swallow it.
    assert not isinstance(raised.value, Exception)
