"""The diagnostic of a successful astronomical method names the ephemeris route that answered."""

import unittest

import ketrel_test_support  # noqa: F401  (puts the modules on sys.path)

from _date_records import CalendarDateTime, SplitJulianDate
from _ketrel import NativeBaziContext

BUILTIN_METHOD = 4002  # the built-in semi-analytical series
SUN = 10
EARTH = 399

# Born 2024-02-10 03:12 Beijing time (19:12 UT the day before).
BIRTH_UT = SplitJulianDate(day=2460350, fraction=0.3)
BIRTH_CIVIL = CalendarDateTime(year=2024, month=2, day=10, hour=3, minute=12, second=0.0)
PILLARS = [0x04, 0x22, 0x00, 0x00]


class DiagnosticSourceTest(unittest.TestCase):
    def test_success_names_the_answering_route(self):
        context = NativeBaziContext()
        chart = context.calc_chart(PILLARS)
        results = {
            "calc_qiyun": context.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1),
            "calc_renyuan_siling": context.calc_renyuan_siling(BIRTH_UT, chart, 0, 0),
        }
        for method, result in results.items():
            with self.subTest(method=method):
                d = result["diagnostic"]
                self.assertEqual((d["status"], d["target_id"], d["center_id"], d["frame"]),
                                 (0, SUN, EARTH, 1))
                # The Sun as seen from the Earth, from the built-in series.
                self.assertEqual((d["component_target_id"], d["component_center_id"]),
                                 (SUN, EARTH))
                self.assertEqual(d["component_method_id"], BUILTIN_METHOD)
                self.assertEqual(d["attempted_method_id"], BUILTIN_METHOD)
                # Nothing failed, so nothing of a failure is reported.
                self.assertEqual((d["nearest_coverage_start"], d["nearest_coverage_end"]),
                                 (0.0, 0.0))


if __name__ == "__main__":
    unittest.main()
