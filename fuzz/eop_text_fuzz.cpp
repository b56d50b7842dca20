// Fuzzes the Earth-orientation reader: the text parser with a capacity the
// bytes may exceed, and the file loader the runtime calls. A loaded table
// must be sorted by date with no date twice and finite values throughout.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "time/eop_table.h"

namespace {

void check_records(const orvane::EopRecord* records, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const orvane::EopRecord& r = records[i];
    const double values[] = {r.jd_utc, r.ut1_minus_utc, r.xp, r.yp, r.s_prime, r.lod, r.dx, r.dy};
    for (double v : values) {
      if (!std::isfinite(v)) abort();
    }
    if (i > 0 && !(records[i - 1].jd_utc < r.jd_utc)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > INT32_MAX) return 0;
  const char* text = reinterpret_cast<const char*>(data);

  // A small capacity first (rows past it are dropped), then the loader.
  const uint64_t capacity = 1 + size % 4;
  std::vector<orvane::EopRecord> records(capacity);
  uint64_t count = 0;
  if (orvane::parse_eop_text(text, static_cast<int32_t>(size), records.data(), capacity, &count)) {
    if (count == 0 || count > capacity) abort();
    check_records(records.data(), count);
  } else if (count != 0) {
    abort();
  }

  const std::string path = orvane::fuzzing::scratch().write("finals2000A.all", data, size);
  if (path.empty()) return 0;
  orvane::EopTable table;
  const orvane::Status status = orvane::load_eop_file(path.c_str(), &table);
  if (status == orvane::ok) {
    if (table.records == nullptr || table.count == 0) abort();
    check_records(table.records, table.count);
    orvane::free_eop_table(&table);
  } else if (table.records != nullptr) {
    abort();
  }
  return 0;
}
