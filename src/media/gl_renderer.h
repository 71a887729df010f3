#pragma once
// Presents decoded pictures in the stream window with OpenGL 3.3 core: the
// Y/UV (NV12) or Y/U/V (YUV420P) planes are uploaded as textures and turned
// into RGB by a fragment shader while a full-window quad scales them to the
// window. Presents never wait for vertical sync.
//
// The window must have been created with SDL_WINDOW_OPENGL; initialize sets
// the context attributes (3.3 core, double buffered) itself.
//
// Threads: calls come from different threads (I/O threads through the frame
// callback, the main thread for resize and idle redraw), serialised by the
// session's render lock. A GL context is current on one thread at a time,
// so every operation makes it current on the calling thread when it is not,
// and `present`, `resize`, `shutdown` (and `initialize`) release it at their
// end. A sequence "render_frame | redraw_last_frame | clear,
// bind_overlay_target, [overlay draw], present" therefore starts and ends on
// the same thread with the context free for the next one.
//
// Redraw without a new frame: the plane textures of the last picture are
// kept, and `redraw_last_frame` draws them again (no per-frame copy of the
// window). `resize` forgets that picture, so an idle redraw right after a
// resize clears to black until the next frame.
#include "media/renderer.h"

#include <cstdint>
#include <mutex>

namespace ov {

class GlRenderer : public IRenderer {
 public:
  GlRenderer();
  ~GlRenderer() override;
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  bool initialize(SDL_Window* window, std::uint32_t width, std::uint32_t height) override;
  float render_frame(const DecodedFrame& frame) override;
  void clear() override;
  bool redraw_last_frame() override;
  void bind_overlay_target() override;
  void present() override;
  void resize(std::uint32_t width, std::uint32_t height) override;
  void shutdown() override;
  // The SDL_GLContext.
  void* device() const override;
  bool usable() const override { return is_initialized(); }
  const char* name() const override { return "OpenGL"; }

  // Makes the context current on the calling thread (for the overlay's
  // drawing between bind_overlay_target and present). Call under the
  // render lock. False when the renderer is not usable.
  bool make_current();

  std::uint64_t frames_presented() const;
  bool is_initialized() const;
  std::uint32_t width() const;
  std::uint32_t height() const;

 private:
  bool make_current_locked();
  void release_current_locked();
  bool create_program_locked();
  bool prepare_textures_locked(const DecodedFrame& frame);
  void upload_locked(const DecodedFrame& frame);
  void draw_picture_locked();
  void destroy_gl_objects_locked();
  void shutdown_locked();

  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool initialized_ = false;
  bool tearing_ = false;  // swap interval 0 accepted
  std::uint64_t frames_presented_ = 0;

  // GL objects.
  struct Program {
    unsigned id = 0;
    int loc_matrix = -1;
    int loc_offset = -1;
  };
  static constexpr int kYuv420p = 0;
  static constexpr int kNv12 = 1;
  Program programs_[2];
  unsigned vao_ = 0;
  unsigned textures_[3] = {0, 0, 0};
  int tex_filter_ = 0;  // GL_NEAREST or GL_LINEAR once set

  // The textures' current layout and the last picture they hold.
  DecodedFrame::Format tex_format_ = DecodedFrame::Format::None;
  std::uint32_t tex_width_ = 0;
  std::uint32_t tex_height_ = 0;
  bool has_snapshot_ = false;
  bool snapshot_full_range_ = false;
  bool snapshot_bt709_ = false;

  using ResetStatusFn = unsigned (*)();
  ResetStatusFn reset_status_ = nullptr;
  mutable std::mutex mutex_;
};

}  // namespace ov
