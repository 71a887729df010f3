#pragma once
// The user-interface language, one per process: read by every text lookup,
// set by the configuration store and the language buttons.
namespace ov::ui {

enum class Language { English = 0, Russian = 1 };

Language current_language();
void set_current_language(Language language);

}  // namespace ov::ui
