// config.json as read at start-up, and the protected token inside it: any
// content must end in a usable state (host within its limit), never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ui/config_store.h"

namespace {

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::unique_ptr<ov::ui::TokenProtector> protector;
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("ov_fuzz_cfg_" + std::to_string(::getpid()));
    file = dir / "orvanta" / "config.json";
    std::filesystem::create_directories(file.parent_path());
    protector = std::make_unique<ov::ui::TokenProtector>(
        std::shared_ptr<ov::SecretStore>(ov::make_key_file_store(dir / "keys")));
    protector->protect("seed");  // creates the key so unprotect reaches decryption
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(fx.file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ov::ui::LauncherState state;
  ov::ui::load_config(state, fx.file, *fx.protector);
  if (state.host.size() > ov::ui::kHostMaxLength) __builtin_trap();
  (void)fx.protector->unprotect(text);
  ov::ui::sign_out(state, fx.file);
  return 0;
}
