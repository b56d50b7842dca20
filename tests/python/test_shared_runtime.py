"""The runtime shared by every NativeBaziContext: set up from the constructors'
path arguments, skipped when they are unchanged, kept when a set-up fails."""

import os
import shutil
import tempfile
import unittest

import ketrel_test_support  # noqa: F401  (puts the modules on sys.path)

from _date_records import CalendarDateTime, SplitJulianDate
from _ketrel import NativeBaziContext

SHARED_DATA = os.environ.get("ORVANE_SHARED_DATA", "")
DE430_EXCERPT = os.path.join(SHARED_DATA, "spk", "de430-2015-03-02.bsp")
# An asteroid kernel: a directory holding it is a valid source without a
# route for the Sun.
RYUGU = os.path.join(SHARED_DATA, "spk", "Ryugu-21.bsp")
SETUP_ERROR = "BaZi ephemeris runtime initialization failed"
NO_ROUTE = "Bazi.calc_qiyun: no ephemeris route matches the request"

BIRTH_UT = SplitJulianDate(day=2460350, fraction=0.3)
BIRTH_CIVIL = CalendarDateTime(year=2024, month=2, day=10, hour=3, minute=12, second=0.0)


# Inside the DE430 excerpt: its first Sun longitude is answered, the search
# then runs out of the excerpt.
EXCERPT_UT = SplitJulianDate(day=2457084, fraction=0.0)
EXCERPT_CIVIL = CalendarDateTime(year=2015, month=3, day=2, hour=20, minute=0, second=0.0)


def qiyun_error(context, in_excerpt=False):
    """The message calc_qiyun raises, or None when it succeeds."""
    chart = context.calc_chart([0x04, 0x22, 0x00, 0x00])
    try:
        if in_excerpt:
            context.calc_qiyun(EXCERPT_UT, EXCERPT_CIVIL, chart, 1)
        else:
            context.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1)
    except RuntimeError as error:
        return str(error)
    return None


class SharedRuntimeTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="ketrel-runtime-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        NativeBaziContext()  # leave the default runtime for the next test

    def test_contexts_share_one_runtime(self):
        first = NativeBaziContext()
        NativeBaziContext()  # same arguments: nothing changes
        self.assertIsNone(qiyun_error(first))
        # Other arguments rebuild the runtime for every context: without the
        # built-in routes the Sun has no route.
        bare = NativeBaziContext(load_packaged_data=False)
        self.assertEqual(qiyun_error(first), NO_ROUTE)
        self.assertEqual(qiyun_error(bare), NO_ROUTE)
        NativeBaziContext()
        self.assertIsNone(qiyun_error(bare))

    def test_a_failed_set_up_keeps_the_previous_runtime(self):
        first = NativeBaziContext(load_packaged_data=False)
        missing = os.path.join(self.scratch, "missing.bsp")
        with self.assertRaises(RuntimeError) as raised:
            NativeBaziContext(source_paths=[missing])
        self.assertEqual(str(raised.exception), SETUP_ERROR)
        self.assertEqual(qiyun_error(first), NO_ROUTE)  # still the runtime before
        NativeBaziContext(load_packaged_data=False)    # the last good arguments
        self.assertEqual(qiyun_error(first), NO_ROUTE)

    def kernel_directory(self, name):
        for path in (DE430_EXCERPT, RYUGU):
            ketrel_test_support.require_shared_data(self, path)
        directory = os.path.join(self.scratch, name)
        os.mkdir(directory)
        os.symlink(RYUGU, os.path.join(directory, "Ryugu-21.bsp"))
        return directory

    def test_unchanged_arguments_skip_the_set_up(self):
        directory = self.kernel_directory("kernels")
        first = NativeBaziContext(source_paths=[directory], load_packaged_data=False)
        self.assertEqual(qiyun_error(first, True), NO_ROUTE)
        # A kernel appears in the directory; the same arguments do not look again.
        os.symlink(DE430_EXCERPT, os.path.join(directory, "de430-2015-03-02.bsp"))
        NativeBaziContext(source_paths=[directory], load_packaged_data=False)
        self.assertEqual(qiyun_error(first, True), NO_ROUTE)
        # The same directory spelt differently is another argument: the new set-up
        # finds the excerpt, which covers the next jie the forward qiyun needs.
        NativeBaziContext(source_paths=[directory + "/."], load_packaged_data=False)
        self.assertIsNone(qiyun_error(first, True))

    def test_path_order_matters(self):
        a = self.kernel_directory("a")
        b = self.kernel_directory("b")
        first = NativeBaziContext(source_paths=[a, b], load_packaged_data=False)
        os.symlink(DE430_EXCERPT, os.path.join(b, "de430-2015-03-02.bsp"))
        NativeBaziContext(source_paths=[a, b], load_packaged_data=False)
        self.assertEqual(qiyun_error(first, True), NO_ROUTE)
        NativeBaziContext(source_paths=[b, a], load_packaged_data=False)
        self.assertIsNone(qiyun_error(first, True))

    def test_an_invalid_option_still_sets_up_the_runtime(self):
        first = NativeBaziContext()
        with self.assertRaises(RuntimeError) as raised:
            NativeBaziContext(qiyun_time_model=3, load_packaged_data=False)
        self.assertEqual(str(raised.exception), "BaziContext initialization: invalid argument")
        self.assertEqual(qiyun_error(first), NO_ROUTE)

    def test_paths_holding_a_nul_byte_are_refused(self):
        directory = self.kernel_directory("kernels")
        first = NativeBaziContext(load_packaged_data=False)
        # Cut at the NUL, each path would name the kernel directory.
        cases = (
            ({"source_paths": [directory + "\0ignored"]}, "source_paths[0]"),
            ({"source_paths": [directory, directory + "/\0"]}, "source_paths[1]"),
            ({"data_root": self.scratch + "\0x"}, "data_root"),
        )
        for arguments, name in cases:
            with self.subTest(name=name):
                with self.assertRaises(ValueError) as raised:
                    NativeBaziContext(load_packaged_data=False, **arguments)
                self.assertEqual(str(raised.exception), name + ": embedded null byte")
        self.assertEqual(qiyun_error(first), NO_ROUTE)  # the runtime before stays

    def test_a_data_root_must_be_an_existing_directory(self):
        first = NativeBaziContext(load_packaged_data=False)
        missing = os.path.join(self.scratch, "missing")
        a_file = os.path.join(self.scratch, "file")
        with open(a_file, "w") as handle:
            handle.write("x")
        dangling = os.path.join(self.scratch, "dangling")
        os.symlink(missing, dangling)
        cases = (
            (missing, "does not exist: " + missing),
            (dangling, "does not exist: " + dangling),
            (a_file, "is not a directory: " + a_file),
        )
        for root, reason in cases:
            with self.subTest(root=root):
                with self.assertRaises(RuntimeError) as raised:
                    NativeBaziContext(data_root=root)
                self.assertEqual(str(raised.exception), SETUP_ERROR + ": data_root " + reason)
        self.assertEqual(qiyun_error(first), NO_ROUTE)
        # An existing directory is accepted, with or without a data folder.
        NativeBaziContext(data_root=self.scratch)
        self.assertIsNone(qiyun_error(first))

    def test_walks_into_system_trees_end(self):
        # Each of these once sent the discovery walk round the file system for
        # ever; now it stops at its bounds. As explicit paths the failed walk
        # fails the set-up; as a data root it skips the root.
        for path in ("/proc/self", "/sys/class"):
            if not os.path.isdir(path):
                continue
            with self.subTest(path=path):
                try:
                    NativeBaziContext(source_paths=[path], load_packaged_data=False)
                except RuntimeError as error:
                    self.assertEqual(str(error), SETUP_ERROR)
        if os.path.isdir("/proc/self/root"):
            data = os.path.join(self.scratch, "data")
            os.mkdir(data)
            os.symlink("/proc/self/root", os.path.join(data, "everything"))
            context = NativeBaziContext(data_root=self.scratch)
            self.assertIsNone(qiyun_error(context))  # the built-in routes answer
            with self.assertRaises(RuntimeError) as raised:
                NativeBaziContext(source_paths=[data], load_packaged_data=False)
            self.assertEqual(str(raised.exception), SETUP_ERROR)


if __name__ == "__main__":
    unittest.main()
