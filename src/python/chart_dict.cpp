#include "python/chart_dict.h"

#include <cstring>
#include <vector>

#include "python/status_mapping.h"

namespace orvane {
namespace {

using ByteList = std::vector<uint8_t>;
using ByteRows = std::vector<ByteList>;

template <std::size_t N>
py::list byte_list(const uint8_t (&values)[N]) {
  py::list list(N);
  for (std::size_t i = 0; i < N; ++i) list[i] = py::int_(values[i]);
  return list;
}

template <std::size_t N>
py::list byte_rows(const uint8_t (&rows)[4][N]) {
  py::list list(4);
  for (std::size_t i = 0; i < 4; ++i) list[i] = byte_list(rows[i]);
  return list;
}

py::handle item(const py::dict& dict, const char* key) {
  PyObject* value = PyDict_GetItemString(dict.ptr(), key);
  if (value == nullptr) throw py::key_error(key);
  return value;
}

template <std::size_t N>
void copy_bytes(const ByteList& values, uint8_t (&out)[N]) {
  std::memcpy(out, values.data(), N);
}

}  // namespace

py::dict chart_to_dict(const BaziChart& chart) {
  py::dict dict;
  dict["pillars"] = byte_list(chart.pillars);
  dict["extra"] = byte_list(chart.extra);
  dict["hidden_stem_count"] = byte_list(chart.hidden_stem_count);
  dict["hidden_stems"] = byte_rows(chart.hidden_stems);
  dict["visible_ten_gods"] = byte_list(chart.visible_ten_gods);
  dict["hidden_ten_gods"] = byte_rows(chart.hidden_ten_gods);
  dict["life_stages"] = byte_list(chart.life_stages);
  dict["nayin_ids"] = byte_list(chart.nayin_ids);
  return dict;
}

void chart_from_dict(const py::dict& dict, BaziChart* out) {
  bazi_chart_init(out);
  const auto pillars = cast_strict<ByteList>(item(dict, "pillars"));
  const auto extra = cast_strict<ByteList>(item(dict, "extra"));
  const auto hidden_stem_count = cast_strict<ByteList>(item(dict, "hidden_stem_count"));
  const auto hidden_stems = cast_strict<ByteRows>(item(dict, "hidden_stems"));
  const auto visible_ten_gods = cast_strict<ByteList>(item(dict, "visible_ten_gods"));
  const auto hidden_ten_gods = cast_strict<ByteRows>(item(dict, "hidden_ten_gods"));
  const auto life_stages = cast_strict<ByteList>(item(dict, "life_stages"));
  const auto nayin_ids = cast_strict<ByteList>(item(dict, "nayin_ids"));

  require_length(pillars.size(), 4, "pillars");
  require_length(extra.size(), 4, "extra");
  require_length(hidden_stem_count.size(), 4, "hidden_stem_count");
  require_length(hidden_stems.size(), 4, "hidden_stems");
  require_length(visible_ten_gods.size(), 4, "visible_ten_gods");
  require_length(hidden_ten_gods.size(), 4, "hidden_ten_gods");
  require_length(life_stages.size(), 4, "life_stages");
  require_length(nayin_ids.size(), 4, "nayin_ids");
  for (std::size_t row = 0; row < 4; ++row) {
    require_length(hidden_stems[row].size(), 3, "hidden_stems row");
    require_length(hidden_ten_gods[row].size(), 3, "hidden_ten_gods row");
  }

  copy_bytes(pillars, out->pillars);
  copy_bytes(extra, out->extra);
  copy_bytes(hidden_stem_count, out->hidden_stem_count);
  copy_bytes(visible_ten_gods, out->visible_ten_gods);
  copy_bytes(life_stages, out->life_stages);
  copy_bytes(nayin_ids, out->nayin_ids);
  for (std::size_t row = 0; row < 4; ++row) {
    copy_bytes(hidden_stems[row], out->hidden_stems[row]);
    copy_bytes(hidden_ten_gods[row], out->hidden_ten_gods[row]);
  }
}

}  // namespace orvane
