#include "python/direct_convert.h"

#include <new>
#include <type_traits>

namespace orvane {
namespace {

template <typename Record>
py::object make_record_object(const py::detail::type_info* type, const Record& value) {
  // The class's deallocation frees the value of an object without a holder
  // with operator delete and runs no destructor, as for an object whose
  // __init__ never ran.
  static_assert(std::is_trivially_destructible_v<Record>);
  if (type == nullptr) throw py::type_error("Unregistered type : " + py::type_id<Record>());
  PyTypeObject* cls = type->type;
  auto self = py::reinterpret_steal<py::object>(cls->tp_alloc(cls, 0));
  if (!self) throw py::error_already_set();
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
  instance->allocate_layout();
  // The value lives where the binding library would put it, in storage of
  // the class's own size; the object owns it without a holder and without an
  // entry in the library's instance table, which only objects that C++ code
  // refers to by pointer need.
  auto v_h = instance->get_value_and_holder(type);
  v_h.value_ptr() = new (::operator new(type->type_size)) Record(value);
  return self;
}

template <typename Record>
Record record_from(const py::detail::type_info* type, py::handle value) {
  if (type != nullptr && value && PyObject_TypeCheck(value.ptr(), type->type)) {
    auto* instance = reinterpret_cast<py::detail::instance*>(value.ptr());
    auto v_h = instance->get_value_and_holder(type, /*throw_if_missing=*/false);
    if (v_h && v_h.value_ptr() != nullptr) return *v_h.value_ptr<Record>();
  }
  throw_cast_error(value, py::type_id<Record>());
}

}  // namespace

RecordTypes lookup_record_types() {
  return RecordTypes{py::detail::get_type_info(typeid(SplitJulianDate)),
                     py::detail::get_type_info(typeid(CalendarDateTime))};
}

py::object record_object(const RecordTypes& types, const SplitJulianDate& value) {
  return make_record_object(types.split_jd, value);
}

py::object record_object(const RecordTypes& types, const CalendarDateTime& value) {
  return make_record_object(types.civil_time, value);
}

SplitJulianDate split_jd_from(const RecordTypes& types, py::handle value) {
  return record_from<SplitJulianDate>(types.split_jd, value);
}

CalendarDateTime civil_time_from(const RecordTypes& types, py::handle value) {
  return record_from<CalendarDateTime>(types.civil_time, value);
}

void throw_cast_error(py::handle value, const std::string& cpp_type) {
  throw py::cast_error("Unable to cast Python instance of type " +
                       static_cast<std::string>(py::str(py::type::handle_of(value))) +
                       " to C++ type '" + cpp_type + "'");
}

int32_t int32_from(py::handle value) {
  PyObject* o = value.ptr();
  if (o != nullptr && !PyFloat_Check(o) && (PyLong_Check(o) || PyIndex_Check(o))) {
    const long v = PyLong_AsLong(o);  // calls __index__
    if (!(v == -1 && PyErr_Occurred()) && v >= INT32_MIN && v <= INT32_MAX) {
      return static_cast<int32_t>(v);
    }
    PyErr_Clear();
  }
  throw_cast_error(value, "int");
}

bool byte_value(PyObject* o, uint8_t* out) {
  // The rule of the byte parameters (binding_common.h), without implicit
  // conversion.
  py::detail::make_caster<uint8_t> caster;
  if (!caster.load(o, /*convert=*/false)) return false;
  *out = static_cast<uint8_t>(caster);
  return true;
}

uint8_t byte_from(py::handle value) {
  uint8_t b = 0;
  if (!byte_value(value.ptr(), &b)) throw_cast_error(value, "unsigned char");
  return b;
}

double double_from(py::handle value) {
  if (value && PyFloat_Check(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  throw_cast_error(value, "double");
}

InternedKeys::InternedKeys(std::initializer_list<const char*> names) {
  keys_.reserve(names.size());
  for (const char* name : names) {
    PyObject* key = PyUnicode_InternFromString(name);
    if (key == nullptr) {
      for (PyObject* made : keys_) Py_DECREF(made);
      throw py::error_already_set();
    }
    keys_.push_back(key);
  }
}

py::handle required_item(const py::dict& dict, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(dict.ptr(), key);  // borrowed
  if (value == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
    throw py::error_already_set();
  }
  return value;
}

// The interpreter's own presized constructor (public in the 3.12 headers that
// the module is built against, and the only version it loads under), so that
// a dict of n keys is not grown twice on the way.
DictWriter::DictWriter(const InternedKeys& keys)
    : keys_(keys),
      dict_(py::reinterpret_steal<py::dict>(
          _PyDict_NewPresized(static_cast<Py_ssize_t>(keys.size())))) {
  // The binding library's own text for a dict it cannot allocate.
  if (!dict_) {
    PyErr_Clear();
    throw std::runtime_error("Could not allocate dict object!");
  }
}

DictWriter& DictWriter::add(const py::object& value) {
  if (next_ >= keys_.size()) throw std::logic_error("DictWriter: more values than keys");
  if (PyDict_SetItem(dict_.ptr(), keys_[next_], value.ptr()) != 0) throw py::error_already_set();
  ++next_;
  return *this;
}

py::dict DictWriter::done() {
  if (next_ != keys_.size()) throw std::logic_error("DictWriter: a key without a value");
  return std::move(dict_);
}

}  // namespace orvane
