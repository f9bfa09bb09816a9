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
