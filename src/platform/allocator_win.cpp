#include "platform/allocator.h"

namespace ov {

// The Windows process heap has no trim or mapping threshold a program can
// move (blocks past its large-block limit are always mapped and unmapped by
// the heap itself), so there is nothing here to tune. Whether frame-sized
// buffers then cost page faults per frame on Windows is not measured.
void tune_allocator_for_streaming() {}

}  // namespace ov
