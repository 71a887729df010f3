#pragma once
// The one seam in front of the fountain-code library (Wirehair): everything
// the depacketizer needs from it, so the fountain repair pass can be tested
// with a double (including a library whose initialisation fails).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ov {

// One decoding attempt; the library's decoder is freed with the object.
class FountainDecoder {
 public:
  virtual ~FountainDecoder() = default;
  // 0 = enough blocks to recover; anything else = more needed.
  virtual int decode(std::uint32_t block_id, const std::uint8_t* data, std::uint32_t bytes) = 0;
  // 0 = the whole message was rebuilt into out.
  virtual int recover(std::uint8_t* out, std::uint64_t bytes) = 0;
};

class FountainCodec {
 public:
  virtual ~FountainCodec() = default;
  // True when the library is ready (interface version 2).
  virtual bool init() = 0;
  // Null on failure.
  virtual std::unique_ptr<FountainDecoder> create_decoder(std::uint64_t message_bytes, std::uint32_t block_bytes) = 0;
};

// The Wirehair-backed codec (the library is always built in).
std::unique_ptr<FountainCodec> make_wirehair_codec();

}  // namespace ov
