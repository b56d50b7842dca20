#include "python/chart_dict.h"

#include <cstring>
#include <vector>

#include "python/direct_convert.h"
#include "python/status_mapping.h"

namespace orvane {
namespace {

// The keys in record order, the order in which they are written and read.
const InternedKeys& chart_keys() {
  static const InternedKeys keys{
      "pillars",          "extra",           "hidden_stem_count", "hidden_stems",
      "visible_ten_gods", "hidden_ten_gods", "life_stages",       "nayin_ids"};
  return keys;
}

template <std::size_t N>
py::list byte_list(const uint8_t (&values)[N]) {
  py::list list(N);
  for (std::size_t i = 0; i < N; ++i)
    PyList_SET_ITEM(list.ptr(), i, py::int_(values[i]).release().ptr());
  return list;
}

template <std::size_t N>
py::list byte_rows(const uint8_t (&rows)[4][N]) {
  py::list list(4);
  for (std::size_t i = 0; i < 4; ++i)
    PyList_SET_ITEM(list.ptr(), i, byte_list(rows[i]).release().ptr());
  return list;
}

// One chart value read as the binding library reads a list of bytes: any
// sequence but str and bytes, every element an int 0..255. Every element is
// checked; the first N are kept and the length is reported.
template <std::size_t N>
struct ByteSequence {
  uint8_t bytes[N] = {};
  std::size_t length = 0;
};

bool is_list_like(PyObject* o) {
  return PySequence_Check(o) && !PyBytes_Check(o) && !PyUnicode_Check(o);
}

// false for a value that is not such a sequence; errors raised by the
// sequence itself (its length or an item) propagate.
template <typename Read>
bool read_sequence(PyObject* o, Read read) {
  // A list itself (no subclass, whose length and items Python code may
  // define) is read in place; each item is held while it is read, since
  // reading a row may run Python code that changes the list.
  if (PyList_CheckExact(o)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
      const auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(o, i));
      if (!read(item.ptr(), static_cast<std::size_t>(i))) return false;
    }
    return true;
  }
  if (!is_list_like(o)) return false;
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw py::error_already_set();
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(o, i));
    if (!item) throw py::error_already_set();
    if (!read(item.ptr(), static_cast<std::size_t>(i))) return false;
  }
  return true;
}

template <std::size_t N>
bool read_bytes(PyObject* o, ByteSequence<N>* out) {
  out->length = 0;
  return read_sequence(o, [out](PyObject* item, std::size_t i) {
    uint8_t b = 0;
    if (!byte_value(item, &b)) return false;
    if (i < N) out->bytes[i] = b;
    ++out->length;
    return true;
  });
}

// Four rows of three, as "hidden_stems" and "hidden_ten_gods" hold them.
struct ByteRows {
  ByteSequence<3> rows[4];
  std::size_t length = 0;
};

bool read_rows(PyObject* o, ByteRows* out) {
  out->length = 0;
  return read_sequence(o, [out](PyObject* item, std::size_t i) {
    ByteSequence<3> row;
    if (!read_bytes(item, &row)) return false;
    if (i < 4) out->rows[i] = row;
    ++out->length;
    return true;
  });
}

template <std::size_t N>
ByteSequence<N> bytes_item(const py::dict& dict, PyObject* key) {
  const py::handle value = required_item(dict, key);
  ByteSequence<N> bytes;
  if (!read_bytes(value.ptr(), &bytes))
    throw_cast_error(value, py::type_id<std::vector<uint8_t>>());
  return bytes;
}

ByteRows rows_item(const py::dict& dict, PyObject* key) {
  const py::handle value = required_item(dict, key);
  ByteRows rows;
  if (!read_rows(value.ptr(), &rows)) {
    throw_cast_error(value, py::type_id<std::vector<std::vector<uint8_t>>>());
  }
  return rows;
}

template <std::size_t N>
void copy_bytes(const ByteSequence<N>& values, uint8_t (&out)[N]) {
  std::memcpy(out, values.bytes, N);
}

}  // namespace

py::dict chart_to_dict(const BaziChart& chart) {
  DictWriter dict(chart_keys());
  dict.add(byte_list(chart.pillars))
      .add(byte_list(chart.extra))
      .add(byte_list(chart.hidden_stem_count))
      .add(byte_rows(chart.hidden_stems))
      .add(byte_list(chart.visible_ten_gods))
      .add(byte_rows(chart.hidden_ten_gods))
      .add(byte_list(chart.life_stages))
      .add(byte_list(chart.nayin_ids));
  return dict.done();
}

void chart_from_dict(const py::dict& dict, BaziChart* out) {
  bazi_chart_init(out);
  const InternedKeys& key = chart_keys();
  const auto pillars = bytes_item<4>(dict, key[0]);
  const auto extra = bytes_item<4>(dict, key[1]);
  const auto hidden_stem_count = bytes_item<4>(dict, key[2]);
  const auto hidden_stems = rows_item(dict, key[3]);
  const auto visible_ten_gods = bytes_item<4>(dict, key[4]);
  const auto hidden_ten_gods = rows_item(dict, key[5]);
  const auto life_stages = bytes_item<4>(dict, key[6]);
  const auto nayin_ids = bytes_item<4>(dict, key[7]);

  require_length(pillars.length, 4, "pillars");
  require_length(extra.length, 4, "extra");
  require_length(hidden_stem_count.length, 4, "hidden_stem_count");
  require_length(hidden_stems.length, 4, "hidden_stems");
  require_length(visible_ten_gods.length, 4, "visible_ten_gods");
  require_length(hidden_ten_gods.length, 4, "hidden_ten_gods");
  require_length(life_stages.length, 4, "life_stages");
  require_length(nayin_ids.length, 4, "nayin_ids");
  for (std::size_t row = 0; row < 4; ++row) {
    require_length(hidden_stems.rows[row].length, 3, "hidden_stems row");
    require_length(hidden_ten_gods.rows[row].length, 3, "hidden_ten_gods row");
  }

  copy_bytes(pillars, out->pillars);
  copy_bytes(extra, out->extra);
  copy_bytes(hidden_stem_count, out->hidden_stem_count);
  copy_bytes(visible_ten_gods, out->visible_ten_gods);
  copy_bytes(life_stages, out->life_stages);
  copy_bytes(nayin_ids, out->nayin_ids);
  for (std::size_t row = 0; row < 4; ++row) {
    copy_bytes(hidden_stems.rows[row], out->hidden_stems[row]);
    copy_bytes(hidden_ten_gods.rows[row], out->hidden_ten_gods[row]);
  }
}

BaziChart read_chart(const py::dict& dict) {
  BaziChart chart;
  chart_from_dict(dict, &chart);
  return chart;
}

}  // namespace orvane
