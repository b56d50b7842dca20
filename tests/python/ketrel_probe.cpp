// Test-only module: exposes the status mapping and length check of the
// binding layer, and passes the companion records through C++ in both
// directions, through the same shared registry that _ketrel uses.
#include "python/binding_common.h"
#include "python/chart_dict.h"
#include "python/status_mapping.h"
#include "time/split_julian_date.h"

namespace orvane {

PYBIND11_MODULE(_ketrel_probe, module) {
  module.def("status_message", &status_message, py::arg("status").noconvert());
  module.def("check_status", &check_status, py::arg("status").noconvert(), py::arg("context"));
  module.def("require_length", &require_length, py::arg("actual").noconvert(),
             py::arg("expected").noconvert(), py::arg("name"));
  // The chart reader followed by the chart writer.
  module.def("chart_roundtrip", [](const py::dict& dict) {
    BaziChart chart;
    chart_from_dict(dict, &chart);
    return chart_to_dict(chart);
  });
  // Python -> C++ -> Python: the record is read field by field and rebuilt.
  module.def("shift_split_jd", [](const SplitJulianDate& jd, int64_t days) {
    return SplitJulianDate{jd.day + days, jd.fraction};
  });
  module.def("civil_fields", [](const CalendarDateTime& c) {
    return py::make_tuple(c.year, c.month, c.day, c.hour, c.minute, c.second);
  });
  // C++ -> Python only.
  module.def("make_civil", [](int32_t year, int32_t month, int32_t day, int32_t hour,
                              int32_t minute, double second) {
    return CalendarDateTime{year, month, day, hour, minute, second};
  });
}

}  // namespace orvane
