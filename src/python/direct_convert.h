// Engine values to Python objects and back through the interpreter's own API:
// dictionaries with interned keys, companion records built in place in
// objects of their registered classes, and strict readers of dictionary
// values.
//
// The binding library's generic conversions look a record's class up again
// for every value, register every new object in its instance table and build
// every key string anew; a luck method's result holds up to 32 records and 64
// keys. Here the classes are looked up once per call and the keys once per
// process. The readers accept what parameters of the same types accept
// without implicit conversion, and raise the binding library's cast
// RuntimeError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "python/binding_common.h"
#include "time/split_julian_date.h"

namespace orvane {

// The classes that the companion module registered for the two records; a
// null entry for a class it has not registered.
struct RecordTypes {
  const py::detail::type_info* split_jd;
  const py::detail::type_info* civil_time;
};
RecordTypes lookup_record_types();

// A new object of the record's registered class holding a copy of value;
// TypeError "Unregistered type : orvane::SplitJulianDate" (or
// orvane::CalendarDateTime) without one.
py::object record_object(const RecordTypes& types, const SplitJulianDate& value);
py::object record_object(const RecordTypes& types, const CalendarDateTime& value);

// The record held by an object of the registered class (or of a subclass);
// the cast RuntimeError for anything else, None included.
SplitJulianDate split_jd_from(const RecordTypes& types, py::handle value);
CalendarDateTime civil_time_from(const RecordTypes& types, py::handle value);

// Scalars without implicit conversion (a float is never an integer, an int
// never a float); the cast RuntimeError otherwise.
int32_t int32_from(py::handle value);  // an int or index object in the int32 range
uint8_t byte_from(py::handle value);   // an int or index object 0..255
double double_from(py::handle value);  // a float
// The same test without raising, for the elements of a list.
bool byte_value(PyObject* value, uint8_t* out);

// RuntimeError "Unable to cast Python instance of type <type> to C++ type
// '<cpp_type>'", the binding library's cast error.
[[noreturn]] void throw_cast_error(py::handle value, const std::string& cpp_type);

// Interned key strings, made on first use and kept for the life of the
// process (the module lives in one interpreter).
class InternedKeys {
 public:
  InternedKeys(std::initializer_list<const char*> names);
  InternedKeys(const InternedKeys&) = delete;
  InternedKeys& operator=(const InternedKeys&) = delete;

  std::size_t size() const { return keys_.size(); }
  PyObject* operator[](std::size_t i) const { return keys_[i]; }

 private:
  std::vector<PyObject*> keys_;
};

// dict[key]; KeyError for the key when it is missing.
py::handle required_item(const py::dict& dict, PyObject* key);

// A dict written in the order of its keys, one value per key; its table is
// sized for all of them at once.
class DictWriter {
 public:
  explicit DictWriter(const InternedKeys& keys);

  // The value of the next key.
  DictWriter& add(const py::object& value);
  template <typename Int>
  DictWriter& add_int(Int value) {
    return add(py::int_(value));
  }
  DictWriter& add_float(double value) { return add(py::float_(value)); }

  // The dict, once every key has its value.
  py::dict done();

 private:
  const InternedKeys& keys_;
  std::size_t next_ = 0;
  py::dict dict_;
};

}  // namespace orvane
