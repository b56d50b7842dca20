// Stand-in for the package's companion module: registers the Python classes of
// the CalendarDateTime and SplitJulianDate records in the binding library's
// shared registry, so that _ketrel can take and return them.
#include <pybind11/pybind11.h>

#include <string>

#include "time/split_julian_date.h"

namespace py = pybind11;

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

}  // namespace

PYBIND11_MODULE(_date_records, module) {
  module.doc() = "Civil date-time and split Julian date records";

  py::class_<CalendarDateTime> civil(module, "CalendarDateTime");
  civil.def(py::init([](int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        double second) {
              return CalendarDateTime{year, month, day, hour, minute, second};
            }),
            py::arg("year").noconvert() = 0, py::arg("month").noconvert() = 0,
            py::arg("day").noconvert() = 0, py::arg("hour").noconvert() = 0,
            py::arg("minute").noconvert() = 0, py::arg("second") = 0.0);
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
  split.def(py::init([](int64_t day, double fraction) {
              return SplitJulianDate{day, fraction};
            }),
            py::arg("day").noconvert() = 0, py::arg("fraction") = 0.0);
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

}  // namespace orvane
