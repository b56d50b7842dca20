#include "python/ketrel_module.h"

#include <memory>
#include <string>
#include <vector>

#include "bazi/calendar_context.h"
#include "bazi/relations.h"
#include "ephemeris/runtime/query_context.h"
#include "python/chart_methods.h"
#include "python/context_self.h"
#include "python/luck_methods.h"
#include "python/native_context.h"
#include "python/shared_runtime.h"
#include "python/status_mapping.h"

namespace orvane {
namespace {

// The calendar zone of every context: UTC+8 (China Standard Time), 480
// minutes east of UT, whose meridian is 120 degrees east.
constexpr int32_t kCalendarOffsetMinutes = 480;

// A positional-only parameter: no keyword name, and no implicit conversion
// (for an integer, floats, Fractions and Decimals are refused; ints and
// objects with __index__ pass). The record and dict parameters take
// py::arg(): positional only as well, with the binding library's usual
// conversion.
const py::arg kPositional = py::arg().noconvert();

// The defaults of collect_chart_relations: bits 0..7, the chart's eight
// pillars (four pillars, four extra), and every relation kind below the
// mask limit (kinds 0..15).
constexpr uint32_t kAllPillars = 255u;
constexpr uint32_t kAllRelationKinds = kRelationMaskLimit - 1;

constexpr const char* kModuleDoc =
    "Direct pybind11 bindings for the optional Orvane BaZi extension";

// The constructor's path arguments, handed to the shared runtime set-up.
struct RuntimeArguments {
  std::vector<std::string> source_paths;
  std::string data_root;
  bool load_packaged_data = true;
  bool strict_discovery = false;
};

// Builds the native context stage by stage; the first failure raises, and the
// half-built context is destroyed with the unique pointer.
std::unique_ptr<BaziNativeContext> create_native_context(const BaziOptions& options,
                                                         const RuntimeArguments& runtime) {
  // Allocation: options cleared to zero, the calendar context at its default.
  auto native = std::make_unique<BaziNativeContext>();
  bazi_options_clear(&native->bazi_context);
  chinese_calendar_context_init_default(&native->calendar_context);

  // Runtime stage, before the options are validated: a constructor with an
  // invalid option still sets up (and keeps) the runtime of its paths.
  configure_shared_runtime(runtime.source_paths, runtime.data_root, runtime.load_packaged_data,
                           runtime.strict_discovery);

  // Options stage.
  check_status(bazi_options_set(&native->bazi_context, &options), "BaziContext initialization");

  // Calendar stage: every context counts days at a fixed UTC+8.
  QueryContext query;
  query_context_copy_default(&query);
  ChineseCalendarConfig config;
  chinese_calendar_config_from_offset(&config, kCalendarOffsetMinutes);
  check_status(chinese_calendar_context_init(&native->calendar_context, &query, &config),
               "Bazi ChineseCalendarContext initialization");
  return native;
}

// __init__ of the class, in front of the binding library's constructor: an
// object made by __new__ alone is constructed as usual, while one already
// initialised is refused (the library would ignore the call, return None and
// keep the old options), before any set-up runs. self of this function is
// the library's constructor.
PyObject* guarded_init(PyObject* constructor, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) >= 1 && context_is_initialized(PyTuple_GET_ITEM(args, 0))) {
    PyErr_SetString(PyExc_RuntimeError,
                    "NativeBaziContext is already initialized; create a new context for other "
                    "options");
    return nullptr;
  }
  return PyObject_Call(constructor, args, kwargs);
}

// Installs guarded_init as the class's __init__, with the constructor's
// docstring (its signatures).
void guard_constructor(NativeContextClass& cls) {
  static std::string doc;
  // A METH_KEYWORDS function is stored under the two-argument type.
  static PyMethodDef definition{
      "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded_init)),
      METH_VARARGS | METH_KEYWORDS, nullptr};
  py::object constructor = cls.attr("__init__");
  doc = py::str(constructor.attr("__doc__"));
  definition.ml_doc = doc.c_str();
  auto function =
      py::reinterpret_steal<py::object>(PyCFunction_NewEx(&definition, constructor.ptr(), nullptr));
  if (!function) throw py::error_already_set();
  auto method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  cls.attr("__init__") = method;
}

}  // namespace

void define_ketrel_module(py::module_ module) {
  module.doc() = kModuleDoc;
  if (const auto* registered = py::detail::get_type_info(typeid(BaziNativeContext))) {
    module.attr("NativeBaziContext") = py::handle(reinterpret_cast<PyObject*>(registered->type));
    return;
  }

  py::class_<BaziNativeContext, std::unique_ptr<BaziNativeContext>> cls(module,
                                                                        "NativeBaziContext");
  cls.def(
      py::init([](int32_t earth_palace_mode, int32_t qiyun_direction_mode, int32_t qiyun_time_model,
                  int32_t dayun_boundary_model, std::vector<std::string> source_paths,
                  std::string data_root, bool load_packaged_data, bool strict_discovery) {
        const BaziOptions options{earth_palace_mode, qiyun_direction_mode, qiyun_time_model,
                                  dayun_boundary_model};
        const RuntimeArguments runtime{std::move(source_paths), std::move(data_root),
                                       load_packaged_data, strict_discovery};
        return create_native_context(options, runtime);
      }),
      py::arg("earth_palace_mode").noconvert() = 0, py::arg("qiyun_direction_mode").noconvert() = 0,
      py::arg("qiyun_time_model").noconvert() = 0, py::arg("dayun_boundary_model").noconvert() = 0,
      py::arg("source_paths") = std::vector<std::string>{}, py::arg("data_root") = "",
      py::arg("load_packaged_data") = true, py::arg("strict_discovery") = false);
  guard_constructor(cls);

  // The twenty methods, in their registration order, which is also the order
  // of the class's attributes. Unnamed parameters (kPositional, py::arg())
  // take no keyword; the last two methods name theirs.
  cls.def("get_kong_wang", &get_kong_wang, kPositional);
  cls.def("get_ten_god", &get_ten_god, kPositional, kPositional);
  cls.def("get_hidden_stems", &get_hidden_stems, kPositional);
  cls.def("calc_stem_relation", &calc_stem_relation, kPositional, kPositional);
  cls.def("calc_branch_relation", &calc_branch_relation, kPositional, kPositional);
  cls.def("calc_branch_triple_relation", &calc_branch_triple_relation, kPositional, kPositional,
          kPositional);
  cls.def("get_life_stage", &get_life_stage, kPositional, kPositional, kPositional);
  cls.def("calc_liunian", &calc_liunian, kPositional);
  cls.def("calc_liuyue", &calc_liuyue, kPositional, kPositional);
  cls.def("calc_liuri", &calc_liuri, py::arg());
  cls.def("calc_liushi", &calc_liushi, kPositional, kPositional);
  cls.def("calc_chart", &calc_chart, kPositional);
  cls.def("calc_xiaoyun", &calc_xiaoyun, py::arg(), kPositional, kPositional);
  cls.def("fill_xiaoyun", &fill_xiaoyun, py::arg(), kPositional, kPositional, kPositional);
  cls.def("calc_qiyun", &calc_qiyun, py::arg(), py::arg(), py::arg(), kPositional);
  cls.def("fill_dayun", &fill_dayun, py::arg(), py::arg(), py::arg(), kPositional);
  cls.def("calc_renyuan_siling", &calc_renyuan_siling, py::arg(), py::arg(), kPositional,
          kPositional);
  cls.def("get_renyuan_siling_segments", &get_renyuan_siling_segments, kPositional, kPositional);
  cls.def("collect_chart_relations", &collect_chart_relations, py::arg("chart"),
          py::arg("pillar_mask").noconvert() = kAllPillars,
          py::arg("relation_mask").noconvert() = kAllRelationKinds);
  cls.def("collect_target_shen_sha", &collect_target_shen_sha, py::arg("chart"),
          py::arg("target").noconvert(), py::arg("target_kind").noconvert(),
          py::arg("gender") = py::none());
}

}  // namespace orvane
