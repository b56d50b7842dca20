"""Status messages, the status check, the length check and the companion records."""

import math
import unittest

import ketrel_test_support  # noqa: F401  (puts the modules on sys.path)

import _date_records
import _ketrel_probe as probe

MESSAGES = {
    -1: "invalid argument",
    -2: "out of memory",
    -3: "internal error",
    -4: "unsupported operation",
    -1001: "no ephemeris route matches the request",
    -1002: "ephemeris route exists but does not cover the requested time",
    -1003: "ephemeris block load failed",
    -1004: "ephemeris block evaluation failed",
    -1010: "composite ephemeris component is missing",
    -1011: "composite ephemeris component does not cover the requested time",
    -1012: "composite ephemeris components use incompatible methods",
    -2001: "file not found",
    -2002: "bad file format",
    -2003: "unsupported file format",
    -2004: "file discovery failed",
    -3001: "earth orientation data does not cover the requested time",
    -3002: "leap second data is unavailable for the requested time",
    -5001: "event was not found within the search bounds",
    -6001: "runtime service is not initialized",
    -6002: "runtime cache insert failed",
    -6003: "runtime registry operation failed",
}
UNKNOWN = "unknown Orvane status"


class StatusTest(unittest.TestCase):
    def test_every_message_of_the_table(self):
        for code, message in MESSAGES.items():
            with self.subTest(code=code):
                self.assertEqual(probe.status_message(code), message)
                with self.assertRaises(RuntimeError) as raised:
                    probe.check_status(code, "Bazi.calc_qiyun")
                self.assertEqual(str(raised.exception), "Bazi.calc_qiyun: " + message)

    def test_codes_outside_the_table(self):
        for code in (0, 5, 1, -5, -1005, -1009, -2005, 2**31 - 1, -2**31):
            with self.subTest(code=code):
                self.assertEqual(probe.status_message(code), UNKNOWN)
        probe.check_status(0, "Bazi.x")  # success raises nothing
        for code in (5, -1007):
            with self.assertRaises(RuntimeError) as raised:
                probe.check_status(code, "Bazi.get_ten_god count")
            self.assertEqual(str(raised.exception), "Bazi.get_ten_god count: " + UNKNOWN)

    def test_require_length(self):
        probe.require_length(4, 4, "pillars")
        with self.assertRaises(ValueError) as raised:
            probe.require_length(3, 4, "pillars")
        self.assertEqual(str(raised.exception), "pillars has an invalid length")


class CompanionRecordTest(unittest.TestCase):
    def test_fields_constructor_equality_and_repr(self):
        civil = _date_records.CalendarDateTime(year=2000, month=1, day=1, hour=12, minute=30,
                                               second=15.25)
        self.assertEqual((civil.year, civil.month, civil.day, civil.hour, civil.minute,
                          civil.second), (2000, 1, 1, 12, 30, 15.25))
        self.assertEqual(repr(civil), "CalendarDateTime(year=2000, month=1, day=1, hour=12, "
                                      "minute=30, second=15.25)")
        civil.minute = 31
        self.assertEqual(civil, _date_records.CalendarDateTime(2000, 1, 1, 12, 31, 15.25))
        self.assertNotEqual(civil, _date_records.CalendarDateTime(2000, 1, 1, 12, 30, 15.25))
        self.assertNotEqual(civil, "2000-01-01")

        jd = _date_records.SplitJulianDate(day=2451545, fraction=0.5)
        self.assertEqual(repr(jd), "SplitJulianDate(day=2451545, fraction=0.5)")
        jd.fraction = 0.25
        self.assertEqual(jd, _date_records.SplitJulianDate(2451545, 0.25))
        self.assertEqual(_date_records.SplitJulianDate(), _date_records.SplitJulianDate(0, 0.0))
        with self.assertRaises(TypeError):
            jd.day = 1.5
        with self.assertRaises(TypeError):
            _date_records.CalendarDateTime(year=2000.0)

    def test_records_made_without_init_hold_the_unset_value(self):
        # __new__ alone gives a defined record with a NaN second or fraction
        # (which the engine refuses), for the classes and their subclasses;
        # __init__ afterwards sets the fields.
        class Civil(_date_records.CalendarDateTime):
            pass

        class Split(_date_records.SplitJulianDate):
            pass

        for cls in (_date_records.CalendarDateTime, Civil):
            with self.subTest(cls=cls.__name__):
                bare = cls.__new__(cls)
                self.assertIsInstance(bare, cls)
                self.assertEqual((bare.year, bare.month, bare.day, bare.hour, bare.minute),
                                 (0, 0, 0, 0, 0))
                self.assertTrue(math.isnan(bare.second))
                self.assertEqual(probe.civil_fields(bare)[:5], (0, 0, 0, 0, 0))
                bare.__init__(2000, 1, 1, second=1.5)
                self.assertEqual(probe.civil_fields(bare), (2000, 1, 1, 0, 0, 1.5))
        for cls in (_date_records.SplitJulianDate, Split):
            with self.subTest(cls=cls.__name__):
                bare = cls.__new__(cls)
                self.assertEqual(bare.day, 0)
                self.assertTrue(math.isnan(bare.fraction))
                self.assertTrue(math.isnan(probe.shift_split_jd(bare, 1).fraction))
                bare.__init__(day=7, fraction=0.25)
                self.assertEqual(bare, _date_records.SplitJulianDate(7, 0.25))
        with self.assertRaises(TypeError):
            _date_records.SplitJulianDate.__new__(_date_records.CalendarDateTime)
        with self.assertRaises(TypeError):
            _date_records.SplitJulianDate.__new__(int)

    def test_records_cross_into_and_out_of_another_module(self):
        jd = _date_records.SplitJulianDate(-2**62, 0.75)
        shifted = probe.shift_split_jd(jd, 10)
        self.assertIsInstance(shifted, _date_records.SplitJulianDate)
        self.assertEqual(shifted, _date_records.SplitJulianDate(-2**62 + 10, 0.75))

        civil = _date_records.CalendarDateTime(-4712, 1, 1, 12, 0, 0.5)
        self.assertEqual(probe.civil_fields(civil), (-4712, 1, 1, 12, 0, 0.5))
        made = probe.make_civil(2024, 2, 29, 23, 59, 59.999)
        self.assertIsInstance(made, _date_records.CalendarDateTime)
        self.assertEqual(made, _date_records.CalendarDateTime(2024, 2, 29, 23, 59, 59.999))

        with self.assertRaises(TypeError):
            probe.civil_fields(jd)


if __name__ == "__main__":
    unittest.main()
