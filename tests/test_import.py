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


def run_python(code):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )


def test_import_from_a_second_interpreter_is_refused():
    # The module loaded straight from its file inside a sub-interpreter of this process.
    done = run_python(
        """
        import velmora
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            import _interpreters as interpreters

        interpreter = interpreters.create()
        interpreters.run_string(interpreter, '''
        import importlib.machinery, importlib.util
        path = %r
        loader = importlib.machinery.ExtensionFileLoader("velmora._native", path)
        spec = importlib.util.spec_from_file_location("velmora._native", path, loader=loader)
        try:
            importlib.util.module_from_spec(spec)
            print("imported")
        except ImportError:
            print("refused")
        ''' % velmora._native.__file__)
        """
    )
    assert done.stdout.split() == ["refused"], done.stderr


def test_import_without_logging_fails_with_the_panic_exception():
    done = run_python(
        """
        import sys
        import pyarrow
        sys.modules["logging"] = None  # an import of logging now fails
        try:
            import velmora
        except BaseException as error:
            print(type(error).__name__, isinstance(error, Exception), str(error), sep="|")
        """
    )
    assert done.stdout.strip() == "PanicException|False|Failed to initialize python logging"
