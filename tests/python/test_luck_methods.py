"""Luck methods of NativeBaziContext: liuri, xiaoyun, qiyun, dayun, renyuan siling."""

import gc
import math
import subprocess
import sys
import textwrap
import unittest

import ketrel_test_support  # noqa: F401  (puts the modules on sys.path)

from _date_records import CalendarDateTime, SplitJulianDate
from _ketrel import NativeBaziContext

QIYUN_KEYS = ["direction", "time_model", "reference_jie_index", "jie_interval_days",
              "start_age_years", "offset_years", "offset_months", "offset_days", "offset_hours",
              "offset_minutes", "offset_seconds", "reference_jie_jd_ut", "start_jd_ut",
              "start_civil_time"]
DAYUN_KEYS = ["index", "ganzhi", "start_virtual_age", "end_virtual_age", "start_jd_ut",
              "end_jd_ut", "start_civil_time", "end_civil_time"]
RENYUAN_KEYS = ["table_model", "time_model", "month_branch_id", "stem_id", "origin_kind",
                "segment_index", "previous_jie_index", "days_since_jie", "segment_start_day",
                "segment_end_day", "previous_jie_jd_ut"]
DIAGNOSTIC_KEYS = ["status", "target_id", "center_id", "frame", "jd_tdb", "candidate_count",
                   "attempted_method_id", "nearest_coverage_start", "nearest_coverage_end",
                   "component_target_id", "component_center_id", "component_method_id",
                   "time_scale_route", "time_scale_fallback_reason", "time_scale_flags",
                   "tai_minus_utc_seconds", "dut1_seconds", "delta_t_seconds"]


def civil(year, month, day, hour=0, minute=0, second=0.0):
    return CalendarDateTime(year=year, month=month, day=day, hour=hour, minute=minute,
                            second=second)


def jd(day, fraction):
    return SplitJulianDate(day=day, fraction=fraction)


def days_between(a, b):
    """b - a in days for two SplitJulianDate objects."""
    return (b.day - a.day) + (b.fraction - a.fraction)


# Born 2024-02-10 03:12 Beijing time (19:12 UT the day before): a jia chen
# year, bing yin month.
BIRTH_UT = jd(2460350, 0.3)
BIRTH_CIVIL = civil(2024, 2, 10, 3, 12)
PILLARS = [0x04, 0x22, 0x00, 0x00]


class DayAndMinorLuckTest(unittest.TestCase):
    def setUp(self):
        self.context = NativeBaziContext()
        self.chart = self.context.calc_chart(PILLARS)

    def test_calc_liuri(self):
        cases = [
            (civil(2000, 1, 1, 12), 0x46),     # wu wu
            (civil(2000, 1, 1, 23, 59), 0x46),
            (civil(2000, 1, 2, 0, 0), 0x57),   # ji wei from civil midnight
            (civil(1949, 10, 1), 0x00),        # a jia zi day
        ]
        for date, expected in cases:
            with self.subTest(date=date):
                self.assertEqual(self.context.calc_liuri(date), expected)
        with self.assertRaises(RuntimeError) as raised:
            self.context.calc_liuri(civil(2000, 1, 1, 0, 0, math.nan))
        self.assertEqual(str(raised.exception), "Bazi.calc_liuri: invalid argument")
        for bad in ((2000, 1, 1, 0, 0, 0.0), None, jd(2451545, 0.0)):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                self.context.calc_liuri(bad)

    def test_xiaoyun(self):
        c, chart = self.context, self.chart  # hour pillar jia zi
        self.assertEqual(c.calc_xiaoyun(chart, 1, 1), 0x11)
        self.assertEqual(c.calc_xiaoyun(chart, -1, 3), 0x79)
        self.assertEqual(c.fill_xiaoyun(chart, 1, 1, 3), [
            {"age": 1, "ganzhi": 0x11}, {"age": 2, "ganzhi": 0x22}, {"age": 3, "ganzhi": 0x33}])
        self.assertEqual([e["ganzhi"] for e in c.fill_xiaoyun(chart, -1, 1, 3)],
                         [0x9b, 0x8a, 0x79])
        self.assertEqual(c.fill_xiaoyun(chart, 1, 1, 0), [])
        cases = [
            ("calc_xiaoyun", (chart, 0, 1)),
            ("calc_xiaoyun", (chart, 1, 0)),
            ("fill_xiaoyun", (chart, 0, 1, 3)),
            ("fill_xiaoyun", (chart, 1, 0, 3)),
            # Counts the engine refuses are refused before any allocation.
            ("fill_xiaoyun", (chart, 1, 1, 2**31)),
            ("fill_xiaoyun", (chart, 1, 1, 2**63)),
            ("fill_xiaoyun", (chart, 1, 2**31 - 1, 2)),
        ]
        for name, args in cases:
            with self.subTest(method=name, args=args[1:]):
                with self.assertRaises(RuntimeError) as raised:
                    getattr(c, name)(*args)
                self.assertEqual(str(raised.exception), "Bazi." + name + ": invalid argument")
        with self.assertRaises(TypeError):
            c.fill_xiaoyun(chart, 1, 1, -1)   # a size is never negative
        with self.assertRaises(TypeError):
            c.calc_xiaoyun(chart, 1.0, 1)
        with self.assertRaises(TypeError):
            c.calc_xiaoyun(chart, direction=1, age=1)
        with self.assertRaises(KeyError):
            c.calc_xiaoyun({"pillars": PILLARS}, 1, 1)


class QiyunAndDayunTest(unittest.TestCase):
    def setUp(self):
        self.context = NativeBaziContext()
        self.chart = self.context.calc_chart(PILLARS)

    def test_calc_qiyun_forward_and_backward(self):
        c, chart = self.context, self.chart
        male = c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1)
        self.assertEqual(list(male), ["value", "diagnostic"])
        value = male["value"]
        self.assertEqual(list(value), QIYUN_KEYS)
        self.assertEqual(list(male["diagnostic"]), DIAGNOSTIC_KEYS)
        self.assertEqual(male["diagnostic"]["status"], 0)
        self.assertEqual(male["diagnostic"]["target_id"], 10)
        self.assertIsInstance(male["diagnostic"]["jd_tdb"], SplitJulianDate)
        # A yang year and a male: forward to jingzhe (index 5) on 5 March 2024.
        self.assertEqual(value["direction"], 1)
        self.assertEqual(value["reference_jie_index"], 5)
        self.assertEqual(value["start_age_years"], value["jie_interval_days"] / 3)
        self.assertAlmostEqual(days_between(BIRTH_UT, value["reference_jie_jd_ut"]),
                               value["jie_interval_days"], places=9)
        self.assertIsInstance(value["start_civil_time"], CalendarDateTime)
        self.assertEqual(value["offset_years"], 8)
        self.assertEqual(value["offset_months"], 1)
        self.assertEqual(value["start_civil_time"].year, 2032)
        # A female: back to lichun (index 3) on 4 February.
        female = c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 0)["value"]
        self.assertEqual(female["direction"], -1)
        self.assertEqual(female["reference_jie_index"], 3)
        self.assertAlmostEqual(days_between(female["reference_jie_jd_ut"], BIRTH_UT),
                               female["jie_interval_days"], places=9)
        self.assertLess(female["jie_interval_days"], value["jie_interval_days"])

    def test_time_models(self):
        for model, year_days in ((1, 365.25), (2, 365.2422)):
            with self.subTest(model=model):
                c = NativeBaziContext(qiyun_time_model=model)
                value = c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, self.chart, 1)["value"]
                self.assertEqual(value["time_model"], model)
                self.assertAlmostEqual(days_between(BIRTH_UT, value["start_jd_ut"]),
                                       year_days * value["jie_interval_days"] / 3, places=7)

    def test_qiyun_errors(self):
        c, chart = self.context, self.chart
        with self.assertRaises(RuntimeError) as raised:
            c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 2)
        self.assertEqual(str(raised.exception), "Bazi.calc_qiyun: invalid argument")
        with self.assertRaises(RuntimeError):
            c.calc_qiyun(jd(0, math.nan), BIRTH_CIVIL, chart, 1)
        with self.assertRaises(TypeError):
            c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1.0)
        with self.assertRaises(TypeError):
            c.calc_qiyun(BIRTH_CIVIL, BIRTH_UT, chart, 1)   # records swapped
        with self.assertRaises(TypeError):
            c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, gender=1)

    def test_fill_dayun(self):
        c, chart = self.context, self.chart
        qiyun = c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1)["value"]
        periods = c.fill_dayun(BIRTH_CIVIL, chart, qiyun, 8)
        self.assertEqual([p["index"] for p in periods], list(range(1, 9)))
        self.assertEqual(list(periods[0]), DAYUN_KEYS)
        self.assertEqual(periods[0]["ganzhi"], 0x33)  # ding mao after bing yin
        self.assertEqual(periods[0]["start_jd_ut"], qiyun["start_jd_ut"])
        for earlier, later in zip(periods, periods[1:]):
            self.assertEqual(earlier["end_jd_ut"], later["start_jd_ut"])
            self.assertEqual(later["start_virtual_age"], earlier["start_virtual_age"] + 10)
        self.assertEqual(periods[0]["start_virtual_age"], 2032 - 2024 + 1)
        self.assertEqual(periods[0]["end_virtual_age"], periods[0]["start_virtual_age"] + 9)
        self.assertEqual(c.fill_dayun(BIRTH_CIVIL, chart, qiyun, 0), [])

    def test_fill_dayun_reads_every_key(self):
        c, chart = self.context, self.chart
        qiyun = c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1)["value"]
        missing = dict(qiyun)
        del missing["offset_seconds"]   # not used by the engine, still required
        with self.assertRaises(KeyError):
            c.fill_dayun(BIRTH_CIVIL, chart, missing, 2)
        for key, value in (("start_jd_ut", None), ("start_civil_time", BIRTH_UT),
                           ("reference_jie_index", 256), ("offset_days", 1.0),
                           ("jie_interval_days", "1")):
            with self.subTest(key=key):
                bad = dict(qiyun)
                bad[key] = value
                with self.assertRaises(RuntimeError) as raised:
                    c.fill_dayun(BIRTH_CIVIL, chart, bad, 2)
                self.assertTrue(str(raised.exception).startswith(
                    "Unable to cast Python instance of type "), str(raised.exception))
        # A qiyun value made under another time model is refused.
        other = NativeBaziContext(qiyun_time_model=1)
        foreign = other.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1)["value"]
        for count in (2, 2**32, 2**64 - 1):
            with self.subTest(count=count):
                with self.assertRaises(RuntimeError) as raised:
                    c.fill_dayun(BIRTH_CIVIL, chart, foreign if count == 2 else qiyun, count)
                self.assertEqual(str(raised.exception), "Bazi.fill_dayun: invalid argument")


class ValidationBeforeAllocationTest(unittest.TestCase):
    def test_refused_lists_allocate_nothing(self):
        # A fresh process whose address space is capped at 512 MiB above its
        # size after set-up: every call below asks for gigabytes of entries and
        # must be refused from its arguments alone, never with a MemoryError.
        code = textwrap.dedent("""
            import resource, sys
            sys.path.insert(0, sys.argv[1])
            from _date_records import CalendarDateTime, SplitJulianDate
            from _ketrel import NativeBaziContext
            c = NativeBaziContext()
            chart = c.calc_chart([0x04, 0x22, 0x00, 0x00])
            birth_ut = SplitJulianDate(day=2460350, fraction=0.3)
            birth = CalendarDateTime(year=2024, month=2, day=10, hour=3, minute=12)
            qiyun = c.calc_qiyun(birth_ut, birth, chart, 1)["value"]
            foreign = NativeBaziContext(qiyun_time_model=1).calc_qiyun(
                birth_ut, birth, chart, 1)["value"]
            no_hour = dict(chart, pillars=[0x04, 0x22, 0x00, 0xff])
            no_month = dict(chart, pillars=[0x04, 0xff, 0x00, 0x00])
            calls = [
                ("direction 0", c.fill_xiaoyun, (chart, 0, 1, 2**31 - 1)),
                ("start age 0", c.fill_xiaoyun, (chart, 1, 0, 2**31 - 1)),
                ("no hour pillar", c.fill_xiaoyun, (no_hour, 1, 1, 2**30)),
                ("other time model", c.fill_dayun, (birth, chart, foreign, 2**32 - 1)),
                ("no month pillar", c.fill_dayun, (birth, no_month, qiyun, 2**27)),
                ("last period past 2^31 years", c.fill_dayun, (birth, chart, qiyun, 2**28)),
            ]
            with open("/proc/self/status") as status:
                size = next(int(line.split()[1]) * 1024 for line in status
                            if line.startswith("VmSize:"))
            limit = size + 512 * 2**20
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            for why, method, args in calls:
                try:
                    method(*args)
                    print(why, "|", method.__name__, "| accepted")
                except Exception as e:
                    print(why, "|", method.__name__, "|", type(e).__name__, str(e))
        """)
        result = subprocess.run([sys.executable, "-I", "-c", code, ketrel_test_support.MODULE_DIR],
                                capture_output=True, text=True, timeout=60)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 6, result.stdout + result.stderr)
        for line in lines:
            why, method, outcome = line.split(" | ")
            with self.subTest(why=why):
                self.assertEqual(outcome, "RuntimeError Bazi." + method + ": invalid argument")


class ResultFormTest(unittest.TestCase):
    """Every value of every result dict has the type of its record field."""

    QIYUN_TYPES = [int, int, int, float, float, int, int, int, int, int, float, SplitJulianDate,
                   SplitJulianDate, CalendarDateTime]
    DAYUN_TYPES = [int] * 4 + [SplitJulianDate] * 2 + [CalendarDateTime] * 2
    RENYUAN_TYPES = [int] * 7 + [float] * 3 + [SplitJulianDate]
    DIAGNOSTIC_TYPES = [int] * 4 + [SplitJulianDate] + [int] * 2 + [float] * 2 + [int] * 6 + \
        [float] * 3
    SEGMENT_TYPES = [int] * 3 + [float] * 2

    def assert_form(self, value, keys, types):
        self.assertEqual(list(value), keys)
        self.assertEqual([type(v) for v in value.values()], types)

    def test_types_and_records(self):
        c = NativeBaziContext()
        chart = c.calc_chart(PILLARS)
        qiyun = c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1)
        self.assert_form(qiyun["value"], QIYUN_KEYS, self.QIYUN_TYPES)
        self.assert_form(qiyun["diagnostic"], DIAGNOSTIC_KEYS, self.DIAGNOSTIC_TYPES)
        for period in c.fill_dayun(BIRTH_CIVIL, chart, qiyun["value"], 3):
            self.assert_form(period, DAYUN_KEYS, self.DAYUN_TYPES)
        renyuan = c.calc_renyuan_siling(BIRTH_UT, chart, 0, 0)
        self.assert_form(renyuan["value"], RENYUAN_KEYS, self.RENYUAN_TYPES)
        self.assert_form(renyuan["diagnostic"], DIAGNOSTIC_KEYS, self.DIAGNOSTIC_TYPES)
        for segment in c.get_renyuan_siling_segments(2, 0):
            self.assert_form(segment, ["stem_id", "origin_kind", "segment_index", "start_day",
                                       "end_day"], self.SEGMENT_TYPES)
        self.assertEqual([type(v) for v in c.fill_xiaoyun(chart, 1, 1, 1)[0].values()],
                         [int, int])

        # The returned records are whole objects of their classes: they outlive
        # their dicts, compare and print by value, take new field values and
        # go back into the methods as arguments.
        value = qiyun["value"]
        start, civil_start = value["start_jd_ut"], value["start_civil_time"]
        del qiyun, value
        gc.collect()
        self.assertEqual(start, SplitJulianDate(start.day, start.fraction))
        self.assertEqual(repr(civil_start).split("(")[0], "CalendarDateTime")
        self.assertEqual(c.calc_liuri(civil_start), c.calc_liuri(civil(
            civil_start.year, civil_start.month, civil_start.day)))
        start.day += 1
        self.assertEqual(start.day, c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1)["value"][
            "start_jd_ut"].day + 1)
        renyuan_again = c.calc_renyuan_siling(renyuan["value"]["previous_jie_jd_ut"], chart, 0, 0)
        self.assertEqual(renyuan_again["value"]["days_since_jie"], 0.0)


class IndexArgumentsTest(unittest.TestCase):
    def test_counts_and_bytes_take_index_objects(self):
        class Index:
            def __init__(self, value):
                self.value = value

            def __index__(self):
                return self.value

        c = NativeBaziContext()
        chart = c.calc_chart(PILLARS)
        qiyun = c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1)["value"]
        self.assertEqual(c.fill_xiaoyun(chart, 1, 1, Index(3)), c.fill_xiaoyun(chart, 1, 1, 3))
        self.assertEqual(c.fill_dayun(BIRTH_CIVIL, chart, qiyun, Index(2)),
                         c.fill_dayun(BIRTH_CIVIL, chart, qiyun, 2))
        self.assertEqual(c.fill_dayun(BIRTH_CIVIL, chart, dict(
            qiyun, reference_jie_index=Index(5), offset_days=Index(1)), 1),
            c.fill_dayun(BIRTH_CIVIL, chart, qiyun, 1))
        self.assertEqual(c.get_renyuan_siling_segments(Index(2), Index(0)),
                         c.get_renyuan_siling_segments(2, 0))
        for method, args in ((c.fill_xiaoyun, (chart, 1, 1, Index(-1))),
                             (c.fill_dayun, (BIRTH_CIVIL, chart, qiyun, Index(-1))),
                             (c.fill_dayun, (BIRTH_CIVIL, chart, qiyun, Index(2**64))),
                             (c.get_renyuan_siling_segments, (Index(256), 0))):
            with self.subTest(method=method.__name__, args=args[-2:]):
                with self.assertRaises(TypeError):
                    method(*args)


class RenyuanSilingTest(unittest.TestCase):
    def setUp(self):
        self.context = NativeBaziContext()
        self.chart = self.context.calc_chart(PILLARS)

    def test_calc_renyuan_siling(self):
        result = self.context.calc_renyuan_siling(BIRTH_UT, self.chart, 0, 0)
        self.assertEqual(list(result), ["value", "diagnostic"])
        value = result["value"]
        self.assertEqual(list(value), RENYUAN_KEYS)
        self.assertEqual(list(result["diagnostic"]), DIAGNOSTIC_KEYS)
        # 5.4 days after lichun in the yin month: bing, days 5 to 10.
        self.assertEqual(value["month_branch_id"], 2)
        self.assertEqual(value["previous_jie_index"], 3)
        self.assertEqual((value["stem_id"], value["segment_index"]), (2, 1))
        self.assertEqual((value["segment_start_day"], value["segment_end_day"]), (5.0, 10.0))
        self.assertAlmostEqual(value["days_since_jie"],
                               days_between(value["previous_jie_jd_ut"], BIRTH_UT), places=9)
        whole = self.context.calc_renyuan_siling(BIRTH_UT, self.chart, 1, 1)["value"]
        self.assertEqual(whole["days_since_jie"], 6.0)   # local days at UTC+8: 4 to 10 February
        self.assertEqual(whole["stem_id"], 4)             # wu still, table 1: days 0 to 7
        for table, time_model in ((2, 0), (0, 2), (-1, 0)):
            with self.subTest(table=table, time_model=time_model):
                with self.assertRaises(RuntimeError) as raised:
                    self.context.calc_renyuan_siling(BIRTH_UT, self.chart, table, time_model)
                self.assertEqual(str(raised.exception), "Bazi.calc_renyuan_siling: invalid argument")

    def test_segments(self):
        self.assertEqual(self.context.get_renyuan_siling_segments(2, 0), [
            {"stem_id": 4, "origin_kind": 1, "segment_index": 0, "start_day": 0.0, "end_day": 5.0},
            {"stem_id": 2, "origin_kind": 0, "segment_index": 1, "start_day": 5.0,
             "end_day": 10.0},
            {"stem_id": 0, "origin_kind": 0, "segment_index": 2, "start_day": 10.0,
             "end_day": 30.0}])
        self.assertEqual(len(self.context.get_renyuan_siling_segments(0, 1)), 2)
        for args in ((12, 0), (0, 2)):
            with self.subTest(args=args):
                with self.assertRaises(RuntimeError) as raised:
                    self.context.get_renyuan_siling_segments(*args)
                self.assertEqual(str(raised.exception),
                                 "Bazi.get_renyuan_siling_segments count: invalid argument")
        with self.assertRaises(TypeError):
            self.context.get_renyuan_siling_segments(256, 0)


class UninitialisedObjectTest(unittest.TestCase):
    def test_luck_methods_refuse_an_object_without_init(self):
        chart = NativeBaziContext().calc_chart(PILLARS)
        bare = NativeBaziContext.__new__(NativeBaziContext)
        calls = [
            ("calc_liuri", (BIRTH_CIVIL,)),
            ("calc_xiaoyun", (chart, 1, 1)),
            ("fill_xiaoyun", (chart, 1, 1, 1)),
            ("calc_qiyun", (BIRTH_UT, BIRTH_CIVIL, chart, 1)),
            ("calc_renyuan_siling", (BIRTH_UT, chart, 0, 0)),
            ("get_renyuan_siling_segments", (2, 0)),
        ]
        for name, args in calls:
            with self.subTest(method=name):
                with self.assertRaises(TypeError):
                    getattr(bare, name)(*args)


class RecordsWithoutInitTest(unittest.TestCase):
    def test_methods_refuse_records_made_by_new_alone(self):
        c = NativeBaziContext()
        chart = c.calc_chart(PILLARS)
        qiyun = c.calc_qiyun(BIRTH_UT, BIRTH_CIVIL, chart, 1)["value"]
        bare_jd = SplitJulianDate.__new__(SplitJulianDate)
        bare_civil = CalendarDateTime.__new__(CalendarDateTime)
        calls = [
            ("calc_liuri", (bare_civil,)),
            ("calc_qiyun", (bare_jd, BIRTH_CIVIL, chart, 1)),
            ("calc_qiyun", (BIRTH_UT, bare_civil, chart, 1)),
            ("fill_dayun", (bare_civil, chart, qiyun, 2)),
            ("fill_dayun", (BIRTH_CIVIL, chart, dict(qiyun, start_jd_ut=bare_jd), 2)),
            ("fill_dayun", (BIRTH_CIVIL, chart, dict(qiyun, start_civil_time=bare_civil), 2)),
            ("calc_renyuan_siling", (bare_jd, chart, 0, 0)),
        ]
        for name, args in calls:
            with self.subTest(method=name, args=args):
                with self.assertRaises(RuntimeError) as raised:
                    getattr(c, name)(*args)
                self.assertEqual(str(raised.exception), "Bazi." + name + ": invalid argument")


class WithoutCompanionModuleTest(unittest.TestCase):
    def test_record_arguments_need_the_companion_classes(self):
        # A fresh process that never imports the companion module: the record
        # parameters match nothing, whatever is passed.
        code = textwrap.dedent("""
            import sys
            sys.path.insert(0, sys.argv[1])
            import _ketrel
            c = _ketrel.NativeBaziContext()
            chart = c.calc_chart([0x04, 0x22, 0x00, 0x00])
            calls = [lambda: c.calc_liuri((2000, 1, 1, 12, 0, 0.0)),
                     lambda: c.calc_qiyun((2460350, 0.3), (2024, 2, 10, 3, 12, 0.0), chart, 1),
                     lambda: c.calc_renyuan_siling(None, chart, 0, 0)]
            for call in calls:
                try:
                    call()
                    print("accepted")
                except TypeError:
                    print("TypeError")
            print(c.get_renyuan_siling_segments(0, 0)[1]["stem_id"])
        """)
        result = subprocess.run([sys.executable, "-I", "-c", code, ketrel_test_support.MODULE_DIR],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.stdout.split(), ["TypeError"] * 3 + ["9"], result.stderr)


if __name__ == "__main__":
    unittest.main()
