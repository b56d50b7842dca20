#include "ephemeris/formats/oke1_file.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "ephemeris/formats/file_view.h"

namespace orvane {
namespace internal {
namespace {

bool is_trimmed_byte(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The "C" locale, made once: numbers in OKE1 files never follow the host
// process's locale (a host may have set one with a comma decimal separator).
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Runs a C number parser on the whole of `text`: false unless it consumed
// every byte without a range error.
template <typename Value, typename Parse>
bool parse_whole(const std::string& text, Parse parse, Value* out) {
  const locale_t locale = c_locale();
  if (text.empty() || locale == static_cast<locale_t>(0)) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const Value value = parse(begin, &end, locale);
  if (errno == ERANGE || end != begin + text.size()) return false;
  *out = value;
  return true;
}

const std::string* find_value(const Oke1KeyMap& keys, const std::string& key) {
  const auto it = keys.find(key);
  return it == keys.end() ? nullptr : &it->second;
}

// Collects the key = value lines after the "OKE1" tag line. False on any
// invalid line or when no tag line is present.
bool collect_keys(const std::vector<uint8_t>& bytes, Oke1KeyMap* keys) {
  const char* text = reinterpret_cast<const char*>(bytes.data());
  const size_t size = bytes.size();
  bool tagged = false;
  size_t begin = 0;
  while (begin <= size) {
    const void* lf = std::memchr(text + begin, '\n', size - begin);
    const size_t end =
        lf == nullptr ? size : static_cast<size_t>(static_cast<const char*>(lf) - text);
    const std::string line = trim_ascii_space(std::string(text + begin, end - begin));
    begin = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (!tagged) {
      if (line != "OKE1") return false;
      tagged = true;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    std::string key = trim_ascii_space(line.substr(0, equals));
    std::string value = trim_ascii_space(line.substr(equals + 1));
    if (key.empty() || value.empty()) return false;
    (*keys)[std::move(key)] = std::move(value);
  }
  return tagged;
}

struct Oke1Header {
  int32_t version = 0;
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t method_id = 0;
  int32_t frame_id = 0;
  double jd_tdb_start = 0.0;
  double jd_tdb_end = 0.0;
  uint64_t element_count = 0;
};

bool read_header(const Oke1KeyMap& keys, Oke1Header* h) {
  if (!read_oke1_int32(keys, "version", &h->version) || h->version != 1) return false;
  return read_oke1_int32(keys, "target_id", &h->target_id) &&
         read_oke1_int32(keys, "center_id", &h->center_id) &&
         read_oke1_int32(keys, "method_id", &h->method_id) &&
         read_oke1_int32(keys, "frame_id", &h->frame_id) &&
         read_oke1_double(keys, "jd_tdb_start", &h->jd_tdb_start) &&
         read_oke1_double(keys, "jd_tdb_end", &h->jd_tdb_end) &&
         read_oke1_count(keys, "element_count", &h->element_count) && h->frame_id == 1;
}

bool read_elements(const Oke1KeyMap& keys, const Oke1Header& h, std::vector<KeplerElements>* out) {
  // Every element takes ten keys, so a count beyond a tenth of the keys
  // present cannot be satisfied; refusing it first bounds the reservation by
  // the file's own size.
  if (h.element_count > keys.size() / 10) return false;
  out->reserve(static_cast<size_t>(h.element_count));
  for (uint64_t i = 0; i < h.element_count; ++i) {
    const std::string prefix = "element." + std::to_string(i) + ".";
    double v[10];
    for (int k = 0; k < 10; ++k) {
      if (!read_oke1_double(keys, prefix + kOke1ElementKeys[k], &v[k])) return false;
    }
    KeplerElements e;
    if (!make_kepler_elements(h.target_id, h.center_id, &e, v[0], v[1], v[2], v[3], v[4], v[5],
                              v[6], v[7], v[8], v[9])) {
      return false;
    }
    out->push_back(e);
  }
  return true;
}

// The element sets that meet the file's span must cover it (the same test a
// provider build makes).
bool elements_cover_span(const std::vector<KeplerElements>& elements, const Oke1Header& h) {
  KeplerElementSet* set = nullptr;
  if (!build_kepler_element_set(elements.data(), elements.size(), &set, h.jd_tdb_start,
                                h.jd_tdb_end)) {
    return false;
  }
  free_kepler_element_set(set);
  return true;
}

}  // namespace

std::string trim_ascii_space(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && is_trimmed_byte(text[first])) ++first;
  while (last > first && is_trimmed_byte(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool read_oke1_int32(const Oke1KeyMap& keys, const std::string& key, int32_t* out) {
  const std::string* value = find_value(keys, key);
  long parsed = 0;
  if (out == nullptr || value == nullptr ||
      !parse_whole(
          *value, [](const char* s, char** e, locale_t l) { return strtol_l(s, e, 10, l); },
          &parsed) ||
      parsed < std::numeric_limits<int32_t>::min() ||
      parsed > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *out = static_cast<int32_t>(parsed);
  return true;
}

bool read_oke1_double(const Oke1KeyMap& keys, const std::string& key, double* out) {
  const std::string* value = find_value(keys, key);
  return out != nullptr && value != nullptr &&
         parse_whole(
             *value, [](const char* s, char** e, locale_t l) { return strtod_l(s, e, l); }, out);
}

bool read_oke1_string(const Oke1KeyMap& keys, const std::string& key, std::string* out) {
  const std::string* value = find_value(keys, key);
  if (out == nullptr || value == nullptr || value->empty()) return false;
  *out = *value;
  return true;
}

bool read_oke1_count(const Oke1KeyMap& keys, const std::string& key, uint64_t* out) {
  const std::string* value = find_value(keys, key);
  // strtoul negates a "-n" into a huge count; a count is unsigned, so a minus
  // sign anywhere is refused rather than wrapped.
  unsigned long long parsed = 0;
  if (out == nullptr || value == nullptr || value->find('-') != std::string::npos ||
      !parse_whole(
          *value, [](const char* s, char** e, locale_t l) { return strtoull_l(s, e, 10, l); },
          &parsed) ||
      parsed == 0) {
    return false;
  }
  *out = parsed;
  return true;
}

bool parse_oke1_file(const std::string& path, uint64_t instance,
                     std::vector<KeplerElements>* elements, ProductRecord* record) {
  // Both outputs, emptied first.
  if (elements == nullptr || record == nullptr) return false;
  try {
    elements->clear();
    *record = ProductRecord();
    if (path.empty()) return false;

    // The whole file, as key/value pairs.
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, &bytes, kOke1MaxFileBytes) || bytes.empty()) return false;
    Oke1KeyMap keys;
    if (!collect_keys(bytes, &keys)) return false;

    // The header keys, then the element sets.
    Oke1Header h;
    std::vector<KeplerElements> list;
    if (!read_header(keys, &h) || !read_elements(keys, h, &list)) {
      return false;
    }

    // The file's own pair must cover its span; then the header rules: an
    // instance that fits the record's int32 block index, two distinct bodies,
    // a method id, a span that is not empty.
    if (!elements_cover_span(list, h)) return false;
    if (instance > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        h.target_id == h.center_id || h.method_id == 0 || !(h.jd_tdb_start < h.jd_tdb_end)) {
      return false;
    }

    // Only now are the record and the list written.
    ProductRecord r;
    r.block_target_id = h.target_id;
    r.block_center_id = h.center_id;
    r.block_method_id = h.method_id;
    r.block_index = static_cast<int32_t>(instance);
    r.product_key = kProductKeyOke1;
    r.instance = instance;
    r.source_tag = 1;
    r.source_subtag = 0;
    r.target_id = h.target_id;
    r.center_id = h.center_id;
    r.method_id = h.method_id;
    r.frame_id = 1;
    r.source_type = kSourceTypeOke1;
    r.jd_tdb_start = h.jd_tdb_start;
    r.jd_tdb_end = h.jd_tdb_end;
    r.path = path;
    *elements = std::move(list);
    *record = std::move(r);
    return true;
  } catch (...) {
    elements->clear();
    *record = ProductRecord();
    return false;
  }
}

}  // namespace internal

int discover_oke1_product(const std::string& path, const void* /*options*/,
                          std::vector<ProductRecord>* out) {
  static constexpr char kSuffix[] = ".oke1";
  if (out == nullptr || path.size() < 5 || path.compare(path.size() - 5, 5, kSuffix) != 0) {
    return kProbeNotMine;
  }
  std::vector<internal::KeplerElements> elements;
  ProductRecord record;
  if (!internal::parse_oke1_file(path, out->size() + 1, &elements, &record)) return kProbeFailed;
  try {
    out->push_back(std::move(record));
  } catch (...) {
    return kProbeFailed;
  }
  return kProbeAppended;
}

void register_oke1_discoverer(std::vector<ProductProber>* probers) {
  if (probers == nullptr) return;
  try {
    probers->push_back(discover_oke1_product);
  } catch (...) {
  }
}

bool open_oke1_provider(const std::string& path, EphemerisProvider* provider, double t0,
                        double t1) {
  if (provider == nullptr) return false;
  std::vector<internal::KeplerElements> elements;
  ProductRecord record;
  if (!internal::parse_oke1_file(path, 1, &elements, &record)) return false;
  if (!(record.jd_tdb_start <= t0 && t1 <= record.jd_tdb_end)) return false;
  return internal::make_kepler_provider(elements.data(), elements.size(), provider, t0, t1);
}

}  // namespace orvane
