// Route sources: the link between a product record and the format readers.
//
// open_route_source opens a record's data source once (an OPM2 file read
// whole, an SPK kernel, the parsed element list of an OKE1 file) and describes
// it in a ProductHandle that the runtime keeps under the record's
// ProductHandleKey.
// load_route_block fills an EphemerisProvider for the record's span
// [jd_tdb_start, jd_tdb_end] (Julian dates TDB), through a matching handle
// when one is given and from the file at the record's path otherwise.
//
// Source types: 1 OPM2, 2 SPK, 3 OKE1, 4 built-in pair, 7 OKC1 catalogue body,
// 8 custom method; any other type neither opens nor loads. Failures are false;
// nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "astrometry/body_state_source.h"
#include "ephemeris/formats/file_view.h"
#include "ephemeris/formats/kepler_elements.h"
#include "ephemeris/formats/product_record.h"
#include "ephemeris/formats/spk_kernel.h"

namespace orvane {

// The identity of an opened source, copied from its record.
struct ProductHandleKey {
  uint64_t product_key = 0;
  uint64_t instance = 0;
  int32_t source_tag = 0;
  int32_t source_subtag = 0;

  friend bool operator==(const ProductHandleKey&, const ProductHandleKey&) = default;
};

ProductHandleKey product_handle_key(const ProductRecord& record);

// An opened source. Copies share the opened object. The strong pointer holds,
// by source type: 1 an internal::EphemerisFileView, 2 an internal::SpkKernel
// (deleted by spk_kernel_delete), 3 a std::vector<internal::KeplerElements>;
// nothing for 7. The weak pointer is left empty here (the product registry
// sets it for OPM2 handles).
struct ProductHandle {
  ProductHandleKey key;
  int32_t source_type = 0;
  std::string path;
  std::shared_ptr<void> strong;
  std::weak_ptr<void> weak;
  uint64_t size = 0;  // bytes held: the view or kernel file, 88 per element set, 0 for 7
};

// The handle's object as its source type has it; null when the handle is of
// another type or holds nothing.
const internal::EphemerisFileView* handle_file_view(const ProductHandle& handle);
const internal::SpkKernel* handle_spk_kernel(const ProductHandle& handle);
const std::vector<internal::KeplerElements>* handle_kepler_elements(const ProductHandle& handle);

// Opens the record's source (see the header comment). out is reset first and
// receives the handle only on success. Fails for an empty path or a product
// key of 0, for an OPM2 file that is gzip-compressed (it is inflated afresh
// for every block load rather than held inflated) or whose EPHE pair is not
// the record's, and for an OKE1 file whose pair, method or frame is not the
// record's.
bool open_route_source(const ProductRecord& record, ProductHandle* out);

// Fills out for [jd_tdb_start, jd_tdb_end] of the record. handle may be null;
// it is used only when its source type and key are the record's. A block
// loaded from a path checks that the file still describes the record's body
// (OPM2 EPHE pair, OKE1 target and center, OKC1 body target and center).
bool load_route_block(const ProductRecord& record, const ProductHandle* handle,
                      EphemerisProvider* out);

}  // namespace orvane
