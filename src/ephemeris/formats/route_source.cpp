// Opening route sources and loading their blocks, by source type.
#include "ephemeris/formats/route_source.h"

#include <new>

#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/formats/custom_method.h"
#include "ephemeris/formats/okc1_catalog.h"
#include "ephemeris/formats/oke1_file.h"
#include "ephemeris/formats/opm2_format.h"
#include "ephemeris/formats/opm2_provider.h"
#include "ephemeris/formats/spk_window.h"

namespace orvane {
namespace {

using internal::EphemerisFileView;
using internal::KeplerElements;
using internal::SpkKernel;
using KeplerElementList = std::vector<KeplerElements>;

void reset_handle(ProductHandle* h) {
  h->key = ProductHandleKey{};
  h->source_type = 0;
  h->path.clear();
  h->strong.reset();
  h->weak.reset();
  h->size = 0;
}

// True when the image is an OPM2 file whose EPHE pair is the record's.
bool opm2_describes(const uint8_t* bytes, uint64_t size, const ProductRecord& record) {
  Opm2EphemerisHeader ephemeris;
  Opm2BlockGrid grid;
  if (!probe_opm2(bytes, size, &ephemeris, &grid)) return false;
  return ephemeris.target_id == record.target_id && ephemeris.center_id == record.center_id;
}

bool open_opm2_source(const ProductRecord& record, ProductHandle* h) {
  auto view = std::make_shared<EphemerisFileView>();
  if (!view->open(record.path)) return false;
  // The view holds its own copy of the file (never a mapping another process
  // could truncate under it). An inflated copy is not held: a small gzip file
  // would then pin its whole inflated image for as long as the handle lives.
  if (view->is_inflated() || !view->has_data()) return false;
  if (!opm2_describes(view->data(), view->size(), record)) return false;
  h->size = view->size();
  h->strong = std::move(view);
  return true;
}

bool open_spk_source(const ProductRecord& record, ProductHandle* h) {
  SpkKernel* kernel = nullptr;
  if (!internal::spk_kernel_open(record.path, &kernel) || kernel == nullptr) return false;
  // The shared pointer takes the kernel at once, so a failed allocation of
  // its control block still deletes it.
  std::shared_ptr<SpkKernel> owned(kernel, internal::spk_kernel_delete);
  h->size = owned->source.size;
  h->strong = std::move(owned);
  return true;
}

bool open_oke1_source(const ProductRecord& record, ProductHandle* h) {
  auto list = std::make_shared<KeplerElementList>();
  ProductRecord file;
  if (!internal::parse_oke1_file(record.path, record.instance, list.get(), &file)) return false;
  if (list->empty()) return false;
  if (file.target_id != record.target_id || file.center_id != record.center_id ||
      file.method_id != record.method_id || file.frame_id != record.frame_id) {
    return false;
  }
  h->size = internal::kKeplerElementFootprint * list->size();
  h->strong = std::move(list);
  return true;
}

bool usable_handle(const ProductHandle* handle, const ProductRecord& record) {
  return handle != nullptr && handle->source_type == record.source_type &&
         handle->key == product_handle_key(record);
}

bool load_opm2_block(const ProductRecord& record, const ProductHandle* handle,
                     EphemerisProvider* out, double t0, double t1) {
  Opm2ProviderOptions options;
  options.windowed = 1;
  options.jd_from = t0;
  options.jd_to = t1;
  if (handle != nullptr && handle->strong) {
    // The opened view was checked when the handle was made; a view that has
    // lost its bytes is not replaced by a fresh read here.
    const EphemerisFileView* view = handle_file_view(*handle);
    if (view == nullptr || !view->has_data() || view->is_inflated()) return false;
    return make_opm2_provider(view->data(), view->size(), &options, out);
  }
  if (record.path.empty()) return false;
  // A fresh view per load: gzip files are inflated, unmappable ones buffered.
  EphemerisFileView view;
  if (!view.open(record.path)) return false;
  if (!opm2_describes(view.data(), view.size(), record)) return false;
  return make_opm2_provider(view.data(), view.size(), &options, out);
}

bool load_spk_block(const ProductRecord& record, const ProductHandle* handle,
                    EphemerisProvider* out, double t0, double t1) {
  const SpkKernel* kernel = handle != nullptr ? handle_spk_kernel(*handle) : nullptr;
  if (kernel != nullptr) {
    return make_spk_provider_from_kernel(kernel, record.target_id, record.center_id, out, t0, t1);
  }
  if (record.path.empty()) return false;
  return make_spk_provider_from_path(record.path, record.target_id, record.center_id, out, t0, t1);
}

bool load_oke1_block(const ProductRecord& record, const ProductHandle* handle,
                     EphemerisProvider* out, double t0, double t1) {
  const KeplerElementList* list = handle != nullptr ? handle_kepler_elements(*handle) : nullptr;
  if (list != nullptr) {
    if (list->empty()) return false;
    return internal::make_kepler_provider(list->data(), list->size(), out, t0, t1);
  }
  if (record.path.empty()) return false;
  // By path the file must still be about the record's pair; its method may
  // have changed (the ids of the elements are the file's).
  KeplerElementList elements;
  ProductRecord file;
  if (!internal::parse_oke1_file(record.path, record.instance, &elements, &file)) return false;
  if (file.target_id != record.target_id || file.center_id != record.center_id) return false;
  if (!(file.jd_tdb_start <= t0 && t1 <= file.jd_tdb_end)) return false;
  return internal::make_kepler_provider(elements.data(), elements.size(), out, t0, t1);
}

bool load_okc1_block(const ProductRecord& record, EphemerisProvider* out, double t0, double t1) {
  if (record.path.empty()) return false;
  internal::KeplerCatalogReader reader;
  if (!reader.open(record.path)) return false;
  // The body at the record's index must still be the record's body.
  const int64_t b = record.catalog_index;
  bool ok = b >= 0 && static_cast<uint64_t>(b) < reader.body_count();
  if (ok) {
    const internal::Okc1Body body = reader.body(static_cast<uint64_t>(b));
    ok = body.target_id == record.target_id && body.center_id == record.center_id &&
         internal::KeplerCatalogReader::make_body_provider(&reader, b, out, t0, t1);
  }
  reader.reset();
  return ok;
}

}  // namespace

ProductHandleKey product_handle_key(const ProductRecord& record) {
  ProductHandleKey key;
  key.product_key = record.product_key;
  key.instance = record.instance;
  key.source_tag = record.source_tag;
  key.source_subtag = record.source_subtag;
  return key;
}

const EphemerisFileView* handle_file_view(const ProductHandle& handle) {
  if (handle.source_type != kSourceTypeOpm2) return nullptr;
  return static_cast<const EphemerisFileView*>(handle.strong.get());
}

const SpkKernel* handle_spk_kernel(const ProductHandle& handle) {
  if (handle.source_type != kSourceTypeSpk) return nullptr;
  return static_cast<const SpkKernel*>(handle.strong.get());
}

const KeplerElementList* handle_kepler_elements(const ProductHandle& handle) {
  if (handle.source_type != kSourceTypeOke1) return nullptr;
  return static_cast<const KeplerElementList*>(handle.strong.get());
}

bool open_route_source(const ProductRecord& record, ProductHandle* out) {
  // The output is reset first, so that it never holds a stale source.
  if (out == nullptr) return false;
  reset_handle(out);
  if (record.path.empty() || record.product_key == 0) return false;
  try {
    // The product is opened into a local handle by its source type.
    ProductHandle h;
    h.key = product_handle_key(record);
    h.source_type = record.source_type;
    h.path = record.path;
    bool opened = false;
    switch (record.source_type) {
      case kSourceTypeOpm2:
        opened = open_opm2_source(record, &h);
        break;
      case kSourceTypeSpk:
        opened = open_spk_source(record, &h);
        break;
      case kSourceTypeOke1:
        opened = open_oke1_source(record, &h);
        break;
      case kSourceTypeOkc1Body:
        opened = true;  // a path-only handle: each block opens the catalogue
        break;
      default:
        break;
    }
    if (!opened) return false;
    // Only an opened handle reaches the output.
    *out = std::move(h);
    return true;
  } catch (...) {
    reset_handle(out);
    return false;
  }
}

bool load_route_block(const ProductRecord& record, const ProductHandle* handle,
                      EphemerisProvider* out) {
  const double t0 = record.jd_tdb_start;
  const double t1 = record.jd_tdb_end;
  // The block must not be empty, written so that NaN bounds fail too; a
  // handle that does not belong to the record is not used.
  if (out == nullptr || !(t0 < t1)) return false;
  if (!usable_handle(handle, record)) handle = nullptr;
  // The block is loaded by the record's source type.
  try {
    switch (record.source_type) {
      case kSourceTypeOpm2:
        return load_opm2_block(record, handle, out, t0, t1);
      case kSourceTypeSpk:
        return load_spk_block(record, handle, out, t0, t1);
      case kSourceTypeOke1:
        return load_oke1_block(record, handle, out, t0, t1);
      case kSourceTypeBuiltin:
        return make_builtin_provider(record.target_id, record.center_id, out, t0, t1);
      case kSourceTypeOkc1Body:
        return load_okc1_block(record, out, t0, t1);
      case kSourceTypeCustomMethod:
        return load_custom_method_block(record, out);
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

}  // namespace orvane
