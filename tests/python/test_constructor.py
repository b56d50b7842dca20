"""NativeBaziContext construction: keywords, defaults, option errors, argument types."""

import decimal
import fractions
import unittest

import ketrel_test_support  # noqa: F401  (puts the modules on sys.path)

from _ketrel import NativeBaziContext

OPTION_ERROR = "BaziContext initialization: invalid argument"
PILLARS = [0x00, 0x22, 0x44, 0x00]


class ConstructorTest(unittest.TestCase):
    def test_valid_options_by_keyword_and_position(self):
        import datetime
        from _date_records import CalendarDateTime, SplitJulianDate

        birth_ut = SplitJulianDate(day=2460350, fraction=0.3)  # 2024-02-09 19:12 UT
        birth_civil = CalendarDateTime(year=2024, month=2, day=10, hour=3, minute=12, second=0.0)
        wu_day = [0x66, 0x51, 0x44, 0x9b]  # the life stages of a wu day follow earth_palace_mode

        def effects(context):
            """The options a context computes with, read back from its results:
            (earth_palace_modes its chart agrees with, the qiyun's time model,
            the first ten-year period's length in days); the last two None
            when the shared runtime has no route for the Sun."""
            stages = context.calc_chart(wu_day)["life_stages"]
            modes = [mode for mode in (0, 1)
                     if stages == [context.get_life_stage(4, p & 0x0F, mode) for p in wu_day]]
            chart = context.calc_chart([0x04, 0x22, 0x00, 0x00])
            try:
                qiyun = context.calc_qiyun(birth_ut, birth_civil, chart, 1)["value"]
            except RuntimeError as error:
                self.assertEqual(str(error),
                                 "Bazi.calc_qiyun: no ephemeris route matches the request")
                return modes, None, None
            period = context.fill_dayun(birth_civil, chart, qiyun, 1)[0]
            start, end = period["start_jd_ut"], period["end_jd_ut"]
            return modes, qiyun["time_model"], (end.day - start.day) + (end.fraction - start.fraction)

        def calendar_decade(context):
            """Days of ten calendar years from the context's qiyun start."""
            chart = context.calc_chart([0x04, 0x22, 0x00, 0x00])
            civil = context.calc_qiyun(birth_ut, birth_civil, chart, 1)["value"]["start_civil_time"]
            start = datetime.date(civil.year, civil.month, civil.day)
            return (start.replace(year=civil.year + 10) - start).days

        self.assertNotEqual(effects(NativeBaziContext(0))[0], effects(NativeBaziContext(1))[0])
        cases = [
            ((), {}, ([0], 0, calendar_decade(NativeBaziContext()))),
            ((1, 0, 2, 2), {}, ([1], 2, 10 * 365.2422)),
            ((), {"dayun_boundary_model": 1}, ([0], 0, 10 * 365.25)),
            ((), {"earth_palace_mode": 1, "qiyun_direction_mode": 0, "qiyun_time_model": 2,
                  "dayun_boundary_model": 1, "source_paths": [], "data_root": "",
                  "load_packaged_data": False, "strict_discovery": True}, ([1], None, None)),
            ((0, 0, 0, 0, (), "", True, False), {}, ([0], 0, calendar_decade(NativeBaziContext()))),
            # Booleans take any object with a truth value; None counts as false.
            ((), {"load_packaged_data": None, "strict_discovery": 1}, ([0], None, None)),
        ]
        for args, kwargs, expected in cases:
            with self.subTest(args=args, kwargs=kwargs):
                modes, time_model, decade = effects(NativeBaziContext(*args, **kwargs))
                self.assertEqual((modes, time_model), expected[:2])
                if expected[2] is None:
                    self.assertIsNone(decade)
                else:
                    self.assertAlmostEqual(decade, expected[2], delta=1e-6)

    def test_invalid_options_raise_the_context_error(self):
        cases = [
            {"qiyun_direction_mode": 1},
            {"earth_palace_mode": 2},
            {"earth_palace_mode": -1},  # negative values fail as unsigned
            {"qiyun_time_model": 3},
            {"dayun_boundary_model": -1},
            {"dayun_boundary_model": 2**31 - 1},
        ]
        for kwargs in cases:
            with self.subTest(**kwargs):
                with self.assertRaises(RuntimeError) as raised:
                    NativeBaziContext(**kwargs)
                self.assertEqual(str(raised.exception), OPTION_ERROR)

    def test_unconvertible_arguments_raise_type_error(self):
        cases = [
            ((1.0,), {}),                                      # integral float
            ((), {"qiyun_time_model": 0.5}),
            ((2**31,), {}),                                    # above int32
            ((-2**31 - 1,), {}),                               # below int32
            ((fractions.Fraction(1, 1),), {}),                 # not an index
            ((), {"dayun_boundary_model": decimal.Decimal(1)}),
            ((), {"earth_palace_mode": "1"}),
            ((), {"source_paths": "data"}),                    # a str is not a list of paths
            ((), {"source_paths": [1]}),
            ((), {"data_root": None}),
            ((), {"no_such_keyword": 0}),
            ((0, 0, 0, 0, [], "", True, False, 0), {}),        # too many
        ]
        for args, kwargs in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError):
                    NativeBaziContext(*args, **kwargs)

    def test_index_objects_are_integers(self):
        class Index:
            def __index__(self):
                return 1

        # earth_palace_mode 1: the life stages of a wu day differ from mode 0's.
        wu_day = [0x66, 0x51, 0x44, 0x9b]
        mode_one = NativeBaziContext(1).calc_chart(wu_day)["life_stages"]
        self.assertNotEqual(NativeBaziContext(0).calc_chart(wu_day)["life_stages"], mode_one)
        self.assertEqual(NativeBaziContext(Index()).calc_chart(wu_day)["life_stages"], mode_one)
        self.assertEqual(NativeBaziContext(earth_palace_mode=True).calc_chart(wu_day)["life_stages"],
                         mode_one)

    def test_init_again_is_refused_and_keeps_the_options(self):
        # A wu day: its life stages depend on earth_palace_mode.
        context = NativeBaziContext(earth_palace_mode=1, qiyun_time_model=2)
        chart = context.calc_chart(PILLARS)
        for call in (lambda: context.__init__(earth_palace_mode=0),
                     lambda: NativeBaziContext.__init__(context),
                     lambda: context.__init__(qiyun_direction_mode=1)):   # invalid as well
            with self.assertRaises(RuntimeError) as raised:
                call()
            self.assertEqual(str(raised.exception), "NativeBaziContext is already initialized; "
                                                    "create a new context for other options")
        self.assertEqual(context.calc_chart(PILLARS), chart)
        self.assertNotEqual(NativeBaziContext().calc_chart(PILLARS), chart)

        # An object made by __new__ alone is initialised once, as by the
        # constructor; bad arguments leave it uninitialised.
        bare = NativeBaziContext.__new__(NativeBaziContext)
        with self.assertRaises(TypeError):
            bare.__init__(earth_palace_mode=1.0)
        with self.assertRaises(TypeError):
            bare.calc_chart(PILLARS)
        self.assertIsNone(bare.__init__(earth_palace_mode=1, qiyun_time_model=2))
        self.assertEqual(bare.calc_chart(PILLARS), chart)
        with self.assertRaises(RuntimeError):
            bare.__init__()

        class Derived(NativeBaziContext):
            def __init__(self):
                super().__init__(earth_palace_mode=1)

        derived = Derived()
        self.assertEqual(derived.calc_chart(PILLARS), chart)
        with self.assertRaises(RuntimeError):
            derived.__init__()
        self.assertIn("earth_palace_mode", NativeBaziContext.__init__.__doc__)

    def test_no_copy_is_offered(self):
        import copy
        with self.assertRaises(TypeError):
            copy.copy(NativeBaziContext())


if __name__ == "__main__":
    unittest.main()
