/*
 * Reads a binary catalogue of Kepler element sets and turns its bodies into product records and
 * providers. Opening maps the file, then validation checks the whole image and leaves pointers
 * into it, which the counts and record decoders read through. The decoders do no bounds checks, so
 * validation must succeed first and callers must keep indices below the counts. The static
 * builders make those index checks themselves before decoding a body. The free functions at the
 * end each use a short-lived reader, either to build one body's provider or to list all bodies.
 */
#include "ephemeris/formats/okc1_catalog.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "bytes/little_endian.h"

namespace orvane {
namespace internal {
namespace {

// Header field offsets within the kOkc1HeaderSize-byte header; the bytes
// between the fields named here are not read.
constexpr uint64_t kMagicOffset = 0;
constexpr uint64_t kVersionOffset = 4;
constexpr uint64_t kBodyCountOffset = 12;
constexpr uint64_t kElementCountOffset = 16;
constexpr uint64_t kIndexCountOffset = 20;
// The 64-bit table offsets count from the start of the image and sit at positions such as 28 and
// 36, which are not multiples of 8, so they are loaded through load_le_u64 rather than through a
// cast pointer.
constexpr uint64_t kBodyTableOffset = 28;
constexpr uint64_t kElementTableOffset = 36;
constexpr uint64_t kIndexTableOffset = 44;
constexpr uint64_t kStringTableOffset = 52;
// A length in bytes held in 64 bits, unlike the 32-bit row counts of the other tables.
constexpr uint64_t kStringTableSize = 60;
constexpr uint64_t kSpanStartOffset = 68;
constexpr uint64_t kSpanEndOffset = 76;
constexpr uint64_t kTagOffset = 96;

// A table of rows x row_size bytes at offset lies wholly inside the image.
// 64-bit arithmetic; the product cannot overflow for 32-bit row counts.
bool table_fits(uint64_t offset, uint64_t rows, uint64_t row_size, uint64_t image_size) {
  // Three bodies of 64 bytes at offset 196 take 192 bytes and so need an image of at least 388.
  // The string table passes its byte size as rows with a row size of 1, so its product is the size
  // itself.
  return span_inside(offset, rows * row_size, image_size);
}

}  // namespace

void KeplerCatalogReader::clear_pointers() {
  image_ = nullptr;
  image_size_ = 0;
  header_ = nullptr;
  bodies_ = nullptr;
  elements_ = nullptr;
  index_ = nullptr;
  strings_ = nullptr;
  string_size_ = 0;
}

void KeplerCatalogReader::init() {
  clear_pointers();
  file_.reset();
}

// The pointers refer to the mapped bytes, so they are cleared before the file is released.
void KeplerCatalogReader::reset() {
  clear_pointers();
  file_.release();
}

// Any catalogue already open is dropped first, so a failed open does not leave the old one in
// place.
bool KeplerCatalogReader::open(const std::string& path) {
  reset();
  if (!file_.open(path)) {
    reset();
    return false;
  }
  if (!validate(file_.data(), file_.size())) {
    reset();
    return false;
  }
  return true;
}

// The counts are read from the header on each call and are 0 without a catalogue, so an index test
// against them then refuses every index.
uint32_t KeplerCatalogReader::body_count() const {
  return header_ == nullptr ? 0 : load_le_u32(header_ + kBodyCountOffset);
}
uint32_t KeplerCatalogReader::element_count() const {
  return header_ == nullptr ? 0 : load_le_u32(header_ + kElementCountOffset);
}
uint32_t KeplerCatalogReader::index_row_count() const {
  return header_ == nullptr ? 0 : load_le_u32(header_ + kIndexCountOffset);
}
uint32_t KeplerCatalogReader::catalogue_tag() const {
  return header_ == nullptr ? 0 : load_le_u32(header_ + kTagOffset);
}

// Decodes the first 48 bytes of the 64-byte row; the last 16 are not read. The index is not
// checked here.
Okc1Body KeplerCatalogReader::body(uint64_t b) const {
  const uint8_t* p = bodies_ + b * kOkc1BodySize;
  Okc1Body r;
  r.target_id = load_le_i32(p);
  r.center_id = load_le_i32(p + 4);
  r.method_id = load_le_i32(p + 8);
  r.frame_id = load_le_i32(p + 12);
  r.jd_start = load_le_f64(p + 16);
  r.jd_end = load_le_f64(p + 24);
  r.first_element = load_le_u32(p + 32);
  r.element_count = load_le_u32(p + 36);
  r.name = load_le_u32(p + 40);
  r.second_name = load_le_u32(p + 44);
  return r;
}

Okc1Element KeplerCatalogReader::element(uint64_t i) const {
  const uint8_t* p = elements_ + i * kOkc1ElementSize;
  Okc1Element r;
  for (int k = 0; k < 10; ++k) r.values[k] = load_le_f64(p + 8 * k);
  return r;
}

// An offset below the table size is not enough: a 0 byte must also follow before the table ends.
// With a size of 10 and an offset of 7, only bytes 7 to 9 are searched.
bool KeplerCatalogReader::has_string(uint64_t offset) const {
  if (strings_ == nullptr || offset >= string_size_) return false;
  return std::memchr(strings_ + offset, 0, static_cast<size_t>(string_size_ - offset)) != nullptr;
}

bool validate_okc1_body(const KeplerCatalogReader& reader, const Okc1Body& body) {
  // Summed in 64 bits so that a large start cannot wrap: 4294967295 plus 2 gives 4294967297 and is
  // refused, where 32 bits would give 1 and could pass.
  const uint64_t run_end =
      static_cast<uint64_t>(body.first_element) + static_cast<uint64_t>(body.element_count);
  return body.center_id != body.target_id && body.method_id != 0 && body.frame_id == 1 &&
         std::isfinite(body.jd_start) && std::isfinite(body.jd_end) &&
         body.jd_end > body.jd_start && body.element_count > 0 &&
         run_end <= reader.element_count() && reader.has_string(body.name) &&
         reader.has_string(body.second_name);
}

// Beyond finite values, this asks for a span that is not empty, positive mu and semi-major axis,
// and an eccentricity from 0 up to but not including 1, so only ellipses pass. The epoch may lie
// outside the span.
bool validate_okc1_element(const Okc1Element& element) {
  for (double v : element.values) {
    if (!std::isfinite(v)) return false;
  }
  const double* v = element.values;
  return v[0] < v[1] && v[3] > 0.0 && v[4] > 0.0 && v[5] >= 0.0 && v[5] < 1.0;
}

bool KeplerCatalogReader::validate(const uint8_t* image, uint64_t size) {
  clear_pointers();
  // The fixed header: size, magic and version 1.
  if (image == nullptr || size < kOkc1HeaderSize ||
      std::memcmp(image + kMagicOffset, "OKC1", 4) != 0 ||
      load_le_u32(image + kVersionOffset) != 1) {
    return false;
  }
  // The catalogue span (finite, not empty) and the table counts; a catalogue
  // needs at least one body and one element.
  const double span_start = load_le_f64(image + kSpanStartOffset);
  const double span_end = load_le_f64(image + kSpanEndOffset);
  if (!std::isfinite(span_start) || !std::isfinite(span_end) || !(span_end > span_start)) {
    return false;
  }
  const uint64_t bodies = load_le_u32(image + kBodyCountOffset);
  const uint64_t elements = load_le_u32(image + kElementCountOffset);
  const uint64_t rows = load_le_u32(image + kIndexCountOffset);
  // The index may have no rows; its loop below then does nothing.
  if (bodies == 0 || elements == 0) return false;

  // Every table inside the image, its size checked in 64 bits.
  const uint64_t body_offset = load_le_u64(image + kBodyTableOffset);
  const uint64_t element_offset = load_le_u64(image + kElementTableOffset);
  const uint64_t index_offset = load_le_u64(image + kIndexTableOffset);
  const uint64_t string_offset = load_le_u64(image + kStringTableOffset);
  const uint64_t string_size = load_le_u64(image + kStringTableSize);
  if (!table_fits(body_offset, bodies, kOkc1BodySize, size) ||
      !table_fits(element_offset, elements, kOkc1ElementSize, size) ||
      !table_fits(index_offset, rows, kOkc1IndexRowSize, size) ||
      !table_fits(string_offset, string_size, 1, size)) {
    return false;
  }

  // The table pointers; the string table starts with the empty string.
  image_ = image;
  image_size_ = size;
  header_ = image;
  // These members are set before the records are checked because body(), element(), has_string()
  // and element_count() all read through them. A later failure clears them again.
  bodies_ = image + body_offset;
  elements_ = image + element_offset;
  index_ = image + index_offset;
  strings_ = image + string_offset;
  string_size_ = string_size;
  // The size test comes first so that byte 0 is not read from an empty table.
  bool ok = string_size != 0 && strings_[0] == 0;

  // Bodies, each valid and sorted by target.
  for (uint64_t b = 0; ok && b < bodies; ++b) {
    const Okc1Body record = body(b);
    // Equal target ids may follow one another, so one target can have several bodies; only a
    // decrease is refused.
    ok = validate_okc1_body(*this, record) && (b == 0 || record.target_id >= body(b - 1).target_id);
  }
  // Every element valid, used by a body or not.
  for (uint64_t i = 0; ok && i < elements; ++i) ok = validate_okc1_element(element(i));

  // Index rows, sorted by key, then by name.
  uint64_t previous_key = 0;
  uint32_t previous_name = 0;
  for (uint64_t r = 0; ok && r < rows; ++r) {
    const uint8_t* p = index_ + r * kOkc1IndexRowSize;
    const uint32_t name = load_le_u32(p);
    const uint32_t row_body = load_le_u32(p + 4);
    const uint64_t key = load_le_u64(p + 8);
    // Checking the name here is what bounds the strcmp below. The previous row's name passed the
    // same test, or the loop would have ended.
    ok = row_body < bodies && has_string(name);
    if (ok && r > 0) {
      // Keys may repeat if their names do not go backwards: under one key, "a" then "b" passes and
      // "b" then "a" fails. Names are compared by their text, not by their offsets, and identical
      // rows pass.
      ok = key > previous_key ||
           (key == previous_key &&
            std::strcmp(reinterpret_cast<const char*>(strings_ + name),
                        reinterpret_cast<const char*>(strings_ + previous_name)) >= 0);
    }
    previous_key = key;
    previous_name = name;
  }
  if (!ok) clear_pointers();
  return ok;
}

bool KeplerCatalogReader::product_record(const std::string& path, const KeplerCatalogReader* reader,
                                         int64_t b, ProductRecord* out) {
  // Once out is known to exist it is reset, so a refused request leaves a default record and not
  // stale fields.
  if (out == nullptr) return false;
  *out = ProductRecord();
  // The int32 limit matters because b is narrowed into block_index and catalog_index below.
  if (reader == nullptr || reader->header_ == nullptr || reader->bodies_ == nullptr || b < 0 ||
      b > std::numeric_limits<int32_t>::max() || static_cast<uint64_t>(b) >= reader->body_count() ||
      path.empty()) {
    return false;
  }
  const Okc1Body body = reader->body(static_cast<uint64_t>(b));
  if (body.frame_id != 1) return false;
  out->block_target_id = body.target_id;
  out->block_center_id = body.center_id;
  out->block_method_id = body.method_id;
  out->block_index = static_cast<int32_t>(b);
  out->product_key = kProductKeyOkc1;
  out->instance = static_cast<uint64_t>(b);
  // The tag is a uint32 in the file; the record keeps its bits.
  out->source_tag = static_cast<int32_t>(reader->catalogue_tag());
  out->source_subtag = 0;
  out->target_id = body.target_id;
  out->center_id = body.center_id;
  out->method_id = body.method_id;
  out->frame_id = 1;
  out->source_type = kSourceTypeOkc1Body;
  out->jd_tdb_start = body.jd_start;
  out->jd_tdb_end = body.jd_end;
  out->path = path;
  out->catalog_index = static_cast<int32_t>(b);
  return true;
}

// Copies the body's element run into a list and hands that to the provider builder. The test
// written as !(t0 < t1) also refuses NaN times, for which every comparison is false.
bool KeplerCatalogReader::make_body_provider(const KeplerCatalogReader* reader, int64_t b,
                                             EphemerisProvider* provider, double t0, double t1) {
  // The body must exist and cover [t0, t1], and its element run must lie in
  // the element table.
  if (!(t0 < t1) || reader == nullptr || provider == nullptr || reader->header_ == nullptr ||
      reader->bodies_ == nullptr || b < 0 || static_cast<uint64_t>(b) >= reader->body_count()) {
    return false;
  }
  const Okc1Body body = reader->body(static_cast<uint64_t>(b));
  // Both ends are inclusive: a body spanning 2451000.5 to 2452000.5 serves exactly that interval,
  // but not one ending at 2452000.6.
  if (!(body.jd_start <= t0 && t1 <= body.jd_end)) return false;
  const uint64_t first = body.first_element;
  const uint64_t count = body.element_count;
  if (count == 0 || first + count > reader->element_count() || reader->elements_ == nullptr) {
    return false;
  }
  // The run as KeplerElements of the body's pair (bounded by the table,
  // which lies inside the image).
  std::vector<KeplerElements> list;
  // A failed allocation becomes a false return. One element refused by make_kepler_elements
  // abandons the whole run, before the provider is touched.
  try {
    list.reserve(static_cast<size_t>(count));
    for (uint64_t i = first; i < first + count; ++i) {
      const Okc1Element record = reader->element(i);
      const double* v = record.values;
      KeplerElements e;
      if (!make_kepler_elements(body.target_id, body.center_id, &e, v[0], v[1], v[2], v[3], v[4],
                                v[5], v[6], v[7], v[8], v[9])) {
        return false;
      }
      list.push_back(e);
    }
  } catch (...) {
    return false;
  }
  // The provider over [t0, t1] from that run.
  return make_kepler_provider(list.data(), list.size(), provider, t0, t1);
}

}  // namespace internal

bool open_okc1_body_provider(const std::string& path, int64_t body_index,
                             EphemerisProvider* provider, double t0, double t1) {
  internal::KeplerCatalogReader reader;
  if (!reader.open(path)) return false;
  // The provider is built from decoded elements, not from pointers into the image, so the reader
  // can be released straight afterwards.
  const bool ok =
      internal::KeplerCatalogReader::make_body_provider(&reader, body_index, provider, t0, t1);
  reader.reset();
  return ok;
}

int discover_okc1_products(const std::string& path, const void* /*options*/,
                           std::vector<ProductRecord>* out) {
  static constexpr char kSuffix[] = ".okc1";
  // The length test comes first because size() - 5 would wrap for a shorter path. The comparison
  // is case-sensitive, so ".OKC1" is not claimed.
  if (out == nullptr || path.size() < 5 || path.compare(path.size() - 5, 5, kSuffix) != 0) {
    return kProbeNotMine;
  }
  internal::KeplerCatalogReader reader;
  if (!reader.open(path)) return kProbeFailed;
  // The list may already hold records from other files, so its length is kept as the point to roll
  // back to.
  const size_t entry_size = out->size();
  const uint32_t bodies = reader.body_count();
  for (uint32_t b = 0; b < bodies; ++b) {
    ProductRecord record;
    bool ok = internal::KeplerCatalogReader::product_record(path, &reader, b, &record);
    if (ok) {
      try {
        out->push_back(std::move(record));
      } catch (...) {
        ok = false;
      }
    }
    if (!ok) {
      // A catalogue is listed whole or not at all. If the list held 3 records and the third body
      // fails after two were appended, it shrinks from 5 back to 3.
      out->resize(entry_size);
      reader.reset();
      return kProbeFailed;
    }
  }
  reader.reset();
  return kProbeAppended;
}

void register_okc1_discoverer(std::vector<ProductProber>* probers) {
  if (probers == nullptr) return;
  // An exception from push_back stops here and leaves the list as it was, without this prober.
  try {
    probers->push_back(discover_okc1_products);
  } catch (...) {
  }
}

}  // namespace orvane
