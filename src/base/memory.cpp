/*
 * Trims glibc's heap, asking for no extra padding at its top.
 */
#include "base/memory.hpp"

#include <malloc.h>

namespace memory {

void release_free_pages() {
  malloc_trim(0);
}

}  // namespace memory
