"""NativeBaziContext construction: keywords, defaults, option errors, argument types."""

import decimal
import fractions
import unittest

import ketrel_test_support  # noqa: F401  (puts the modules on sys.path)

from _ketrel import NativeBaziContext

OPTION_ERROR = "BaziContext initialization: invalid argument"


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

    def test_no_copy_is_offered(self):
        import copy
        with self.assertRaises(TypeError):
            copy.copy(NativeBaziContext())


if __name__ == "__main__":
    unittest.main()
