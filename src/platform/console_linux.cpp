#include "platform/console.h"

namespace ov {

void attach_parent_console() {}

}  // namespace ov
