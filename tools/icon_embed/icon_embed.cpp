// Build step: turns the application icon into C++ arrays so the program
// needs no file at run time. Two forms:
//   icon_embed rgba <png> <header> <name>   decoded RGBA pixels + size
//   icon_embed bytes <file> <header> <name> the file's bytes as they are
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool write_header(const char* path, const std::string& name, const unsigned char* data, size_t size, int width,
                  int height) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << "// Generated at build time; do not edit.\n#pragma once\n#include <cstddef>\n\n";
  if (width > 0) {
    out << "inline constexpr int " << name << "_width = " << width << ";\n";
    out << "inline constexpr int " << name << "_height = " << height << ";\n";
  }
  out << "inline constexpr std::size_t " << name << "_size = " << size << ";\n";
  out << "inline constexpr unsigned char " << name << "[" << (size ? size : 1) << "] = {";
  for (size_t i = 0; i < size; ++i) {
    if (i % 16 == 0) out << "\n  ";
    out << static_cast<unsigned>(data[i]) << ",";
  }
  if (size == 0) out << "0";
  out << "\n};\n";
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: icon_embed rgba|bytes <input> <header> <name>\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "rgba") {
    int w = 0, h = 0, channels = 0;
    unsigned char* px = stbi_load(argv[2], &w, &h, &channels, 4);
    if (!px) {
      std::fprintf(stderr, "icon_embed: cannot decode %s: %s\n", argv[2], stbi_failure_reason());
      return 1;
    }
    const bool ok = write_header(argv[3], argv[4], px, static_cast<size_t>(w) * h * 4, w, h);
    stbi_image_free(px);
    if (!ok) std::fprintf(stderr, "icon_embed: cannot write %s\n", argv[3]);
    return ok ? 0 : 1;
  }
  if (mode == "bytes") {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "icon_embed: cannot read %s\n", argv[2]);
      return 1;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool ok = write_header(argv[3], argv[4], bytes.data(), bytes.size(), 0, 0);
    if (!ok) std::fprintf(stderr, "icon_embed: cannot write %s\n", argv[3]);
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "icon_embed: unknown mode %s\n", argv[1]);
  return 2;
}
