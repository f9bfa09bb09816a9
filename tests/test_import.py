import importlib
import subprocess
import sys
import textwrap

import pyarrow


def test_import_and_build_pyarrow_version():
    import velmora
    from velmora import _build_info

    assert _build_info.PYARROW_VERSION == pyarrow.__version__
    assert velmora._native.__name__ == "velmora._native"
    assert velmora._native.__doc__ in ("", None)


def test_second_import_returns_same_module():
    import velmora._native as first

    sys.modules.pop("velmora._native")
    try:
        again = importlib.import_module("velmora._native")
        assert again is first
    finally:
        sys.modules["velmora._native"] = first


def test_other_pyarrow_version_is_refused(tmp_path):
    # A stand-in pyarrow package with another version, found before the real one.
    fake = tmp_path / "pyarrow"
    fake.mkdir()
    (fake / "__init__.py").write_text("__version__ = '0.0.1'\n")
    code = textwrap.dedent(
        """
        try:
            import velmora
        except ImportError as error:
            print("refused:", error)
        """
    )
    done = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        env={"PYTHONPATH": str(tmp_path)},
    )
    assert "refused: velmora was built against pyarrow" in done.stdout, done.stderr
    assert "0.0.1" in done.stdout
