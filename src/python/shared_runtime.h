// The process-wide ephemeris runtime shared by every NativeBaziContext: set
// up by the constructors from their path arguments, and left as it is when
// those equal the arguments of the last successful set-up.
#pragma once

#include <string>
#include <vector>

namespace orvane {

// The runtime stage of the constructor. Under the set-up mutex: nothing when
// the runtime is configured with byte-identical arguments (paths in order,
// root, both flags); else a new runtime generation with a cache of 4096
// blocks, no Earth-orientation data and no grid file. Raises RuntimeError
// "BaZi ephemeris runtime initialization failed" when the runtime refuses the
// configuration; the previous runtime and recorded arguments then stay. Before
// that, a path holding a NUL byte raises ValueError, and a data root that does
// not exist or is not a directory raises RuntimeError with the same text
// followed by the reason; the runtime is then left as it was.
void configure_shared_runtime(const std::vector<std::string>& source_paths,
                              const std::string& data_root, bool load_packaged_data,
                              bool strict_discovery);

}  // namespace orvane
