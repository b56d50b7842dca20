"""Import of _ketrel: docstring, interpreter refusals, re-import."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import ketrel_test_support as support

import _ketrel

VERSION_MESSAGE = ("Python version mismatch: module was compiled for Python 3.12, but the "
                   "interpreter version is incompatible: {}.")


class ModuleEntryTest(unittest.TestCase):
    def test_docstring_and_class(self):
        self.assertEqual(_ketrel.__doc__,
                         "Direct pybind11 bindings for the optional Orvane BaZi extension")
        self.assertIsInstance(_ketrel.NativeBaziContext(), _ketrel.NativeBaziContext)
        self.assertEqual(_ketrel.NativeBaziContext.__module__, "_ketrel")

    def test_other_interpreters_get_the_version_error(self):
        built = support.module_file("_ketrel")
        self.assertIsNotNone(built, "built _ketrel module not found")
        probe = textwrap.dedent("""
            import sys
            sys.path.insert(0, sys.argv[1])
            try:
                import _ketrel
            except ImportError as e:
                print(repr(str(e)))
                print(repr(sys.version))
            else:
                print("imported")
        """)
        with tempfile.TemporaryDirectory() as tmp:
            # Other interpreters look for their own file suffix; a plain name is found by all.
            shutil.copy(built, os.path.join(tmp, "_ketrel.so"))
            for version in ("3.11", "3.13"):
                with self.subTest(version=version):
                    interpreter = support.other_interpreter(version)
                    if interpreter is None:
                        self.skipTest("no Python " + version + " interpreter installed")
                    result = subprocess.run([interpreter, "-I", "-c", probe, tmp],
                                            capture_output=True, text=True, timeout=60)
                    lines = result.stdout.splitlines()
                    self.assertEqual(len(lines), 2, result.stdout + result.stderr)
                    message, full_version = (eval(line) for line in lines)
                    self.assertTrue(full_version.startswith(version + "."))
                    self.assertEqual(message, VERSION_MESSAGE.format(full_version))

    def test_subinterpreters_are_refused(self):
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            code = "import sys; sys.path.insert(0, {!r}); import _ketrel".format(
                support.MODULE_DIR)
            with self.assertRaises(interpreters.RunFailedError) as raised:
                interpreters.run_string(interp, code)
            self.assertIn("ImportError", str(raised.exception))
            self.assertIn("does not support loading in subinterpreters", str(raised.exception))
        finally:
            interpreters.destroy(interp)

    def test_reimport_reuses_the_registered_class(self):
        first = sys.modules.pop("_ketrel")
        try:
            import _ketrel as second
            self.assertIsNot(second, first)
            self.assertIs(second.NativeBaziContext, first.NativeBaziContext)
            self.assertEqual(second.__doc__, first.__doc__)
            second.NativeBaziContext(earth_palace_mode=1)
        finally:
            sys.modules["_ketrel"] = first

    def test_reimport_in_a_fresh_process_after_the_old_module_is_gone(self):
        code = textwrap.dedent("""
            import gc, sys
            sys.path.insert(0, sys.argv[1])
            import _ketrel
            del sys.modules["_ketrel"], _ketrel
            gc.collect()
            import _ketrel
            _ketrel.NativeBaziContext()
            print("ok")
        """)
        result = subprocess.run([sys.executable, "-I", "-c", code, support.MODULE_DIR],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.stdout.strip(), "ok", result.stderr)


if __name__ == "__main__":
    unittest.main()
