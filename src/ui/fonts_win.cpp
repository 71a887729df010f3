// The launcher's font face on Windows: Segoe UI from the Windows font folder
// (regular segoeui.ttf, semibold seguisb.ttf).
#include "ui/fonts.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace ov::ui {

std::string find_font_file(bool semibold) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  const std::filesystem::path file =
      std::filesystem::path(dir) / L"Fonts" / (semibold ? L"seguisb.ttf" : L"segoeui.ttf");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  // ImGui opens font files by their UTF-8 name.
  const std::u8string utf8 = file.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace ov::ui
