"""Locates the built modules and the other interpreters for the test suites."""

import glob
import os
import sys

MODULE_DIR = os.environ.get("KETREL_MODULE_DIR", "")
PROBE_DIR = os.environ.get("KETREL_PROBE_DIR", "")
for path in (PROBE_DIR, MODULE_DIR):
    if path and path not in sys.path:
        sys.path.insert(0, path)


def module_file(name):
    """Path of a built extension module in the module directory."""
    matches = sorted(glob.glob(os.path.join(MODULE_DIR, name + ".cpython-*.so")))
    return matches[0] if matches else None


def other_interpreter(major_minor):
    """An interpreter of the given version ("3.11"), or None when none is installed."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    candidates = sorted(glob.glob(os.path.join(root, "versions", major_minor + ".*", "bin",
                                               "python" + major_minor)))
    candidates.append("/usr/bin/python" + major_minor)
    for candidate in candidates:
        if os.access(candidate, os.X_OK):
            return candidate
    return None



def require_shared_data(test, path):
    """Skips `test` when the shared-data file at `path` is absent; fails it
    instead where the build requires every reference (CI, which has them)."""
    if os.path.exists(path):
        return
    if os.environ.get("ORVANE_REQUIRE_REFERENCES") == "1":
        test.fail("required reference absent: " + path)
    test.skipTest("reference absent: " + path)
