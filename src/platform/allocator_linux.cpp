#include "platform/allocator.h"

#include <malloc.h>

namespace ov {

void tune_allocator_for_streaming() {
  // Trim only when 64 MiB sit unused at the heap top; keep 16 MiB of slack
  // when the heap grows. Frame-sized buffers (up to a few MiB) then stay on
  // the heap rather than being mapped and unmapped per frame.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
}

}  // namespace ov
