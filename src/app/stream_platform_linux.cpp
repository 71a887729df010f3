/*
 * Gives StreamPlatform no state and no work on Linux: every member is empty.
 */
#include "app/stream_platform.h"

namespace ov {

struct StreamPlatform::State {};

StreamPlatform::StreamPlatform() = default;
StreamPlatform::~StreamPlatform() = default;
void StreamPlatform::attach(SDL_Window*, Launcher&) {}
void StreamPlatform::detach() {}

}  // namespace ov
