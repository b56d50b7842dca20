#include "python/luck_methods.h"

#include <cstdint>
#include <vector>

#include "bazi/chart.h"
#include "bazi/luck_cycles.h"
#include "bazi/renyuan_siling.h"
#include "python/chart_dict.h"
#include "python/status_mapping.h"
#include "time/split_julian_date.h"

namespace orvane {
namespace {

const py::arg kPositional = py::arg().noconvert();

BaziChart read_chart(const py::dict& chart_dict) {
  BaziChart chart;
  chart_from_dict(chart_dict, &chart);
  return chart;
}

py::dict qiyun_to_dict(const QiyunResult& q) {
  py::dict d;
  d["direction"] = q.direction;
  d["time_model"] = q.time_model;
  d["reference_jie_index"] = q.reference_jie_index;
  d["jie_interval_days"] = q.jie_interval_days;
  d["start_age_years"] = q.start_age_years;
  d["offset_years"] = q.offset_years;
  d["offset_months"] = q.offset_months;
  d["offset_days"] = q.offset_days;
  d["offset_hours"] = q.offset_hours;
  d["offset_minutes"] = q.offset_minutes;
  d["offset_seconds"] = q.offset_seconds;
  d["reference_jie_jd_ut"] = py::cast(q.reference_jie_jd_ut);
  d["start_jd_ut"] = py::cast(q.start_jd_ut);
  d["start_civil_time"] = py::cast(q.start_civil_time);
  return d;
}

// The value of key, KeyError when it is missing.
py::handle item(const py::dict& dict, const char* key) {
  PyObject* value = PyDict_GetItemString(dict.ptr(), key);
  if (value == nullptr) throw py::key_error(key);
  return value;
}

// All fourteen keys are read and converted, in the table's order.
QiyunResult qiyun_from_dict(const py::dict& d) {
  QiyunResult q;
  qiyun_result_init(&q);
  q.direction = cast_strict<int32_t>(item(d, "direction"));
  q.time_model = cast_strict<int32_t>(item(d, "time_model"));
  q.reference_jie_index = cast_strict<uint8_t>(item(d, "reference_jie_index"));
  q.jie_interval_days = cast_strict<double>(item(d, "jie_interval_days"));
  q.start_age_years = cast_strict<double>(item(d, "start_age_years"));
  q.offset_years = cast_strict<int32_t>(item(d, "offset_years"));
  q.offset_months = cast_strict<int32_t>(item(d, "offset_months"));
  q.offset_days = cast_strict<int32_t>(item(d, "offset_days"));
  q.offset_hours = cast_strict<int32_t>(item(d, "offset_hours"));
  q.offset_minutes = cast_strict<int32_t>(item(d, "offset_minutes"));
  q.offset_seconds = cast_strict<double>(item(d, "offset_seconds"));
  q.reference_jie_jd_ut = cast_strict<SplitJulianDate>(item(d, "reference_jie_jd_ut"));
  q.start_jd_ut = cast_strict<SplitJulianDate>(item(d, "start_jd_ut"));
  q.start_civil_time = cast_strict<CalendarDateTime>(item(d, "start_civil_time"));
  return q;
}

py::dict dayun_to_dict(const DayunEntry& e) {
  py::dict d;
  d["index"] = e.index;
  d["ganzhi"] = e.ganzhi;
  d["start_virtual_age"] = e.start_virtual_age;
  d["end_virtual_age"] = e.end_virtual_age;
  d["start_jd_ut"] = py::cast(e.start_jd_ut);
  d["end_jd_ut"] = py::cast(e.end_jd_ut);
  d["start_civil_time"] = py::cast(e.start_civil_time);
  d["end_civil_time"] = py::cast(e.end_civil_time);
  return d;
}

py::dict renyuan_to_dict(const RenyuanSilingResult& r) {
  py::dict d;
  d["table_model"] = r.table_model;
  d["time_model"] = r.time_model;
  d["month_branch_id"] = r.month_branch_id;
  d["stem_id"] = r.stem_id;
  d["origin_kind"] = r.origin_kind;
  d["segment_index"] = r.segment_index;
  d["previous_jie_index"] = r.previous_jie_index;
  d["days_since_jie"] = r.days_since_jie;
  d["segment_start_day"] = r.segment_start_day;
  d["segment_end_day"] = r.segment_end_day;
  d["previous_jie_jd_ut"] = py::cast(r.previous_jie_jd_ut);
  return d;
}

py::dict with_diagnostic(py::dict value, const EphemerisDiagnostic& diagnostic) {
  py::dict d;
  d["value"] = std::move(value);
  d["diagnostic"] = diagnostic_to_dict(diagnostic);
  return d;
}

py::list fill_xiaoyun(ContextSelf self, const py::dict& chart_dict, int32_t direction,
                      int32_t start_age, uint64_t count) {
  native(self);
  const BaziChart chart = read_chart(chart_dict);
  // The whole call is validated before the array is allocated: the count
  // query checks every argument, and the first entry's pillar checks the
  // chart's hour pillar, the only input the entries add (a valid pillar moves
  // by any age).
  uint64_t reported = 0;
  check_status(bazi_fill_xiaoyun(&chart, direction, start_age, count, nullptr, 0, &reported),
               "Bazi.fill_xiaoyun");
  if (count != 0) {
    uint8_t first = 0xff;
    check_status(bazi_calc_xiaoyun(&chart, direction, start_age, &first), "Bazi.fill_xiaoyun");
  }
  std::vector<XiaoyunEntry> entries(count);
  for (XiaoyunEntry& e : entries) xiaoyun_entry_init(&e);
  check_status(bazi_fill_xiaoyun(&chart, direction, start_age, count,
                                 count == 0 ? nullptr : entries.data(), count, &reported),
               "Bazi.fill_xiaoyun");
  py::list result;
  for (uint64_t j = 0; j < reported && j < entries.size(); ++j) {
    py::dict d;
    d["age"] = entries[j].age;
    d["ganzhi"] = entries[j].ganzhi;
    result.append(d);
  }
  return result;
}

py::dict calc_qiyun(ContextSelf self, const SplitJulianDate& jd_ut,
                    const CalendarDateTime& civil_time, const py::dict& chart_dict,
                    int32_t gender) {
  const BaziNativeContext& context = native(self);
  const BaziChart chart = read_chart(chart_dict);
  QiyunResult q;
  qiyun_result_init(&q);
  EphemerisDiagnostic diagnostic{};
  check_status(bazi_calc_qiyun(&context.bazi_context, &context.calendar_context, jd_ut,
                               civil_time, &chart, gender, &q, &diagnostic),
               "Bazi.calc_qiyun");
  return with_diagnostic(qiyun_to_dict(q), diagnostic);
}

py::list fill_dayun(ContextSelf self, const CalendarDateTime& civil_time,
                    const py::dict& chart_dict, const py::dict& qiyun_dict, uint64_t count) {
  const BaziNativeContext& context = native(self);
  const BaziChart chart = read_chart(chart_dict);
  const QiyunResult q = qiyun_from_dict(qiyun_dict);
  // The whole call is validated before the array is allocated: the count
  // query checks every argument, and the first and the last period check the
  // chart's month pillar and the years the list reaches.
  uint64_t reported = 0;
  check_status(bazi_fill_dayun(&context.bazi_context, civil_time, &chart, &q, count, nullptr, 0,
                               &reported),
               "Bazi.fill_dayun");
  if (count != 0) {
    DayunEntry probe;
    check_status(internal::dayun_period(&context.bazi_context, civil_time, &chart, &q, 1, &probe),
                 "Bazi.fill_dayun");
    check_status(
        internal::dayun_period(&context.bazi_context, civil_time, &chart, &q, count, &probe),
        "Bazi.fill_dayun");
  }
  std::vector<DayunEntry> entries(count);
  for (DayunEntry& e : entries) dayun_entry_init(&e);
  check_status(bazi_fill_dayun(&context.bazi_context, civil_time, &chart, &q, count,
                               count == 0 ? nullptr : entries.data(), count, &reported),
               "Bazi.fill_dayun");
  py::list result;
  for (uint64_t i = 0; i < reported && i < entries.size(); ++i) {
    result.append(dayun_to_dict(entries[i]));
  }
  return result;
}

py::dict calc_renyuan_siling(ContextSelf self, const SplitJulianDate& jd_ut,
                             const py::dict& chart_dict, int32_t table_model, int32_t time_model) {
  const BaziNativeContext& context = native(self);
  const BaziChart chart = read_chart(chart_dict);
  RenyuanSilingResult r;
  renyuan_siling_result_init(&r);
  EphemerisDiagnostic diagnostic{};
  check_status(bazi_calc_renyuan_siling(&context.calendar_context, jd_ut, &chart, table_model,
                                        time_model, &r, &diagnostic),
               "Bazi.calc_renyuan_siling");
  return with_diagnostic(renyuan_to_dict(r), diagnostic);
}

py::list get_renyuan_siling_segments(ContextSelf self, uint8_t month_branch_id,
                                     int32_t table_model) {
  native(self);
  uint64_t count = 0;
  check_status(bazi_get_renyuan_siling_segments(month_branch_id, table_model, nullptr, 0, &count),
               "Bazi.get_renyuan_siling_segments count");
  std::vector<RenyuanSilingSegment> segments(count);
  for (RenyuanSilingSegment& s : segments) renyuan_siling_segment_init(&s);
  check_status(bazi_get_renyuan_siling_segments(month_branch_id, table_model,
                                                count == 0 ? nullptr : segments.data(), count,
                                                &count),
               "Bazi.get_renyuan_siling_segments");
  py::list result;
  for (uint64_t k = 0; k < count && k < segments.size(); ++k) {
    py::dict d;
    d["stem_id"] = segments[k].stem_id;
    d["origin_kind"] = segments[k].origin_kind;
    d["segment_index"] = segments[k].segment_index;
    d["start_day"] = segments[k].start_day;
    d["end_day"] = segments[k].end_day;
    result.append(d);
  }
  return result;
}

}  // namespace

py::dict diagnostic_to_dict(const EphemerisDiagnostic& g) {
  py::dict d;
  d["status"] = g.status;
  d["target_id"] = g.target_id;
  d["center_id"] = g.center_id;
  d["frame"] = g.frame;
  d["jd_tdb"] = py::cast(g.jd_tdb);
  d["candidate_count"] = g.candidate_count;
  d["attempted_method_id"] = g.attempted_method_id;
  d["nearest_coverage_start"] = g.nearest_coverage_start;
  d["nearest_coverage_end"] = g.nearest_coverage_end;
  d["component_target_id"] = g.component_target_id;
  d["component_center_id"] = g.component_center_id;
  d["component_method_id"] = g.component_method_id;
  d["time_scale_route"] = g.time_scale_route;
  d["time_scale_fallback_reason"] = g.time_scale_fallback_reason;
  d["time_scale_flags"] = g.time_scale_flags;
  d["tai_minus_utc_seconds"] = g.tai_minus_utc_seconds;
  d["dut1_seconds"] = g.dut1_seconds;
  d["delta_t_seconds"] = g.delta_t_seconds;
  return d;
}

void define_liuri_method(NativeContextClass& cls) {
  cls.def(
      "calc_liuri",
      [](ContextSelf self, const CalendarDateTime& civil_time) {
        native(self);
        uint8_t out = 0xff;
        check_status(bazi_calc_liuri(civil_time, &out), "Bazi.calc_liuri");
        return static_cast<int>(out);
      },
      py::arg());
}

void define_luck_methods(NativeContextClass& cls) {
  cls.def(
      "calc_xiaoyun",
      [](ContextSelf self, const py::dict& chart_dict, int32_t direction, int32_t age) {
        native(self);
        const BaziChart chart = read_chart(chart_dict);
        uint8_t out = 0xff;
        check_status(bazi_calc_xiaoyun(&chart, direction, age, &out), "Bazi.calc_xiaoyun");
        return static_cast<int>(out);
      },
      py::arg(), kPositional, kPositional);
  cls.def("fill_xiaoyun", &fill_xiaoyun, py::arg(), kPositional, kPositional, kPositional);
  cls.def("calc_qiyun", &calc_qiyun, py::arg(), py::arg(), py::arg(), kPositional);
  cls.def("fill_dayun", &fill_dayun, py::arg(), py::arg(), py::arg(), kPositional);
  cls.def("calc_renyuan_siling", &calc_renyuan_siling, py::arg(), py::arg(), kPositional,
          kPositional);
  cls.def("get_renyuan_siling_segments", &get_renyuan_siling_segments, kPositional, kPositional);
}

}  // namespace orvane
