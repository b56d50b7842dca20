"""The chart, relation and shen sha methods of NativeBaziContext."""

import copy
import decimal
import fractions
import re
import unittest

import ketrel_test_support  # noqa: F401  (puts the modules on sys.path)

import _ketrel_probe as probe
from _ketrel import NativeBaziContext

try:
    import numpy as NUMPY
except ImportError:
    NUMPY = None

CAST_ERROR = "Unable to cast Python instance of type "
CHART_KEYS = ["pillars", "extra", "hidden_stem_count", "hidden_stems", "visible_ten_gods",
              "hidden_ten_gods", "life_stages", "nayin_ids"]
EXAMPLE_CHART = {
    "pillars": [0x00, 0x22, 0x00, 0x00],
    "extra": [0x33, 0x33, 0x35, 0x51],
    "hidden_stem_count": [1, 3, 1, 1],
    "hidden_stems": [[9, 255, 255], [0, 2, 4], [9, 255, 255], [9, 255, 255]],
    "visible_ten_gods": [0, 2, 0, 0],
    "hidden_ten_gods": [[9, 255, 255], [0, 2, 4], [9, 255, 255], [9, 255, 255]],
    "life_stages": [1, 3, 1, 1],
    "nayin_ids": [0, 1, 0, 0],
}

# Method name, a valid argument tuple, and its result for the default context.
PILLAR_METHODS = [
    ("get_kong_wang", (0,), [10, 11]),
    ("get_kong_wang", (0x11,), [11, 10]),
    ("get_ten_god", (9, 0), 3),
    ("get_hidden_stems", (6,), [3, 5]),
    ("get_hidden_stems", (1,), [5, 9, 7]),
    ("calc_stem_relation", (0, 5), {"flags": 1, "combined_element_id": 3}),
    ("calc_stem_relation", (0, 6), {"flags": 6, "combined_element_id": 255}),
    ("calc_branch_relation", (5, 8), {"flags": 0x19, "combined_element_id": 0}),
    ("calc_branch_triple_relation", (4, 8, 0), {"flags": 1, "combined_element_id": 0}),
    ("calc_branch_triple_relation", (0, 0, 4), {"flags": 0, "combined_element_id": 255}),
    ("get_life_stage", (4, 8, 1), 0),
    ("get_life_stage", (4, 2, 0), 0),
    ("calc_liunian", (1984,), 0x00),
    ("calc_liunian", (-56,), 0x00),
    ("calc_liuyue", (0x00, 2), 0x22),
    ("calc_liushi", (0x11, 0), 0x20),
]

# Method name and arguments that the engine refuses with "invalid argument".
ENGINE_REFUSALS = [
    ("get_kong_wang", (0x01,)),
    ("get_ten_god", (1, 12)),
    ("get_hidden_stems", (12,)),
    ("calc_stem_relation", (4, 10)),
    ("calc_branch_relation", (12, 0)),
    ("calc_branch_triple_relation", (0, 1, 12)),
    ("get_life_stage", (4, 2, 2)),
    ("get_life_stage", (4, 2, -1)),
    ("calc_liuyue", (0x00, 12)),
    ("calc_liushi", (0x01, 0)),
    ("calc_chart", ([0x00, 0x22, 0xff, 0x00],)),
]


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class PillarMethodsTest(unittest.TestCase):
    def setUp(self):
        self.context = NativeBaziContext()

    def test_results(self):
        for name, args, expected in PILLAR_METHODS:
            with self.subTest(method=name, args=args):
                result = getattr(self.context, name)(*args)
                self.assertEqual(result, expected)
                if isinstance(expected, dict):
                    self.assertEqual(list(result), ["flags", "combined_element_id"])

    def test_engine_refusals_carry_the_method_context(self):
        for name, args in ENGINE_REFUSALS:
            with self.subTest(method=name, args=args):
                with self.assertRaises(RuntimeError) as raised:
                    getattr(self.context, name)(*args)
                self.assertEqual(str(raised.exception), "Bazi." + name + ": invalid argument")

    def test_conversion_failures(self):
        c = self.context
        cases = [
            (c.get_ten_god, (1, 256)),               # byte out of range
            (c.get_ten_god, (1, -1)),
            (c.get_kong_wang, (0.0,)),               # integral float
            (c.calc_liunian, (1984.0,)),
            (c.calc_liunian, (2**31,)),              # above int32
            (c.calc_liunian, (fractions.Fraction(1984),)),
            (c.calc_liunian, (decimal.Decimal(1984),)),
            (c.get_life_stage, (4, 2, 2**31)),
            (c.calc_liuyue, ("0", 2)),
            (c.calc_chart, ("abcd",)),              # str is not a list of bytes
            (c.calc_chart, (b"\x00\x22\x00\x00",)),
            (c.calc_chart, ([0, 0x22, 0, 256],)),
            (c.calc_chart, ([0, 0x22, 0, 0.0],)),
            (c.get_hidden_stems, ()),                # missing argument
            (c.get_hidden_stems, (1, 2)),            # one too many
        ]
        for method, args in cases:
            with self.subTest(method=method.__name__, args=args):
                with self.assertRaises(TypeError):
                    method(*args)
        self.assertEqual(c.calc_liunian(Index(2024)), 0x04)
        self.assertEqual(c.get_ten_god(True, 0), 1)  # a bool is an int

    def test_index_objects_for_every_integer_parameter(self):
        # Bytes and unsigned ints take objects with __index__ (numpy integers
        # among them) as the signed ints do, with the same range checks.
        def indexed(args):
            return tuple(Index(a) if isinstance(a, int) else a for a in args)

        c = self.context
        for name, args, expected in PILLAR_METHODS:
            with self.subTest(method=name, args=args):
                self.assertEqual(getattr(c, name)(*indexed(args)), expected)
        chart = c.calc_chart([Index(p) for p in EXAMPLE_CHART["pillars"]])
        self.assertEqual(chart, EXAMPLE_CHART)
        indexed_chart = {k: [list(map(Index, row)) for row in v] if isinstance(v[0], list)
                         else list(map(Index, v)) for k, v in chart.items()}
        self.assertEqual(probe.chart_roundtrip(indexed_chart), EXAMPLE_CHART)
        self.assertEqual(c.collect_chart_relations(chart, Index(255), Index(65535)),
                         c.collect_chart_relations(chart))
        self.assertEqual(c.collect_target_shen_sha(chart, Index(0), 0),
                         c.collect_target_shen_sha(chart, 0, 0))
        out_of_range = [
            (c.get_ten_god, (Index(1), Index(256))),
            (c.get_kong_wang, (Index(-1),)),
            (c.calc_chart, ([Index(0), Index(0x22), Index(0), Index(256)],)),
            (c.collect_chart_relations, (chart, Index(2**32))),
            (c.collect_chart_relations, (chart, 255, Index(-1))),
            (c.collect_target_shen_sha, (chart, Index(256), 0)),
        ]
        for method, args in out_of_range:
            with self.subTest(method=method.__name__, args=args):
                with self.assertRaises(TypeError):
                    method(*args)
        with self.assertRaises(RuntimeError):   # a dict element: the cast error
            probe.chart_roundtrip(dict(chart, pillars=[Index(256), 0, 0, 0]))

    @unittest.skipUnless(NUMPY, "numpy is not installed for this interpreter")
    def test_numpy_integers(self):
        c = self.context
        self.assertEqual(c.get_ten_god(NUMPY.uint8(9), NUMPY.int64(0)), 3)
        self.assertEqual(c.calc_chart(NUMPY.array(EXAMPLE_CHART["pillars"], dtype=NUMPY.uint8)),
                         EXAMPLE_CHART)
        with self.assertRaises(TypeError):
            c.get_ten_god(NUMPY.float64(9.0), 0)

    def test_positional_only_methods_refuse_keywords(self):
        c = self.context
        for call in (lambda: c.get_kong_wang(ganzhi=0), lambda: c.get_kong_wang(arg0=0),
                     lambda: c.calc_liunian(year=1984), lambda: c.calc_chart(pillars=[0] * 4),
                     lambda: c.get_ten_god(0, other_stem=1)):
            with self.assertRaises(TypeError):
                call()

    def test_registration_order(self):
        names = [n for n in vars(NativeBaziContext) if not n.startswith("_")]
        self.assertEqual(names, [
            "get_kong_wang", "get_ten_god", "get_hidden_stems", "calc_stem_relation",
            "calc_branch_relation", "calc_branch_triple_relation", "get_life_stage",
            "calc_liunian", "calc_liuyue", "calc_liuri", "calc_liushi", "calc_chart",
            "calc_xiaoyun", "fill_xiaoyun", "calc_qiyun", "fill_dayun", "calc_renyuan_siling",
            "get_renyuan_siling_segments", "collect_chart_relations", "collect_target_shen_sha"])

    def test_keyword_parameters_and_defaults(self):
        # The two collections are the only methods with keyword names; their
        # defaults select every pillar (bits 0..7) and every relation kind
        # (bits 0..15). The signature line is the binding library's own text.
        for name, expected in (
                ("collect_chart_relations",
                 [("chart", None), ("pillar_mask", "255"), ("relation_mask", "65535")]),
                ("collect_target_shen_sha",
                 [("chart", None), ("target", None), ("target_kind", None),
                  ("gender", "None")])):
            with self.subTest(method=name):
                signature = getattr(NativeBaziContext, name).__doc__.splitlines()[0]
                parameters = re.findall(r"(\w+): [^,=)]*?(?: = ([^,)]+))?[,)]", signature)
                self.assertEqual([(p, d or None) for p, d in parameters[1:]], expected)

    def test_object_without_init_refuses_every_method(self):
        bare = NativeBaziContext.__new__(NativeBaziContext)
        calls = [(name, args) for name, args, _ in PILLAR_METHODS]
        calls += [("calc_chart", ([0, 0x22, 0, 0],)), ("collect_chart_relations", (EXAMPLE_CHART,)),
                  ("collect_target_shen_sha", (EXAMPLE_CHART, 0, 0))]
        for name, args in calls:
            with self.subTest(method=name):
                with self.assertRaises(TypeError):
                    getattr(bare, name)(*args)
        with self.assertRaises(TypeError):
            NativeBaziContext.calc_liunian(object(), 1984)


class ChartTest(unittest.TestCase):
    def test_chart_dict(self):
        chart = NativeBaziContext().calc_chart([0, 0x22, 0, 0])
        self.assertEqual(list(chart), CHART_KEYS)
        self.assertEqual(chart, EXAMPLE_CHART)
        self.assertEqual(NativeBaziContext().calc_chart((0, 0x22, 0, 0)), EXAMPLE_CHART)

    def test_calc_chart_uses_the_context_options(self):
        pillars = [0x66, 0x51, 0x44, 0x9b]  # wu day stem
        self.assertEqual(NativeBaziContext().calc_chart(pillars)["life_stages"], [4, 11, 2, 9])
        self.assertEqual(NativeBaziContext(1).calc_chart(pillars)["life_stages"], [10, 5, 8, 3])

    def test_pillar_count(self):
        for pillars in ([0, 0x22, 0], [0, 0x22, 0, 0, 0], []):
            with self.subTest(count=len(pillars)):
                with self.assertRaises(ValueError) as raised:
                    NativeBaziContext().calc_chart(pillars)
                self.assertEqual(str(raised.exception), "pillars has an invalid length")

    def test_reader_round_trip(self):
        context = NativeBaziContext()
        for pillars in ([0, 0x22, 0, 0], [0x66, 0x51, 0x44, 0x9b], [0x9b, 0x80, 0x37, 0x15]):
            chart = context.calc_chart(pillars)
            self.assertEqual(probe.chart_roundtrip(chart), chart)
        # Tuples are sequences too; further keys are ignored; extra may be unset.
        loose = {k: tuple(map(tuple, v)) if isinstance(v[0], list) else tuple(v)
                 for k, v in EXAMPLE_CHART.items()}
        loose["comment"] = "ignored"
        self.assertEqual(probe.chart_roundtrip(loose), EXAMPLE_CHART)
        unset = copy.deepcopy(EXAMPLE_CHART)
        unset["extra"] = [255] * 4
        self.assertEqual(probe.chart_roundtrip(unset)["extra"], [255] * 4)

    def test_reader_errors(self):
        def broken(**changes):
            chart = copy.deepcopy(EXAMPLE_CHART)
            for key, value in changes.items():
                if value is None:
                    del chart[key]
                else:
                    chart[key] = value
            return chart

        short_row = [[9, 255], [0, 2, 4], [9, 255, 255], [9, 255, 255]]
        cases = [
            (broken(nayin_ids=None), KeyError, "'nayin_ids'"),
            # Every key is converted before any length is checked.
            (broken(pillars=[0, 0, 0], nayin_ids=None), KeyError, "'nayin_ids'"),
            (broken(pillars=[0, 0, 0], life_stages=[256] * 4), RuntimeError, CAST_ERROR),
            (broken(pillars=[256, 0, 0, 0]), RuntimeError, CAST_ERROR),
            (broken(pillars=[1.0, 0, 0, 0]), RuntimeError, CAST_ERROR),
            (broken(pillars=[fractions.Fraction(1), 0, 0, 0]), RuntimeError, CAST_ERROR),
            (broken(extra="abcd"), RuntimeError, CAST_ERROR),
            (broken(hidden_stems=[1, 2, 3, 4]), RuntimeError, CAST_ERROR),
            (broken(pillars=[0, 0, 0]), ValueError, "pillars has an invalid length"),
            (broken(hidden_ten_gods=[[0, 0, 0]] * 3), ValueError,
             "hidden_ten_gods has an invalid length"),
            (broken(hidden_stems=short_row), ValueError, "hidden_stems row has an invalid length"),
            (broken(hidden_ten_gods=short_row), ValueError,
             "hidden_ten_gods row has an invalid length"),
        ]
        context = NativeBaziContext()
        for chart, error, text in cases:
            with self.subTest(error=error.__name__, text=text):
                for read in (probe.chart_roundtrip, context.collect_chart_relations,
                             lambda c: context.collect_target_shen_sha(c, 0, 0)):
                    with self.assertRaises(error) as raised:
                        read(chart)
                    self.assertTrue(str(raised.exception).startswith(text),
                                    str(raised.exception))
        with self.assertRaises(TypeError):
            context.collect_chart_relations([EXAMPLE_CHART])  # not a dict

    def test_reader_sequences(self):
        # Lists are read in place; any other sequence through its own length
        # and items, even when reading it changes the chart.
        class Reversed(list):
            def __getitem__(self, i):
                return list.__getitem__(self, len(self) - 1 - i)

        class Shrinking:
            """A row whose reading empties the outer list that holds it."""

            def __init__(self, outer, values):
                self.outer, self.values = outer, values

            def __len__(self):
                return len(self.values)

            def __getitem__(self, i):
                self.outer.clear()
                return self.values[i]

        chart = copy.deepcopy(EXAMPLE_CHART)
        chart["pillars"] = Reversed(reversed(EXAMPLE_CHART["pillars"]))
        chart["extra"] = bytearray(EXAMPLE_CHART["extra"])
        self.assertEqual(probe.chart_roundtrip(chart), EXAMPLE_CHART)

        chart = copy.deepcopy(EXAMPLE_CHART)
        rows = chart["hidden_stems"]
        rows[0] = Shrinking(rows, list(EXAMPLE_CHART["hidden_stems"][0]))
        with self.assertRaises(ValueError) as raised:
            probe.chart_roundtrip(chart)   # the rows that remain: one
        self.assertEqual(str(raised.exception), "hidden_stems has an invalid length")

        chart = copy.deepcopy(EXAMPLE_CHART)
        chart["life_stages"] = [0, 0, 0, -1]
        with self.assertRaises(RuntimeError) as raised:
            probe.chart_roundtrip(chart)
        self.assertEqual(str(raised.exception),
                         "Unable to cast Python instance of type <class 'list'> to C++ type "
                         "'std::vector<unsigned char, std::allocator<unsigned char> >'")


class CollectionsTest(unittest.TestCase):
    def setUp(self):
        self.context = NativeBaziContext()

    def test_chart_relations(self):
        chart = self.context.calc_chart([0x02, 0x15, 0x08, 0x00])
        relations = self.context.collect_chart_relations(chart, 7)
        self.assertEqual(relations[0], {"kind": 7, "pillar_mask": 7, "combined_element_id": 255})
        self.assertEqual(list(relations[0]), ["kind", "pillar_mask", "combined_element_id"])
        self.assertNotIn(8, [r["kind"] for r in relations])
        self.assertEqual(self.context.collect_chart_relations(chart=chart, relation_mask=1 << 7,
                                                              pillar_mask=7),
                         [{"kind": 7, "pillar_mask": 7, "combined_element_id": 255}])
        self.assertEqual(self.context.collect_chart_relations(chart, 7, 1 << 9), [])
        # The default masks select all eight pillars, the derived ones included.
        everything = self.context.collect_chart_relations(chart)
        self.assertTrue(any(r["pillar_mask"] & 0xf0 for r in everything))

    def test_chart_relation_errors(self):
        chart = copy.deepcopy(EXAMPLE_CHART)
        for kwargs in ({"pillar_mask": 0}, {"pillar_mask": 256}, {"relation_mask": 0x10000}):
            with self.subTest(**kwargs):
                with self.assertRaises(RuntimeError) as raised:
                    self.context.collect_chart_relations(chart, **kwargs)
                self.assertEqual(str(raised.exception),
                                 "Bazi.collect_chart_relations count: invalid argument")
        chart["extra"] = [255] * 4  # unset derived pillars are refused when selected
        with self.assertRaises(RuntimeError):
            self.context.collect_chart_relations(chart)
        self.assertIsInstance(self.context.collect_chart_relations(chart, 15), list)
        for bad in (-1, 2**32, 1.0):
            with self.assertRaises(TypeError):
                self.context.collect_chart_relations(chart, bad)

    def test_target_shen_sha(self):
        chart = self.context.calc_chart([0x00, 0x22, 0x44, 0x66])
        words = self.context.collect_target_shen_sha(chart, 0x02, 0)
        self.assertEqual(len(words), 2)
        # Rule 63 is the top bit of word 0: an unsigned value, never negative.
        self.assertTrue(words[0] >> 63 & 1)
        self.assertGreater(words[0], 2**63 - 1)
        self.assertLessEqual(words[1], 3)
        with_gender = self.context.collect_target_shen_sha(chart, 0x13, 0, 1)
        without = self.context.collect_target_shen_sha(chart=chart, target=0x13, target_kind=0)
        self.assertEqual(with_gender[0] ^ without[0], 1 << 18)
        self.assertEqual(self.context.collect_target_shen_sha(chart, 0x13, 0, gender=None),
                         without)

    def test_target_shen_sha_errors(self):
        chart = self.context.calc_chart([0x00, 0x22, 0x44, 0x66])
        for gender in ("x", 1.0, fractions.Fraction(1), 2**31):
            with self.subTest(gender=gender):
                with self.assertRaises(RuntimeError) as raised:
                    self.context.collect_target_shen_sha(chart, 0, 0, gender)
                self.assertTrue(str(raised.exception).startswith(CAST_ERROR))
        for args in ((0, 0, 2), (0, 0, -1), (0, 13), (0x01, 0)):
            with self.subTest(args=args):
                with self.assertRaises(RuntimeError) as raised:
                    self.context.collect_target_shen_sha(chart, *args)
                self.assertEqual(str(raised.exception),
                                 "Bazi.collect_target_shen_sha count: invalid argument")
        for args in ((256, 0), (0, 2**31), (0.0, 0)):
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    self.context.collect_target_shen_sha(chart, *args)


if __name__ == "__main__":
    unittest.main()
