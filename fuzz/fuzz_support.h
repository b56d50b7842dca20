// Shared pieces of the fuzz targets: a per-process scratch file for readers
// that take a path, the checks that a success carries only finite numbers,
// and a walk over a provider that evaluates every callback at a few instants
// of its block.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "astrometry/body_state_source.h"
#include "ephemeris/formats/product_record.h"
#include "time/split_julian_date.h"

namespace orvane::fuzzing {

// A directory of this process's own (parallel fuzz jobs never share one),
// removed with its files when the process exits normally.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/orvane-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    for (const std::string& f : written_) ::unlink(f.c_str());
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Replaces the file `name` with the bytes; an empty string when that fails.
  std::string write(const std::string& name, const uint8_t* data, size_t size) {
    if (path_.empty()) return std::string();
    const std::string file = path_ + "/" + name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::string();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != size) return std::string();
    remember(file);
    return file;
  }

 private:
  void remember(const std::string& file) {
    for (const std::string& f : written_) {
      if (f == file) return;
    }
    written_.push_back(file);
  }

  std::string path_;
  std::vector<std::string> written_;
};

inline ScratchDir& scratch() {
  static ScratchDir dir;
  return dir;
}

// A number a reader reports as part of a success must be finite, whatever
// the file held: a NaN or infinite answer is a failure reported as success.
// Reading every value also lets a sanitizer see an uninitialised one, and
// keeps the compiler from dropping the evaluation that made it.
inline void require_finite(double v) {
  if (!std::isfinite(v)) abort();
}

inline void require_finite(const Vector3& v) {
  require_finite(v.x);
  require_finite(v.y);
  require_finite(v.z);
}

// A product record a prober appended: its span and its window grid.
inline void require_finite(const ProductRecord& r) {
  require_finite(r.jd_tdb_start);
  require_finite(r.jd_tdb_end);
  require_finite(r.window_epoch);
  require_finite(r.window_step);
}

// Evaluates body `body` of the provider at the block's ends, its middle, two
// inner instants (a quarter in, and 1e-9 day, 86 microseconds, before the end)
// and a day outside it on either side, through every mask (the eight
// combinations of the position, velocity and acceleration bits) and both
// numeric derivatives. Every state and derivative reported as a success must
// be finite.
inline void walk_provider(const EphemerisProvider& provider, int32_t body, double t0, double t1) {
  BodyStateSource source;
  if (!provider.body_state_source(body, &source)) return;
  const double mid = t0 + 0.5 * (t1 - t0);
  const double instants[] = {t0, t1, mid, t0 + 0.25 * (t1 - t0), t1 - 1e-9, t0 - 1.0, t1 + 1.0};
  for (double jd : instants) {
    SplitJulianDate t;
    if (!std::isfinite(jd) || !split_jd_from_double(jd, &t)) continue;
    for (uint32_t mask = 0; mask < 8; ++mask) {
      StateVector s;
      if (evaluate_body_state(t, &source, mask, &s)) {
        require_finite(s.position);
        require_finite(s.velocity);
        require_finite(s.acceleration);
      }
    }
    Vector3 v;
    if (velocity_by_central_difference(t, &source, &v)) require_finite(v);
    if (acceleration_by_second_difference(t, &source, &v)) require_finite(v);
  }
}

}  // namespace orvane::fuzzing
