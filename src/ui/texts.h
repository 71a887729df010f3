#pragma once
// Every visible text of the launcher screens, in English and Russian, looked
// up by key in the table of the current language; money formatting by
// language (the number is the same in both: no currency conversion).
#include <cstdint>
#include <string>

#include "ui/language.h"

namespace ov::ui {

enum TextKey : int {
  kTextProductName = 0,
  kTextVersion = 1,
  kTextNavServers = 2,
  kTextNavSession = 3,
  kTextNavSettings = 4,
  kTextSignOut = 5,
  kTextWelcomeBack = 6,
  kTextSignInSubtitle = 7,
  kTextEmail = 8,
  kTextPassword = 9,
  kTextSignIn = 10,
  kTextRememberMe = 11,
  kTextNoAccount = 12,
  kTextCreateOne = 13,
  kTextFillAllFields = 14,
  kTextInvalidCredentials = 15,
  kTextCreateAccountTitle = 16,
  kTextJoinSubtitle = 17,
  kTextDisplayName = 18,
  kTextRegisterEmail = 19,
  kTextRegisterPassword = 20,
  kTextIWantTo = 21,
  kTextRoleRent = 22,
  kTextRoleShare = 23,
  kTextCreateAccount = 24,
  kTextHaveAccount = 25,
  kTextRegisterSignIn = 26,
  kTextServerBrowser = 27,
  kTextChooseServer = 28,
  kTextGpuModel = 29,
  kTextMinFps = 30,
  kTextMaxPrice = 31,
  kTextSortBy = 32,
  kTextSortRating = 33,
  kTextSortPrice = 34,
  kTextRefresh = 35,
  kTextNoServers = 36,
  kTextListLoading = 37,
  kTextOnline = 38,
  kTextInSession = 39,
  kTextOffline = 40,
  kTextUnavailable = 41,
  kTextPerHour = 42,
  kTextSessions = 43,
  kTextDetails = 44,
  kTextBack = 45,
  kTextSpecifications = 46,
  kTextGpu = 47,
  kTextCpu = 48,
  kTextRam = 49,
  kTextVram = 50,
  kTextMaxResolution = 51,
  kTextMaxFps = 52,
  kTextCodecs = 53,
  kTextPricePerHour = 54,
  kTextRating = 55,
  kTextTotalSessions = 56,
  kTextRentThisPc = 57,
  kTextCreatingSession = 58,
  kTextMySession = 59,
  kTextPreparingSession = 60,
  kTextEstablishingConnection = 61,
  kTextStreaming = 62,
  kTextNoActiveSession = 63,
  kTextLaunchStream = 64,
  kTextTerminateSession = 65,
  kTextEnding = 66,
  kTextCost = 67,
  kTextDuration = 68,
  kTextBrowseServers = 69,
  kTextSessionEnded = 70,
  kTextSettingsTitle = 71,
  kTextLanguage = 72,
  kTextBackendUrl = 73,
  kTextBackendUrlHint = 74,
  kTextUseHttps = 75,
  kTextSaveSettings = 76,
  kTextSettingsSaved = 77,
  kTextOk = 78,
  kTextCancel = 79,
  kTextError = 80,
  kTextLoading = 81,
  kTextBalance = 82,
  kTextMegabytes = 83,
  kTextGigabytes = 84,
  kTextFps = 85,
  kTextMilliseconds = 86,
  kTextDash = 87,
  kTextLanguageCode = 88,
};

inline constexpr int kTextKeyCount = 89;

// Text of `key` in the current language; "" for a key outside 0..88.
const char* tr(TextKey key);
// Text of `key` in `language`.
const char* tr(TextKey key, Language language);

// Cents as "$%.2f" (English) or "%.2f руб." (Russian), by the current language.
std::string format_money(int64_t cents);
std::string format_money(int64_t cents, Language language);
// Cents per hour as "$%.2f/hr" or "%.2f руб./ч".
std::string format_price_per_hour(int64_t cents);
std::string format_price_per_hour(int64_t cents, Language language);

}  // namespace ov::ui
