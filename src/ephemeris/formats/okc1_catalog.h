// OKC1 Kepler catalogues (".okc1"): fixed-layout little-endian records that
// hold element sets for many bodies at once. A 196-byte header points at a
// body table (64 bytes per body, sorted by target id), an element table
// (80 bytes, ten doubles per set), a name index (16 bytes per row, sorted by
// key then name) and a string table whose byte 0 is the empty string.
//
// The reader validates the whole image before anything uses it and parses it
// in place over a MappedFile (never decompressed); fields are read by byte
// copies. Each body becomes one product record; a body's element run becomes
// a Kepler provider for one interval. Times JD TDB, lengths AU, angles
// radians.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "astrometry/body_state_source.h"
#include "ephemeris/formats/file_view.h"
#include "ephemeris/formats/kepler_elements.h"
#include "ephemeris/formats/product_record.h"

namespace orvane {
namespace internal {

inline constexpr uint64_t kOkc1HeaderSize = 196;
inline constexpr uint64_t kOkc1BodySize = 64;
inline constexpr uint64_t kOkc1ElementSize = 80;
inline constexpr uint64_t kOkc1IndexRowSize = 16;

// One body record, decoded.
struct Okc1Body {
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t method_id = 0;
  int32_t frame_id = 0;
  double jd_start = 0.0;
  double jd_end = 0.0;
  uint32_t first_element = 0;
  uint32_t element_count = 0;
  uint32_t name = 0;  // string-table offsets
  uint32_t second_name = 0;
};

// One element record, decoded: the ten KeplerElements values without the ids,
// in field order (start, end, epoch, mu, a, e, i, node, periapsis, M0).
struct Okc1Element {
  double values[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
};

class KeplerCatalogReader {
 public:
  KeplerCatalogReader() { init(); }
  KeplerCatalogReader(const KeplerCatalogReader&) = delete;
  KeplerCatalogReader& operator=(const KeplerCatalogReader&) = delete;

  // Clears the pointers and resets the file (init) or releases it (reset).
  void init();
  void reset();
  // Maps the file and validates it; on failure the reader is empty.
  bool open(const std::string& path);
  // Validates an image in place and points the reader at its tables. The
  // image must outlive the reader's use; on failure the pointers are cleared.
  bool validate(const uint8_t* image, uint64_t size);
  // True when offset names a 0-terminated string inside the string table.
  bool has_string(uint64_t offset) const;

  uint32_t body_count() const;
  uint32_t element_count() const;
  uint32_t index_row_count() const;
  uint32_t catalogue_tag() const;
  // Decoded records; b and i must be below the counts of an open reader.
  Okc1Body body(uint64_t b) const;
  Okc1Element element(uint64_t i) const;

  // Fills out with the product record of body b of the catalogue at path.
  static bool product_record(const std::string& path, const KeplerCatalogReader* reader, int64_t b,
                             ProductRecord* out);
  // Builds a Kepler provider for body b over [t0, t1] (within the body's span).
  static bool make_body_provider(const KeplerCatalogReader* reader, int64_t b,
                                 EphemerisProvider* provider, double t0, double t1);

  const uint8_t* header() const { return header_; }
  const uint8_t* body_table() const { return bodies_; }

 private:
  void clear_pointers();

  const uint8_t* image_ = nullptr;
  uint64_t image_size_ = 0;
  const uint8_t* header_ = nullptr;
  const uint8_t* bodies_ = nullptr;
  const uint8_t* elements_ = nullptr;
  const uint8_t* index_ = nullptr;
  const uint8_t* strings_ = nullptr;
  uint64_t string_size_ = 0;
  MappedFile file_;
};

bool validate_okc1_body(const KeplerCatalogReader& reader, const Okc1Body& body);
bool validate_okc1_element(const Okc1Element& element);

}  // namespace internal

// Opens the catalogue, builds body b's provider over [t0, t1], releases it.
bool open_okc1_body_provider(const std::string& path, int64_t body_index,
                             EphemerisProvider* provider, double t0, double t1);

// The OKC1 prober: one record per body for names ending exactly in ".okc1".
int discover_okc1_products(const std::string& path, const void* options,
                           std::vector<ProductRecord>* out);
void register_okc1_discoverer(std::vector<ProductProber>* probers);

}  // namespace orvane
