// Helpers for the SPK tests: small DAF/SPK images built in memory, byte
// sources over them, and access to the real kernels of the shared data.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ephemeris/formats/spk_kernel.h"
#include "ephemeris/formats/spk_segments.h"

namespace spk_test {

using orvane::ByteSource;
using orvane::internal::SpkKernel;

inline std::string shared_spk(const std::string& name) {
  return std::string(ORVANE_SHARED_DATA) + "/spk/" + name;
}

inline bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void put_f64(std::vector<uint8_t>& bytes, uint64_t offset, double value) {
  std::memcpy(bytes.data() + offset, &value, 8);
}
inline void put_i32(std::vector<uint8_t>& bytes, uint64_t offset, int32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}
inline double get_f64(const std::vector<uint8_t>& bytes, uint64_t offset) {
  double value;
  std::memcpy(&value, bytes.data() + offset, 8);
  return value;
}
inline int32_t get_i32(const std::vector<uint8_t>& bytes, uint64_t offset) {
  int32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}
// Byte offset of DAF word `word` (from 1).
inline uint64_t word_offset(int64_t word) { return static_cast<uint64_t>(word - 1) * 8; }

// A byte source over a private copy of `bytes`; counts its releases.
struct MemorySource {
  std::vector<uint8_t> bytes;
  int* releases = nullptr;
};

inline ByteSource memory_source(const std::vector<uint8_t>& bytes, int* releases = nullptr) {
  ByteSource source;
  source.user = new MemorySource{bytes, releases};
  source.size = bytes.size();
  source.read = [](void* user, uint64_t offset, void* destination, uint64_t length) {
    const MemorySource* m = static_cast<const MemorySource*>(user);
    if (offset > m->bytes.size() || m->bytes.size() - offset < length) return false;
    std::memcpy(destination, m->bytes.data() + offset, length);
    return true;
  };
  source.release = [](void* user) {
    MemorySource* m = static_cast<MemorySource*>(user);
    if (m->releases != nullptr) ++*m->releases;
    delete m;
  };
  return source;
}

// A byte source over the first `size` bytes at `data`, which the caller keeps
// alive and unchanged while the source is in use.
inline ByteSource view_source(const uint8_t* data, uint64_t size) {
  struct View {
    const uint8_t* data;
    uint64_t size;
  };
  ByteSource source;
  source.user = new View{data, size};
  source.size = size;
  source.read = [](void* user, uint64_t offset, void* destination, uint64_t length) {
    const View* v = static_cast<const View*>(user);
    if (offset > v->size || v->size - offset < length) return false;
    std::memcpy(destination, v->data + offset, length);
    return true;
  };
  source.release = [](void* user) { delete static_cast<View*>(user); };
  return source;
}

struct KernelDeleter {
  void operator()(SpkKernel* k) const { orvane::internal::spk_kernel_destroy(k); }
};
using KernelPtr = std::unique_ptr<SpkKernel, KernelDeleter>;

inline KernelPtr open_source(ByteSource source) {
  SpkKernel* kernel = nullptr;
  if (!orvane::internal::spk_kernel_create(&kernel, source)) return nullptr;
  return KernelPtr(kernel);
}

inline KernelPtr open_bytes(const std::vector<uint8_t>& bytes) {
  return open_source(memory_source(bytes));
}

// One segment of a synthetic kernel: its summary fields and data words.
struct Segment {
  int32_t target = 0;
  int32_t center = 0;
  int32_t frame = 1;
  int32_t type = 2;
  double start = 0.0;
  double end = 0.0;
  std::vector<double> data;
};

// Record 1 file record, record 2 the one summary record, record 3 its names,
// segment data from record 4 (word 385) on.
inline constexpr uint64_t kSummaryRecordOffset = 1024;
inline uint64_t summary_offset(int i) { return kSummaryRecordOffset + 24 + 40 * i; }

inline std::vector<uint8_t> build_kernel(const std::vector<Segment>& segments) {
  std::vector<uint8_t> bytes(3 * 1024, 0);
  std::memcpy(bytes.data(), "DAF/SPK ", 8);
  put_i32(bytes, 8, 2);
  put_i32(bytes, 12, 6);
  std::memset(bytes.data() + 16, ' ', 60);
  put_i32(bytes, 76, 2);
  put_i32(bytes, 80, 2);
  std::memcpy(bytes.data() + 88, "LTL-IEEE", 8);
  std::memset(bytes.data() + 2048, ' ', 1024);
  put_f64(bytes, kSummaryRecordOffset + 0, 0.0);
  put_f64(bytes, kSummaryRecordOffset + 8, 0.0);
  put_f64(bytes, kSummaryRecordOffset + 16, static_cast<double>(segments.size()));
  int64_t word = 3 * 128 + 1;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const uint64_t at = summary_offset(static_cast<int>(i));
    put_f64(bytes, at + 0, s.start);
    put_f64(bytes, at + 8, s.end);
    put_i32(bytes, at + 16, s.target);
    put_i32(bytes, at + 20, s.center);
    put_i32(bytes, at + 24, s.frame);
    put_i32(bytes, at + 28, s.type);
    put_i32(bytes, at + 32, static_cast<int32_t>(word));
    put_i32(bytes, at + 36, static_cast<int32_t>(word + static_cast<int64_t>(s.data.size()) - 1));
    for (double v : s.data) {
      bytes.resize(bytes.size() + 8);
      put_f64(bytes, bytes.size() - 8, v);
    }
    word += static_cast<int64_t>(s.data.size());
  }
  put_i32(bytes, 84, static_cast<int32_t>(word));
  // Whole records, as DAF files are.
  bytes.resize((bytes.size() + 1023) / 1024 * 1024, 0);
  return bytes;
}

// Type 2 data: `count` records of length `interval` seconds from `init`;
// `coefficients(i)` gives record i's 3n coefficients (X run, Y run, Z run).
template <typename Coefficients>
std::vector<double> type2_data(double init, double interval, int32_t count, int32_t n,
                               Coefficients coefficients) {
  std::vector<double> data;
  for (int32_t i = 0; i < count; ++i) {
    data.push_back(init + (i + 0.5) * interval);
    data.push_back(interval / 2);
    const std::vector<double> c = coefficients(i);
    data.insert(data.end(), c.begin(), c.end());
  }
  data.push_back(init);
  data.push_back(interval);
  data.push_back(2.0 + 3.0 * n);
  data.push_back(count);
  return data;
}

// A type 2 segment of one record holding a constant position (km).
inline Segment constant_segment(int32_t target, int32_t center, double start, double end, double x,
                                double y, double z) {
  Segment s;
  s.target = target;
  s.center = center;
  s.start = start;
  s.end = end;
  s.data = type2_data(start, end - start, 1, 1, [&](int32_t) { return std::vector<double>{x, y, z}; });
  return s;
}

// One type 21 record of MAXDIM `dim`: reference epoch, steps, reference
// state (X VX Y VY Z VZ, km and km/s), differences per component, KQMAX1
// and KQ.
struct DifferenceRecord {
  double epoch = 0.0;
  std::vector<double> steps;      // G(1..dim)
  double reference[6] = {0, 0, 0, 0, 0, 0};
  std::vector<double> dt[3];      // DT(1..dim, i)
  double kqmax1 = 2;
  double kq[3] = {1, 1, 1};
};

inline std::vector<double> type21_record(const DifferenceRecord& r, int32_t dim) {
  std::vector<double> words{r.epoch};
  for (int32_t j = 0; j < dim; ++j) words.push_back(j < static_cast<int32_t>(r.steps.size()) ? r.steps[j] : 0.0);
  words.insert(words.end(), r.reference, r.reference + 6);
  for (const std::vector<double>& d : r.dt) {
    for (int32_t j = 0; j < dim; ++j) words.push_back(j < static_cast<int32_t>(d.size()) ? d[j] : 0.0);
  }
  words.push_back(r.kqmax1);
  words.insert(words.end(), r.kq, r.kq + 3);
  return words;
}

// A type 21 segment's data: records, end epochs, directory, MAXDIM, N.
inline std::vector<double> type21_data(const std::vector<DifferenceRecord>& records,
                                       const std::vector<double>& end_epochs, int32_t dim) {
  std::vector<double> data;
  for (const DifferenceRecord& r : records) {
    const std::vector<double> w = type21_record(r, dim);
    data.insert(data.end(), w.begin(), w.end());
  }
  data.insert(data.end(), end_epochs.begin(), end_epochs.end());
  for (size_t k = 100; k <= end_epochs.size(); k += 100) data.push_back(end_epochs[k - 1]);
  data.push_back(dim);
  data.push_back(static_cast<double>(records.size()));
  return data;
}

}  // namespace spk_test
