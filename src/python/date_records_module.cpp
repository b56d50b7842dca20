// Stand-in for the package's companion module: registers the Python classes of
// the CalendarDateTime and SplitJulianDate records in the binding library's
// shared registry, so that _ketrel can take and return them.
#include <new>
#include <string>

#include "constants/physical_constants.h"
#include "python/module_entry.h"
#include "time/split_julian_date.h"

namespace orvane {
namespace {

// A read/write attribute whose setter refuses implicit conversions (a float
// for an integer field, a Fraction truncated to an int).
template <typename Record, typename Field, typename Class>
void def_field(Class& cls, const char* name, Field Record::*member) {
  cls.def_property(
      name, [member](const Record& r) { return r.*member; },
      py::cpp_function([member](Record& r, Field value) { r.*member = value; }, py::is_method(cls),
                       py::arg("value").noconvert()));
}

std::string repr_double(double value) {
  return py::repr(py::float_(value));
}

// The value of a record made by __new__ without __init__: a non-finite second
// or fraction, which every engine function refuses as an invalid argument.
template <typename Record>
Record unset_record();
template <>
CalendarDateTime unset_record<CalendarDateTime>() {
  return CalendarDateTime{0, 0, 0, 0, 0, kNaN};
}
template <>
SplitJulianDate unset_record<SplitJulianDate>() {
  return SplitJulianDate{0, kNaN};
}

// The classes' tp_new: the binding library's allocation, then the record's
// unset value in place of the memory that it would otherwise allocate, without
// initialising it, the first time the object is read.
template <typename Record>
PyObject* record_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* self = py::detail::pybind11_object_new(type, args, kwargs);
  if (self == nullptr) return nullptr;
  try {
    const auto* info = py::detail::get_type_info(typeid(Record), /*throw_if_missing=*/true);
    auto v_h = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder(info);
    v_h.value_ptr() = new Record(unset_record<Record>());
    return self;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
  }
  Py_DECREF(self);
  return nullptr;
}

// The classes' __init__: the fields are written into the value that __new__
// made; the binding library then builds the holder around it.
template <typename Record>
void init_record(py::detail::value_and_holder& v_h, const Record& value) {
  if (v_h.value_ptr() == nullptr) {
    v_h.value_ptr() = new Record(value);
  } else {
    *static_cast<Record*>(v_h.value_ptr()) = value;
  }
}

// The __new__ entry of a class's dict, as the interpreter would have made it
// for the class's own tp_new: __new__(subtype, *args, **kwargs).
template <typename Record>
PyObject* record_new_entry(PyObject* cls, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) < 1 || !PyType_Check(PyTuple_GET_ITEM(args, 0))) {
    PyErr_SetString(PyExc_TypeError, "__new__(): the first argument must be a type");
    return nullptr;
  }
  auto* subtype = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(args, 0));
  if (!PyType_IsSubtype(subtype, reinterpret_cast<PyTypeObject*>(cls))) {
    PyErr_Format(PyExc_TypeError, "__new__(%s): %s is not a subtype of %s", subtype->tp_name,
                 subtype->tp_name, reinterpret_cast<PyTypeObject*>(cls)->tp_name);
    return nullptr;
  }
  PyObject* rest = PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args));
  if (rest == nullptr) return nullptr;
  PyObject* self = record_new<Record>(subtype, rest, kwargs);
  Py_DECREF(rest);
  return self;
}

template <typename Record>
PyMethodDef record_new_def = {
    "__new__",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&record_new_entry<Record>)),
    METH_VARARGS | METH_KEYWORDS,
    "Create the record with its unset value; __init__ sets the fields."};

// Installs record_new as the class's tp_new and as its __new__, so that
// every object of the class and of its Python subclasses holds a record.
template <typename Record, typename Class>
void set_record_new(Class& cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_new = &record_new<Record>;
  py::object entry = py::reinterpret_steal<py::object>(
      PyCFunction_NewEx(&record_new_def<Record>, cls.ptr(), nullptr));
  if (!entry || PyDict_SetItemString(type->tp_dict, "__new__", entry.ptr()) != 0) {
    throw py::error_already_set();
  }
  PyType_Modified(type);
}

// The exec slot. A second import after the module left sys.modules re-uses
// the classes that are still registered.
void define_date_records(py::module_ module) {
  module.doc() = "Civil date-time and split Julian date records";
  const auto* civil_type = py::detail::get_type_info(typeid(CalendarDateTime));
  const auto* split_type = py::detail::get_type_info(typeid(SplitJulianDate));
  if (civil_type != nullptr && split_type != nullptr) {
    module.attr("CalendarDateTime") = py::handle(reinterpret_cast<PyObject*>(civil_type->type));
    module.attr("SplitJulianDate") = py::handle(reinterpret_cast<PyObject*>(split_type->type));
    return;
  }

  py::class_<CalendarDateTime> civil(module, "CalendarDateTime");
  set_record_new<CalendarDateTime>(civil);
  civil.def(
      "__init__",
      [](py::detail::value_and_holder& v_h, int32_t year, int32_t month, int32_t day, int32_t hour,
         int32_t minute, double second) {
        init_record(v_h, CalendarDateTime{year, month, day, hour, minute, second});
      },
      py::detail::is_new_style_constructor(), py::arg("year").noconvert() = 0,
      py::arg("month").noconvert() = 0, py::arg("day").noconvert() = 0,
      py::arg("hour").noconvert() = 0, py::arg("minute").noconvert() = 0, py::arg("second") = 0.0);
  def_field(civil, "year", &CalendarDateTime::year);
  def_field(civil, "month", &CalendarDateTime::month);
  def_field(civil, "day", &CalendarDateTime::day);
  def_field(civil, "hour", &CalendarDateTime::hour);
  def_field(civil, "minute", &CalendarDateTime::minute);
  def_field(civil, "second", &CalendarDateTime::second);
  civil.def(
      "__eq__",
      [](const CalendarDateTime& a, const CalendarDateTime& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
               a.minute == b.minute && a.second == b.second;
      },
      py::is_operator());
  civil.def("__repr__", [](const CalendarDateTime& c) {
    return "CalendarDateTime(year=" + std::to_string(c.year) +
           ", month=" + std::to_string(c.month) + ", day=" + std::to_string(c.day) +
           ", hour=" + std::to_string(c.hour) + ", minute=" + std::to_string(c.minute) +
           ", second=" + repr_double(c.second) + ")";
  });

  py::class_<SplitJulianDate> split(module, "SplitJulianDate");
  set_record_new<SplitJulianDate>(split);
  split.def(
      "__init__",
      [](py::detail::value_and_holder& v_h, int64_t day, double fraction) {
        init_record(v_h, SplitJulianDate{day, fraction});
      },
      py::detail::is_new_style_constructor(), py::arg("day").noconvert() = 0,
      py::arg("fraction") = 0.0);
  def_field(split, "day", &SplitJulianDate::day);
  def_field(split, "fraction", &SplitJulianDate::fraction);
  split.def(
      "__eq__",
      [](const SplitJulianDate& a, const SplitJulianDate& b) {
        return a.day == b.day && a.fraction == b.fraction;
      },
      py::is_operator());
  split.def("__repr__", [](const SplitJulianDate& s) {
    return "SplitJulianDate(day=" + std::to_string(s.day) +
           ", fraction=" + repr_double(s.fraction) + ")";
  });
}

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_date_records",
    nullptr,
    0,
    nullptr,
    ModuleSlots<&define_date_records>::slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace orvane

extern "C" PYBIND11_EXPORT PyObject* PyInit__date_records() {
  return orvane::init_module(&orvane::module_definition);
}
