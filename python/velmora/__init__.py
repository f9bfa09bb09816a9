"""velmora: a backtesting engine for trading strategies with a native C++ core."""

# pyarrow first: it loads the libarrow that the extension is linked against.
import pyarrow as _pyarrow

from velmora._build_info import PYARROW_VERSION as _BUILT_PYARROW_VERSION

if _pyarrow.__version__ != _BUILT_PYARROW_VERSION:
    raise ImportError(
        f"velmora was built against pyarrow {_BUILT_PYARROW_VERSION}, but pyarrow "
        f"{_pyarrow.__version__} is installed; install pyarrow=={_BUILT_PYARROW_VERSION} "
        "or rebuild velmora"
    )

from velmora import _native  # noqa: E402
from velmora._native import *  # noqa: E402,F401,F403

__all__ = list(getattr(_native, "__all__", []))
