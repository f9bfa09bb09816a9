import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="session")
def build_dir() -> pathlib.Path:
    """The CMake tree that `make test` builds (C++ tools live there)."""
    return pathlib.Path(os.environ.get("VELMORA_BUILD_DIR", ROOT / "build"))
