import importlib
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="session")
def build_dir() -> pathlib.Path:
    """The CMake tree that `make test` builds (C++ tools live there)."""
    return pathlib.Path(os.environ.get("VELMORA_BUILD_DIR", ROOT / "build"))


@pytest.fixture(scope="session")
def testing(build_dir):
    """The test-only extension that drives the binding layer and the log bridge directly."""
    import velmora  # noqa: F401  (loads libarrow the same way users do)

    sys.path.insert(0, str(build_dir / "cpp" / "kx_python" / "tests"))
    try:
        return importlib.import_module("_kx_testing")
    finally:
        sys.path.pop(0)


@pytest.fixture(scope="session")
def day_store(tmp_path_factory):
    """An Arrow IPC store with one day of one-minute bars for symbols 1, 2 and 3."""
    import velmora
    from stores import metadata_db, minute_bars, write_arrow_ipc_store

    directory = tmp_path_factory.mktemp("day_store")
    root = write_arrow_ipc_store(directory / "data", minute_bars([1, 2, 3], 1440))
    db = metadata_db(
        directory / "metadata.sqlite",
        versions=[("day-v1", "bars_1m", "2024-01-02T00:00:00Z", True)],
    )
    return velmora.DataStore(str(root), db, arrow_dir=str(root))
