#pragma once

namespace ov {

// Keeps freed heap memory in the process instead of handing it back to the
// system after every large free. A stream allocates and frees one frame
// buffer per video frame; returning the heap top each time costs a burst of
// page faults on the next frame (measured: ~6 % of the per-packet cost at
// 1080p60). Call once at start-up.
void tune_allocator_for_streaming();

}  // namespace ov
