// The memory that rostrim sorts in for the fault programs and the fuzz targets: so
// small that lists of a few thousand addresses form several runs, more than one
// merge reads at once, and are merged in several passes.
#pragma once

#include <cstddef>

namespace rost::testing {

constexpr size_t kSmallSortMemory = 128 * 1024;

}  // namespace rost::testing
