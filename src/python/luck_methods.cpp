/*
 * Turns the luck-cycle calls of a NativeBaziContext into engine calls and their results into
 * Python dictionaries. A method first checks self through native(), then reads its dictionary
 * arguments into engine structs, calls the engine, and passes the status to check_status before it
 * converts anything. The writers pair values with keys purely by position, so each key list and
 * the code that writes or reads it must keep the same order. Methods that return a list ask the
 * engine for a count first, size an array by it, and have the engine fill that array.
 */
#include "python/luck_methods.h"

#include <cstdint>
#include <vector>

#include "bazi/chart.h"
#include "bazi/luck_cycles.h"
#include "bazi/pillar.h"
#include "bazi/renyuan_siling.h"
#include "python/chart_dict.h"
#include "python/direct_convert.h"
#include "python/status_mapping.h"
#include "time/split_julian_date.h"

namespace orvane {
namespace {

// Up to this many periods fill_dayun allocates its array without checking
// the last period first: 112 bytes each, 112 KiB in all, a seventh of the
// some 780 KB that the Python list of a successful call of that count takes
// (tracemalloc's count, plus the records' values held outside it).
constexpr uint64_t kSmallDayunCount = 1024;

// Key lists in the order in which the dictionaries are written and read.
const InternedKeys& qiyun_keys() {
  // The list is built by the first call and shared by later ones; if a key cannot be made, the
  // constructor throws and the next call tries again. Positions matter twice here: qiyun_to_dict
  // adds its values in this order, and qiyun_from_dict picks its keys by number. A key inserted in
  // the middle shifts both.
  static const InternedKeys keys{"direction",         "time_model",      "reference_jie_index",
                                 "jie_interval_days", "start_age_years", "offset_years",
                                 "offset_months",     "offset_days",     "offset_hours",
                                 "offset_minutes",    "offset_seconds",  "reference_jie_jd_ut",
                                 "start_jd_ut",       "start_civil_time"};
  return keys;
}

const InternedKeys& dayun_keys() {
  // DictWriter checks only that there are as many values as keys. Swapping two keys here without
  // swapping the matching calls in dayun_to_dict would raise nothing and put values under the
  // wrong names.
  static const InternedKeys keys{"index",       "ganzhi",    "start_virtual_age", "end_virtual_age",
                                 "start_jd_ut", "end_jd_ut", "start_civil_time",  "end_civil_time"};
  return keys;
}

const InternedKeys& xiaoyun_keys() {
  static const InternedKeys keys{"age", "ganzhi"};
  return keys;
}

const InternedKeys& renyuan_keys() {
  // Eleven keys for the eleven values of renyuan_to_dict; a key added here without a value makes
  // done() throw std::logic_error.
  static const InternedKeys keys{
      "table_model",       "time_model",      "month_branch_id",    "stem_id",
      "origin_kind",       "segment_index",   "previous_jie_index", "days_since_jie",
      "segment_start_day", "segment_end_day", "previous_jie_jd_ut"};
  return keys;
}

const InternedKeys& segment_keys() {
  static const InternedKeys keys{"stem_id", "origin_kind", "segment_index", "start_day", "end_day"};
  return keys;
}

const InternedKeys& diagnostic_keys() {
  // Eighteen keys, matched by position in diagnostic_to_dict. The fifth, jd_tdb, is the only one
  // whose value is a record; the others are plain numbers.
  static const InternedKeys keys{"status",
                                 "target_id",
                                 "center_id",
                                 "frame",
                                 "jd_tdb",
                                 "candidate_count",
                                 "attempted_method_id",
                                 "nearest_coverage_start",
                                 "nearest_coverage_end",
                                 "component_target_id",
                                 "component_center_id",
                                 "component_method_id",
                                 "time_scale_route",
                                 "time_scale_fallback_reason",
                                 "time_scale_flags",
                                 "tai_minus_utc_seconds",
                                 "dut1_seconds",
                                 "delta_t_seconds"};
  return keys;
}

const InternedKeys& result_keys() {
  static const InternedKeys keys{"value", "diagnostic"};
  return keys;
}

py::dict qiyun_to_dict(const RecordTypes& types, const QiyunResult& q) {
  DictWriter d(qiyun_keys());
  // Each add takes the next key, so the order of this chain is the order of the dict. An integer
  // field must go through add_int and a double through add_float: qiyun_from_dict reads the dict
  // back without implicit conversion and would refuse the other kind.
  d.add_int(q.direction)
      .add_int(q.time_model)
      .add_int(q.reference_jie_index)
      .add_float(q.jie_interval_days)
      .add_float(q.start_age_years)
      .add_int(q.offset_years)
      .add_int(q.offset_months)
      .add_int(q.offset_days)
      .add_int(q.offset_hours)
      .add_int(q.offset_minutes)
      .add_float(q.offset_seconds)
      .add(record_object(types, q.reference_jie_jd_ut))
      .add(record_object(types, q.start_jd_ut))
      .add(record_object(types, q.start_civil_time));
  return d.done();
}

// All fourteen keys are read and converted, in the table's order.
QiyunResult qiyun_from_dict(const RecordTypes& types, const py::dict& d) {
  const InternedKeys& key = qiyun_keys();
  QiyunResult q;
  // Puts the struct in the engine's initial state before the fields are overwritten one by one.
  qiyun_result_init(&q);
  // The first bad key in this order decides the error: a missing key raises KeyError, and a value
  // of the wrong type or range raises the cast RuntimeError. Extra keys in the dict are ignored.
  q.direction = int32_from(required_item(d, key[0]));
  q.time_model = int32_from(required_item(d, key[1]));
  // Read as a byte, unlike the int32 fields around it: 255 passes, while 256 and -1 are refused.
  q.reference_jie_index = byte_from(required_item(d, key[2]));
  // Only a Python float passes. A caller who builds the dict by hand must write 3.0, as the int 3
  // is refused.
  q.jie_interval_days = double_from(required_item(d, key[3]));
  q.start_age_years = double_from(required_item(d, key[4]));
  q.offset_years = int32_from(required_item(d, key[5]));
  q.offset_months = int32_from(required_item(d, key[6]));
  q.offset_days = int32_from(required_item(d, key[7]));
  q.offset_hours = int32_from(required_item(d, key[8]));
  q.offset_minutes = int32_from(required_item(d, key[9]));
  q.offset_seconds = double_from(required_item(d, key[10]));
  // The value must be an object of the registered record class or a subclass of it, with a record
  // inside; a tuple or a dict with the same fields is refused.
  q.reference_jie_jd_ut = split_jd_from(types, required_item(d, key[11]));
  q.start_jd_ut = split_jd_from(types, required_item(d, key[12]));
  q.start_civil_time = civil_time_from(types, required_item(d, key[13]));
  return q;
}

py::dict dayun_to_dict(const RecordTypes& types, const DayunEntry& e) {
  DictWriter d(dayun_keys());
  // The four integers come first and the four records after them, start before end within each
  // pair, as in dayun_keys.
  d.add_int(e.index)
      .add_int(e.ganzhi)
      .add_int(e.start_virtual_age)
      .add_int(e.end_virtual_age)
      .add(record_object(types, e.start_jd_ut))
      .add(record_object(types, e.end_jd_ut))
      .add(record_object(types, e.start_civil_time))
      .add(record_object(types, e.end_civil_time));
  return d.done();
}

py::dict renyuan_to_dict(const RecordTypes& types, const RenyuanSilingResult& r) {
  DictWriter d(renyuan_keys());
  d.add_int(r.table_model)
      .add_int(r.time_model)
      .add_int(r.month_branch_id)
      .add_int(r.stem_id)
      .add_int(r.origin_kind)
      .add_int(r.segment_index)
      .add_int(r.previous_jie_index)
      .add_float(r.days_since_jie)
      .add_float(r.segment_start_day)
      .add_float(r.segment_end_day)
      .add(record_object(types, r.previous_jie_jd_ut));
  return d.done();
}

// One dict per entry, for the count that the engine reported.
template <typename Entry, typename ToDict>
py::list dict_list(const std::vector<Entry>& entries, uint64_t reported, ToDict to_dict) {
  // The smaller of the two counts, so a reported count beyond the array cannot lead to a read past
  // its end: 12 reported for 10 entries gives 10 dicts, and 8 reported gives 8.
  const std::size_t n =
      reported < entries.size() ? static_cast<std::size_t>(reported) : entries.size();
  // The list starts with n empty slots, which the loop must fill before Python code sees it. If
  // to_dict throws midway, the list is freed with its remaining slots still null, which CPython
  // allows.
  py::list list(n);
  for (std::size_t i = 0; i < n; ++i) {
    // PyList_SET_ITEM takes over the reference, hence release(); without it the dict would be
    // freed while the list still pointed to it.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), to_dict(entries[i]).release().ptr());
  }
  return list;
}

py::dict with_diagnostic(const RecordTypes& types, const py::dict& value,
                         const EphemerisDiagnostic& diagnostic) {
  DictWriter d(result_keys());
  // The result refers to the same value dict, not to a copy.
  d.add(value).add(diagnostic_to_dict(types, diagnostic));
  return d.done();
}

}  // namespace

int calc_liuri(ContextSelf self, const CalendarDateTime& civil_time) {
  // The context itself is not used by this calculation. The call remains for its check, which
  // raises TypeError for an object whose __init__ never ran.
  native(self);
  uint8_t out = kNoPillar;
  check_status(bazi_calc_liuri(civil_time, &out), "Bazi.calc_liuri");
  return out;
}

int calc_xiaoyun(ContextSelf self, const py::dict& chart_dict, int32_t direction, int32_t age) {
  native(self);
  const BaziChart chart = read_chart(chart_dict);
  uint8_t out = kNoPillar;
  check_status(bazi_calc_xiaoyun(&chart, direction, age, &out), "Bazi.calc_xiaoyun");
  return out;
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
  // With a count of 0 there is no first entry to compute, and the method goes on to return an
  // empty list.
  if (count != 0) {
    uint8_t first = kNoPillar;
    check_status(bazi_calc_xiaoyun(&chart, direction, start_age, &first), "Bazi.fill_xiaoyun");
  }
  std::vector<XiaoyunEntry> entries(count);
  for (XiaoyunEntry& e : entries) xiaoyun_entry_init(&e);
  // An empty vector's data() may or may not be null, so a count of 0 passes an explicit null
  // pointer, as the count query does.
  check_status(bazi_fill_xiaoyun(&chart, direction, start_age, count,
                                 count == 0 ? nullptr : entries.data(), count, &reported),
               "Bazi.fill_xiaoyun");
  return dict_list(entries, reported, [](const XiaoyunEntry& e) {
    DictWriter d(xiaoyun_keys());
    d.add_int(e.age).add_int(e.ganzhi);
    return d.done();
  });
}

py::dict calc_qiyun(ContextSelf self, const SplitJulianDate& jd_ut,
                    const CalendarDateTime& civil_time, const py::dict& chart_dict,
                    int32_t gender) {
  const BaziNativeContext& context = native(self);
  const BaziChart chart = read_chart(chart_dict);
  QiyunResult q;
  qiyun_result_init(&q);
  EphemerisDiagnostic diagnostic{};
  // On a failed status check_status raises, so neither q nor the diagnostic reaches Python as a
  // dict.
  check_status(bazi_calc_qiyun(&context.bazi_context, &context.calendar_context, jd_ut, civil_time,
                               &chart, gender, &q, &diagnostic),
               "Bazi.calc_qiyun");
  // One lookup serves the four records of the result: three in the qiyun dict and one in the
  // diagnostic.
  const RecordTypes types = lookup_record_types();
  return with_diagnostic(types, qiyun_to_dict(types, q), diagnostic);
}

py::list fill_dayun(ContextSelf self, const CalendarDateTime& civil_time,
                    const py::dict& chart_dict, const py::dict& qiyun_dict, uint64_t count) {
  const BaziNativeContext& context = native(self);
  const BaziChart chart = read_chart(chart_dict);
  // Looked up before the engine call, unlike in calc_qiyun, because reading the qiyun dict already
  // needs the record classes.
  const RecordTypes types = lookup_record_types();
  const QiyunResult q = qiyun_from_dict(types, qiyun_dict);
  // The call is validated before the array is allocated: the count query
  // checks every argument, and for a large array the last period checks the
  // chart's month pillar and the years the list reaches. A small array is
  // not worth computing the last period twice (for eight periods, an eighth
  // more of the engine's time, which the civil-date conversions dominate); the
  // engine fills and checks it.
  uint64_t reported = 0;
  check_status(
      bazi_fill_dayun(&context.bazi_context, civil_time, &chart, &q, count, nullptr, 0, &reported),
      "Bazi.fill_dayun");
  // A count of 1024 goes straight to the array, 1024 * 112 = 114688 bytes. A count of 1025 first
  // computes period 1025, so a list that reaches too far fails before memory is taken for it. The
  // period in last is discarded; only its status matters.
  if (count > kSmallDayunCount) {
    DayunEntry last;
    check_status(
        internal::dayun_period(&context.bazi_context, civil_time, &chart, &q, count, &last),
        "Bazi.fill_dayun");
  }
  std::vector<DayunEntry> entries(count);
  for (DayunEntry& e : entries) dayun_entry_init(&e);
  check_status(bazi_fill_dayun(&context.bazi_context, civil_time, &chart, &q, count,
                               count == 0 ? nullptr : entries.data(), count, &reported),
               "Bazi.fill_dayun");
  // Capturing types by reference is fine because dict_list calls the lambda only before it
  // returns.
  return dict_list(entries, reported,
                   [&types](const DayunEntry& e) { return dayun_to_dict(types, e); });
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
  const RecordTypes types = lookup_record_types();
  return with_diagnostic(types, renyuan_to_dict(types, r), diagnostic);
}

py::list get_renyuan_siling_segments(ContextSelf self, uint8_t month_branch_id,
                                     int32_t table_model) {
  native(self);
  uint64_t count = 0;
  // A null array with capacity 0 asks only for the number of segments, which then sizes the
  // vector.
  check_status(bazi_get_renyuan_siling_segments(month_branch_id, table_model, nullptr, 0, &count),
               "Bazi.get_renyuan_siling_segments count");
  std::vector<RenyuanSilingSegment> segments(count);
  for (RenyuanSilingSegment& s : segments) renyuan_siling_segment_init(&s);
  // count is passed both as the capacity, by value, and as the output, by address. The engine gets
  // the old value as its limit even though it may write a new one.
  check_status(
      bazi_get_renyuan_siling_segments(month_branch_id, table_model,
                                       count == 0 ? nullptr : segments.data(), count, &count),
      "Bazi.get_renyuan_siling_segments");
  return dict_list(segments, count, [](const RenyuanSilingSegment& s) {
    DictWriter d(segment_keys());
    d.add_int(s.stem_id)
        .add_int(s.origin_kind)
        .add_int(s.segment_index)
        .add_float(s.start_day)
        .add_float(s.end_day);
    return d.done();
  });
}

// Defined outside the unnamed namespace, so it has external linkage; with_diagnostic above calls
// it through its earlier declaration.
py::dict diagnostic_to_dict(const RecordTypes& types, const EphemerisDiagnostic& g) {
  DictWriter d(diagnostic_keys());
  d.add_int(g.status)
      .add_int(g.target_id)
      .add_int(g.center_id)
      .add_int(g.frame)
      .add(record_object(types, g.jd_tdb))
      .add_int(g.candidate_count)
      .add_int(g.attempted_method_id)
      .add_float(g.nearest_coverage_start)
      .add_float(g.nearest_coverage_end)
      .add_int(g.component_target_id)
      .add_int(g.component_center_id)
      .add_int(g.component_method_id)
      .add_int(g.time_scale_route)
      .add_int(g.time_scale_fallback_reason)
      .add_int(g.time_scale_flags)
      .add_float(g.tai_minus_utc_seconds)
      .add_float(g.dut1_seconds)
      .add_float(g.delta_t_seconds);
  return d.done();
}

}  // namespace orvane
