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
        probe = textwrap.dedent("""
            import importlib, sys
            sys.path.insert(0, sys.argv[1])
            try:
                importlib.import_module(sys.argv[2])
            except ImportError as e:
                print(repr(str(e)))
                print(repr(sys.version))
            else:
                print("imported")
        """)
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("_ketrel", "_date_records"):
                built = support.module_file(name)
                self.assertIsNotNone(built, "built " + name + " module not found")
                # Other interpreters look for their own file suffix; a plain name is found by all.
                shutil.copy(built, os.path.join(tmp, name + ".so"))
            for version in ("3.11", "3.13"):
                interpreter = support.other_interpreter(version)
                if interpreter is None:
                    self.skipTest("no Python " + version + " interpreter installed")
                for name in ("_ketrel", "_date_records"):
                    with self.subTest(version=version, module=name):
                        result = subprocess.run([interpreter, "-I", "-c", probe, tmp, name],
                                                capture_output=True, text=True, timeout=60)
                        lines = result.stdout.splitlines()
                        self.assertEqual(len(lines), 2, result.stdout + result.stderr)
                        message, full_version = (eval(line) for line in lines)
                        self.assertTrue(full_version.startswith(version + "."))
                        self.assertEqual(message, VERSION_MESSAGE.format(full_version))

    def test_a_subinterpreter_first_leaves_the_main_interpreter_whole(self):
        # Even a subinterpreter that shares the main interpreter's settings
        # (which the interpreter lets load such modules) is refused, and
        # leaves nothing behind: the main interpreter then imports both
        # modules and passes records between them.
        code = textwrap.dedent("""
            import sys, _xxsubinterpreters as interpreters
            sys.path.insert(0, sys.argv[1])
            interp = interpreters.create(isolated=False)
            for name in sys.argv[2:]:
                try:
                    interpreters.run_string(interp, "import sys; sys.path.insert(0, %r); "
                                            "import %s" % (sys.argv[1], name))
                    print("imported")
                except interpreters.RunFailedError as e:
                    print("refused" if "does not support loading in subinterpreters" in str(e)
                          else str(e))
            interpreters.destroy(interp)
            from _date_records import CalendarDateTime
            from _ketrel import NativeBaziContext
            print(NativeBaziContext().calc_liuri(CalendarDateTime(2000, 1, 1, 12)))
        """)
        for order in (["_date_records", "_ketrel"], ["_ketrel", "_date_records"]):
            with self.subTest(order=order):
                result = subprocess.run([sys.executable, "-I", "-c", code, support.MODULE_DIR]
                                        + order, capture_output=True, text=True, timeout=60)
                self.assertEqual(result.stdout.split(), ["refused", "refused", str(0x46)],
                                 result.stderr)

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

    def test_companion_reimport_reuses_its_classes(self):
        import _date_records as first
        sys.modules.pop("_date_records")
        try:
            import _date_records as second
            self.assertIsNot(second, first)
            self.assertIs(second.SplitJulianDate, first.SplitJulianDate)
            self.assertIs(second.CalendarDateTime, first.CalendarDateTime)
            self.assertEqual(second.SplitJulianDate(1, 0.5), first.SplitJulianDate(1, 0.5))
        finally:
            sys.modules["_date_records"] = first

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
