/*
 * Adapts the Wirehair C library to the FountainCodec and FountainDecoder interfaces.
 * create_decoder wraps each library handle in a WirehairDecoder, which owns the handle and frees
 * it when destroyed. init initialises the library on the first call in the process and returns
 * that same result on every later call.
 */
#include "transport/fountain_codec.h"

#include <wirehair/wirehair.h>

namespace ov {

namespace {

class WirehairDecoder final : public FountainDecoder {
 public:
  explicit WirehairDecoder(WirehairCodec codec) : codec_(codec) {}
  // Copying is deleted so each handle is freed exactly once.
  ~WirehairDecoder() override { wirehair_free(codec_); }
  WirehairDecoder(const WirehairDecoder&) = delete;
  WirehairDecoder& operator=(const WirehairDecoder&) = delete;

  int decode(std::uint32_t block_id, const std::uint8_t* data, std::uint32_t bytes) override {
    return static_cast<int>(wirehair_decode(codec_, block_id, data, bytes));
  }
  int recover(std::uint8_t* out, std::uint64_t bytes) override {
    return static_cast<int>(wirehair_recover(codec_, out, bytes));
  }

 private:
  WirehairCodec codec_;
};

class WirehairFountain final : public FountainCodec {
 public:
  bool init() override {
    // Once per process: the library fills its global tables here.
    static const bool ready = wirehair_init_(2) == Wirehair_Success;
    return ready;
  }
  std::unique_ptr<FountainDecoder> create_decoder(std::uint64_t message_bytes, std::uint32_t block_bytes) override {
    // A null result means the library could not create a decoder, and the caller receives a null
    // pointer.
    WirehairCodec codec = wirehair_decoder_create(nullptr, message_bytes, block_bytes);
    if (!codec) return nullptr;
    return std::make_unique<WirehairDecoder>(codec);
  }
};


}  // namespace

std::unique_ptr<FountainCodec> make_wirehair_codec() { return std::make_unique<WirehairFountain>(); }

}  // namespace ov
