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
        NativeBaziContext()
        NativeBaziContext(1, 0, 2, 2)
        NativeBaziContext(earth_palace_mode=1, qiyun_direction_mode=0, qiyun_time_model=2,
                          dayun_boundary_model=1, source_paths=[], data_root="",
                          load_packaged_data=False, strict_discovery=True)
        NativeBaziContext(0, 0, 0, 0, (), "", True, False)
        # Booleans take any object with a truth value; None counts as false.
        NativeBaziContext(load_packaged_data=None, strict_discovery=1)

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

        NativeBaziContext(Index())
        NativeBaziContext(earth_palace_mode=True)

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
