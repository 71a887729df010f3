/*
 * Holds the process-wide UI language in one atomic, which is English until set; loads and stores
 * use relaxed order.
 */
#include "ui/language.h"

#include <atomic>

namespace ov::ui {
namespace {
std::atomic<Language> g_language{Language::English};
}

Language current_language() { return g_language.load(std::memory_order_relaxed); }

void set_current_language(Language language) {
  g_language.store(language, std::memory_order_relaxed);
}

}  // namespace ov::ui
