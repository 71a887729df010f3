/*
 * Holds the launcher's visible texts in two parallel tables, English and Russian, indexed by
 * TextKey, and formats cent amounts for either language. tr turns a key into the entry for the
 * requested or current language. It reads English for any language other than Russian, and returns
 * an empty string for a key out of range. The money formatters share one helper that prints cents
 * divided by 100 with two decimals; only the prefix and suffix change with the language, never the
 * number. Returned text pointers point at string literals, so they stay valid for the whole run.
 */
#include "ui/texts.h"

#include <cstdio>

namespace ov::ui {
namespace {

// Same key order in both tables; UTF-8 throughout.
const char* const kEnglish[kTextKeyCount] = {
    "Orvanta",                     // 0
    "v0.1.0",                      // 1
    "Servers",                     // 2
    "Session",                     // 3
    "Settings",                    // 4
    "Sign out",                    // 5
    "Welcome back",                // 6
    "Sign in to Orvanta",          // 7
    "Email address",               // 8
    "Password",                    // 9
    "Sign in",                     // 10
    "Remember me",                 // 11
    "Don't have an account?",      // 12
    "Create one",                  // 13
    "Please fill in all fields",   // 14
    "Invalid email or password",   // 15
    "Create account",              // 16
    "Join Orvanta today",          // 17
    "Display name",                // 18
    "Email address",               // 19
    "Password",                    // 20
    "I want to",                   // 21
    "Rent gaming PCs",             // 22
    "Share my gaming PC",          // 23
    "Create account",              // 24
    "Already have an account?",    // 25
    "Sign in",                     // 26
    "Server Browser",              // 27
    "Choose a gaming PC to rent",  // 28
    "GPU model",                   // 29
    "Min FPS",                     // 30
    "Max price (¢/hr)",            // 31
    "Sort by",                     // 32
    "Rating",                      // 33
    "Price",                       // 34
    "Refresh",                     // 35
    "No servers available",        // 36
    "Loading...",                  // 37
    "Online",                      // 38
    "In session",                  // 39
    "Offline",                     // 40
    "Unavailable",                 // 41
    "/hr",                         // 42
    "sessions",                    // 43
    "Details",                     // 44
    "Back",                        // 45
    "Specifications",              // 46
    "GPU",                         // 47
    "CPU",                         // 48
    "RAM",                         // 49
    "VRAM",                        // 50
    "Max resolution",              // 51
    "Max FPS",                     // 52
    "Codecs",                      // 53
    "Price / hour",                // 54
    "Rating",                      // 55
    "Total sessions",              // 56
    "Rent this PC",                // 57
    "Creating session...",         // 58
    "My Session",                  // 59
    "Preparing session...",        // 60
    "Establishing connection...",  // 61
    "Streaming",                   // 62
    "No active session",           // 63
    "Launch stream",               // 64
    "Terminate session",           // 65
    "Ending...",                   // 66
    "Cost:",                       // 67
    "Duration:",                   // 68
    "Browse servers",              // 69
    "Session ended",               // 70
    "Settings",                    // 71
    "Language",                    // 72
    "Backend URL",                 // 73
    "e.g. localhost:3000",         // 74
    "Use HTTPS",                   // 75
    "Save settings",               // 76
    "Settings saved",              // 77
    "OK",                          // 78
    "Cancel",                      // 79
    "Error",                       // 80
    "Loading...",                  // 81
    "Balance:",                    // 82
    "MB",                          // 83
    "GB",                          // 84
    "fps",                         // 85
    "ms",                          // 86
    "—",                           // 87
    "EN",                          // 88
};

// Entry i must translate entry i of kEnglish and match the TextKey numbered i in texts.h, and the
// trailing index comments make this checkable. Both arrays are sized by kTextKeyCount, so leaving
// out an entry is not a compile error. The remaining elements would be null pointers, and tr would
// hand out null for them.
const char* const kRussian[kTextKeyCount] = {
    "Orvanta",                          // 0
    "v0.1.0",                           // 1
    "Серверы",                          // 2
    "Сеанс",                            // 3
    "Настройки",                        // 4
    "Выйти",                            // 5
    "С возвращением",                   // 6
    "Войдите в Orvanta",                // 7
    "Электронная почта",                // 8
    "Пароль",                           // 9
    "Войти",                            // 10
    "Запомнить меня",                   // 11
    "Нет аккаунта?",                    // 12
    "Создать",                          // 13
    "Заполните все поля",               // 14
    "Неверный email или пароль",        // 15
    "Создание аккаунта",                // 16
    "Присоединяйтесь к Orvanta",        // 17
    "Отображаемое имя",                 // 18
    "Электронная почта",                // 19
    "Пароль",                           // 20
    "Хочу",                             // 21
    "Арендовать игровые ПК",            // 22
    "Сдавать свой ПК",                  // 23
    "Создать аккаунт",                  // 24
    "Уже есть аккаунт?",                // 25
    "Войти",                            // 26
    "Каталог серверов",                 // 27
    "Выберите игровой ПК для аренды",   // 28
    "Модель видеокарты",                // 29
    "Мин. FPS",                         // 30
    "Макс. цена (коп./ч)",              // 31
    "Сортировка",                       // 32
    "По рейтингу",                      // 33
    "По цене",                          // 34
    "Обновить",                         // 35
    "Нет доступных серверов",           // 36
    "Загрузка...",                      // 37
    "В сети",                           // 38
    "Занят",                            // 39
    "Не в сети",                        // 40
    "Недоступен",                       // 41
    "/час",                             // 42
    "сеансов",                          // 43
    "Подробнее",                        // 44
    "Назад",                            // 45
    "Характеристики",                   // 46
    "GPU",                              // 47
    "CPU",                              // 48
    "ОЗУ",                              // 49
    "VRAM",                             // 50
    "Макс. разрешение",                 // 51
    "Макс. FPS",                        // 52
    "Кодеки",                           // 53
    "Цена / час",                       // 54
    "Рейтинг",                          // 55
    "Всего сеансов",                    // 56
    "Арендовать",                       // 57
    "Создание...",                      // 58
    "Мой сеанс",                        // 59
    "Подготовка...",                    // 60
    "Подключение...",                   // 61
    "Трансляция",                       // 62
    "Нет активного сеанса",             // 63
    "Запустить стрим",                  // 64
    "Завершить сеанс",                  // 65
    "Завершение...",                    // 66
    "Стоимость:",                       // 67
    "Длительность:",                    // 68
    "К серверам",                       // 69
    "Сеанс завершён",                   // 70
    "Настройки",                        // 71
    "Язык",                             // 72
    "Адрес сервера",                    // 73
    "Напр.: localhost:3000",            // 74
    "Использовать HTTPS",               // 75
    "Сохранить",                        // 76
    "Настройки сохранены",              // 77
    "OK",                               // 78
    "Отмена",                           // 79
    "Ошибка",                           // 80
    "Загрузка...",                      // 81
    "Баланс:",                          // 82
    "МБ",                               // 83
    "ГБ",                               // 84
    "фпс",                              // 85
    "мс",                               // 86
    "—",                                // 87
    "РУ",                               // 88
};

// The amount as "%.2f" of cents / 100, between a prefix and a suffix.
std::string format_cents(const char* prefix, int64_t cents, const char* suffix) {
  // The prefixes and suffixes in use are short, leaving most of the 64 bytes for the number.
  // snprintf truncates longer output rather than writing past the buffer.
  char buffer[64];
  // For example, 12345 cents prints as 123.45. -50 prints as -0.50 after the prefix, so as $-0.50.
  // The conversion to double is exact for amounts up to 2^53 cents.
  std::snprintf(buffer, sizeof buffer, "%s%.2f%s", prefix, static_cast<double>(cents) / 100.0, suffix);
  // The std::string is built from the buffer here, before the buffer goes out of scope.
  return buffer;
}

}  // namespace

const char* tr(TextKey key, Language language) {
  // Converting to int lets the range check catch a value outside the enum, such as an integer cast
  // to TextKey.
  const int index = static_cast<int>(key);
  if (index < 0 || index >= kTextKeyCount) return "";
  // Any language other than Russian reads the English table.
  return language == Language::Russian ? kRussian[index] : kEnglish[index];
}

// Looks up the current language on every call, so a call made after a language switch already gets
// the new text. A pointer kept from before still points at the old language's entry.
const char* tr(TextKey key) { return tr(key, current_language()); }

std::string format_money(int64_t cents, Language language) {
  // English puts $ before the number, and Russian puts руб. after it with a space: 12345 gives
  // $123.45 or 123.45 руб.
  return language == Language::Russian ? format_cents("", cents, " руб.") : format_cents("$", cents, "");
}

// Uses the language current at the moment of the call.
std::string format_money(int64_t cents) { return format_money(cents, current_language()); }

std::string format_price_per_hour(int64_t cents, Language language) {
  // Same amount with a per-hour unit: 250 gives $2.50/hr or 2.50 руб./ч.
  return language == Language::Russian ? format_cents("", cents, " руб./ч") : format_cents("$", cents, "/hr");
}

std::string format_price_per_hour(int64_t cents) {
  return format_price_per_hour(cents, current_language());
}

}  // namespace ov::ui
