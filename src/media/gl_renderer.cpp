/*
 * Draws decoded YUV pictures, NV12 or planar 4:2:0, into an SDL window through an OpenGL 3.3 core
 * context and converts them to RGB in a fragment shader. initialize creates the context, two
 * programs (one per plane layout), a VAO and three plane textures. render_frame checks the
 * picture, uploads its planes and draws a full-window quad, and present swaps the buffers and
 * watches for a lost context. Each public method takes mutex_ and makes the context current on the
 * calling thread; initialize, present and resize release it again. The textures and colour flags
 * of the last picture are kept, so redraw_last_frame can repaint without new input.
 */
#include "media/gl_renderer.h"

#include "media/yuv_matrix.h"
#include "platform/clock.h"

#include <SDL.h>
#include <spdlog/spdlog.h>

// Makes glext.h declare the GL 3.x entry points as functions, so calls such as glGenVertexArrays
// link directly without loaded pointers.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <string>

namespace ov {
namespace {

#ifndef GL_CONTEXT_LOST
// Headers that lack this error code get it here; present compares glGetError results with it.
#define GL_CONTEXT_LOST 0x0507
#endif

// Full-window quad from the vertex id alone (triangle strip of 4); the
// picture's first row is at the top of the window.
const char* kVertexShader = R"(
out vec2 uv;
void main() {
  vec2 pos = vec2(float(gl_VertexID & 1) * 2.0 - 1.0, float(gl_VertexID >> 1) * 2.0 - 1.0);
  uv = vec2((pos.x + 1.0) * 0.5, (1.0 - pos.y) * 0.5);
  gl_Position = vec4(pos, 0.0, 1.0);
}
)";

// YUV to RGB: rgb = matrix * (yuv - offset), matrix and offset chosen on the
// CPU for the picture's range and colour matrix. One program per plane
// layout (NV12 defines NV12) keeps the per-pixel work branch-free, which
// matters for software GL.
const char* kFragmentShader = R"(
in vec2 uv;
out vec4 color;
uniform sampler2D tex_y;
uniform sampler2D tex_u;
uniform sampler2D tex_v;
uniform mat3 yuv_to_rgb;
uniform vec3 offset;
void main() {
  float y = texture(tex_y, uv).r;
#ifdef NV12
  vec2 c = texture(tex_u, uv).rg;
#else
  vec2 c = vec2(texture(tex_u, uv).r, texture(tex_v, uv).r);
#endif
  vec3 rgb = yuv_to_rgb * (vec3(y, c) - offset);
  color = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

// Compiles one shader from two source strings, the version and define prefix followed by the body;
// on failure it logs the driver's message and returns 0, which callers test.
GLuint compile(GLenum type, const char* prefix, const char* source) {
  GLuint s = glCreateShader(type);
  const char* parts[2] = {prefix, source};
  glShaderSource(s, 2, parts, nullptr);
  glCompileShader(s);
  GLint ok = GL_FALSE;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::array<char, 1024> text{};
    glGetShaderInfoLog(s, static_cast<GLsizei>(text.size()), nullptr, text.data());
    spdlog::error("GlRenderer: shader compile failed: {}", text.data());
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

GlRenderer::GlRenderer() = default;

GlRenderer::~GlRenderer() {
  shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  if (context_) {  // left over after a device loss
    // After a device loss, present keeps the context but clears initialized_, so shutdown skipped
    // it and it is deleted here.
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    context_ = nullptr;
  }
}

// Returns the SDL GL context as an opaque handle; it is null before initialize and after shutdown.
void* GlRenderer::device() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return context_;
}

std::uint64_t GlRenderer::frames_presented() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_presented_;
}
bool GlRenderer::is_initialized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialized_;
}
std::uint32_t GlRenderer::width() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return width_;
}
std::uint32_t GlRenderer::height() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return height_;
}

bool GlRenderer::make_current() {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialized_ && make_current_locked();
}

bool GlRenderer::make_current_locked() {
  if (!context_ || !window_) return false;
  // Skips the SDL call when this context is already current for this window on the calling thread.
  if (SDL_GL_GetCurrentContext() == context_ && SDL_GL_GetCurrentWindow() == window_) return true;
  if (SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_)) != 0) {
    spdlog::error("GlRenderer: SDL_GL_MakeCurrent failed: {}", SDL_GetError());
    return false;
  }
  return true;
}

void GlRenderer::release_current_locked() {
  // Detaches only when this renderer's context is the current one, so other contexts on the thread
  // are left alone.
  if (context_ && SDL_GL_GetCurrentContext() == context_) SDL_GL_MakeCurrent(window_, nullptr);
}

bool GlRenderer::initialize(SDL_Window* window, std::uint32_t width, std::uint32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Re-initialization starts from nothing: the old GL objects and context are removed first.
  shutdown_locked();
  if (context_) {  // left over after a device loss
    release_current_locked();
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    context_ = nullptr;
  }
  // The size is stored before any check, so width() reports the requested size even when
  // initialization fails.
  width_ = width;
  height_ = height;
  if (!window) {
    spdlog::error("GlRenderer: no window");
    spdlog::error("GlRenderer: failed to create OpenGL context");
    return false;
  }
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) {
    spdlog::error("GlRenderer: window was not created with SDL_WINDOW_OPENGL");
    spdlog::error("GlRenderer: failed to create OpenGL context");
    return false;
  }
  window_ = window;
  // GL 3.3 core matches the #version 330 core prefix given to the shaders.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // A robust context reports a GPU reset through its reset status; drivers
  // without robustness get a plain context.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
  SDL_GLContext ctx = SDL_GL_CreateContext(window);  // also makes it current
  // Restored to the defaults so that the retry, and any context created later in the process, gets
  // no robustness flags.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
  // A plain retry for drivers that refused the robust request.
  if (!ctx) ctx = SDL_GL_CreateContext(window);
  if (!ctx) {
    spdlog::error("GlRenderer: SDL_GL_CreateContext failed: {}", SDL_GetError());
    spdlog::error("GlRenderer: failed to create OpenGL context");
    return false;
  }
  context_ = ctx;
  if (!make_current_locked()) {
    spdlog::error("GlRenderer: failed to create OpenGL context");
    SDL_GL_DeleteContext(ctx);
    context_ = nullptr;
    return false;
  }
  // Interval 0 turns vsync off; tearing_ only records whether the driver accepted it.
  tearing_ = SDL_GL_SetSwapInterval(0) == 0;
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  GLint flags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  spdlog::info("GlRenderer: OpenGL context created ({}, {}, robust={})", version ? version : "?",
               renderer ? renderer : "?", (flags & 0x4) != 0);
  // Reset status is only reported by drivers that have it (GL 4.5 or the
  // robustness extensions); otherwise a lost context shows as an error.
  reset_status_ = reinterpret_cast<ResetStatusFn>(SDL_GL_GetProcAddress("glGetGraphicsResetStatus"));
  if (!reset_status_)
    reset_status_ = reinterpret_cast<ResetStatusFn>(SDL_GL_GetProcAddress("glGetGraphicsResetStatusARB"));

  // On failure, the programs, VAO and textures created so far are deleted while the context is
  // still current, and then the context itself.
  if (!create_program_locked()) {
    spdlog::error("GlRenderer: failed to create render program");
    destroy_gl_objects_locked();
    release_current_locked();
    SDL_GL_DeleteContext(ctx);
    context_ = nullptr;
    return false;
  }
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  initialized_ = true;
  has_snapshot_ = false;
  spdlog::info("GlRenderer: initialized {}x{} (tearing={})", width, height, tearing_);
  // The context is left non-current, so the first draw from any thread makes it current again.
  release_current_locked();
  return true;
}

// Builds programs 0 and 1, one per plane layout, indexed by kNv12 and kYuv420p; a failure at any
// stage returns false, and initialize destroys whatever already exists.
bool GlRenderer::create_program_locked() {
  for (int layout = 0; layout < 2; ++layout) {
    const char* prefix = layout == kNv12 ? "#version 330 core\n#define NV12 1\n" : "#version 330 core\n";
    // The vertex shader is compiled again for each program and its object is deleted after
    // linking, since the linked program no longer needs it.
    const GLuint vs = compile(GL_VERTEX_SHADER, "#version 330 core\n", kVertexShader);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, prefix, kFragmentShader);
    if (!vs || !fs) {
      if (vs) glDeleteShader(vs);
      if (fs) glDeleteShader(fs);
      return false;
    }
    Program& p = programs_[layout];
    p.id = glCreateProgram();
    glAttachShader(p.id, vs);
    glAttachShader(p.id, fs);
    glLinkProgram(p.id);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
      std::array<char, 1024> text{};
      glGetProgramInfoLog(p.id, static_cast<GLsizei>(text.size()), nullptr, text.data());
      spdlog::error("GlRenderer: program link failed: {}", text.data());
      return false;
    }
    glUseProgram(p.id);
    // Sampler units are fixed once here: Y on unit 0, U or interleaved UV on 1, V on 2, matching
    // the binding loop in draw_picture_locked.
    glUniform1i(glGetUniformLocation(p.id, "tex_y"), 0);
    glUniform1i(glGetUniformLocation(p.id, "tex_u"), 1);
    glUniform1i(glGetUniformLocation(p.id, "tex_v"), 2);
    p.loc_matrix = glGetUniformLocation(p.id, "yuv_to_rgb");
    p.loc_offset = glGetUniformLocation(p.id, "offset");
  }
  glUseProgram(0);
  glGenVertexArrays(1, &vao_);
  // The textures get no storage yet; prepare_textures_locked allocates it for the first picture.
  glGenTextures(3, textures_);
  for (GLuint t : textures_) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  // 0 matches neither GL_NEAREST nor GL_LINEAR, so the first draw sets the filter on every
  // texture.
  tex_filter_ = 0;
  return vao_ != 0;
}

void GlRenderer::destroy_gl_objects_locked() {
  for (Program& p : programs_) {
    if (p.id) glDeleteProgram(p.id);
    p = Program{};
  }
  if (vao_) glDeleteVertexArrays(1, &vao_);
  // The three textures are generated together, so the first name stands for all of them.
  if (textures_[0]) glDeleteTextures(3, textures_);
  vao_ = 0;
  textures_[0] = textures_[1] = textures_[2] = 0;
  // Clearing the texture bookkeeping forces a reallocation if objects are created again.
  tex_format_ = DecodedFrame::Format::None;
  tex_width_ = tex_height_ = 0;
  has_snapshot_ = false;
}

// (Re)allocates the plane textures when the picture's size or layout
// changes; otherwise they are reused and only their contents replaced.
bool GlRenderer::prepare_textures_locked(const DecodedFrame& f) {
  if (f.format == tex_format_ && f.width == tex_width_ && f.height == tex_height_) return true;
  if (tex_format_ != DecodedFrame::Format::None) {
    spdlog::info("GlRenderer: input picture {}x{} != textures {}x{}, recreating", f.width, f.height,
                 tex_width_, tex_height_);
  }
  const auto w = static_cast<GLsizei>(f.width);
  const auto h = static_cast<GLsizei>(f.height);
  // Chroma is half size rounded up, so a 1281x721 picture gets 641x361 chroma.
  const GLsizei cw = (w + 1) / 2;
  const GLsizei ch = (h + 1) / 2;
  const bool nv12 = f.format == DecodedFrame::Format::NV12;
  glBindTexture(GL_TEXTURE_2D, textures_[0]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, textures_[1]);
  glTexImage2D(GL_TEXTURE_2D, 0, nv12 ? GL_RG8 : GL_R8, cw, ch, 0, nv12 ? GL_RG : GL_RED,
               GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, textures_[2]);
  // The NV12 program never samples the third texture, so it gets a 1x1 placeholder.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, nv12 ? 1 : cw, nv12 ? 1 : ch, 0, GL_RED, GL_UNSIGNED_BYTE,
               nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  tex_format_ = f.format;
  tex_width_ = f.width;
  tex_height_ = f.height;
  spdlog::debug("GlRenderer: plane textures created for {}→RGB ({}x{})", nv12 ? "NV12" : "YUV420P",
                f.width, f.height);
  return true;
}

void GlRenderer::upload_locked(const DecodedFrame& f) {
  const auto w = static_cast<GLsizei>(f.width);
  const auto h = static_cast<GLsizei>(f.height);
  const GLsizei cw = (w + 1) / 2;
  const GLsizei ch = (h + 1) / 2;
  // Byte alignment lets rows of any stride be read, and ROW_LENGTH, counted in pixels, skips the
  // padding at the end of each row.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, textures_[0]);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, f.strides[0]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, f.planes[0]);
  if (f.format == DecodedFrame::Format::NV12) {
    glBindTexture(GL_TEXTURE_2D, textures_[1]);
    // An RG texel is two bytes, so the byte stride is halved: 1920 bytes give 960 texels. For this
    // reason render_frame rejects odd NV12 chroma strides.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, f.strides[1] / 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_RG, GL_UNSIGNED_BYTE, f.planes[1]);
  } else {
    for (int i = 1; i < 3; ++i) {
      glBindTexture(GL_TEXTURE_2D, textures_[i]);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, f.strides[i]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_RED, GL_UNSIGNED_BYTE, f.planes[i]);
    }
  }
  // Restored to the default so that later uploads in this context read tightly packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Draws the retained picture over the whole window (stretched).
void GlRenderer::draw_picture_locked() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // The program follows the texture layout, which is the layout of the last uploaded picture.
  const Program& p = programs_[tex_format_ == DecodedFrame::Format::NV12 ? kNv12 : kYuv420p];
  glUseProgram(p.id);
  const YuvToRgb cp = yuv_to_rgb(snapshot_full_range_, snapshot_bt709_);
  // The transpose flag makes GL read the matrix array in row-major order.
  glUniformMatrix3fv(p.loc_matrix, 1, GL_TRUE, cp.matrix.data());
  glUniform3fv(p.loc_offset, 1, cp.offset.data());
  // One picture pixel per window pixel: nearest sampling gives the same
  // result at a fraction of the cost; scaled pictures are filtered.
  const GLint filter = tex_width_ == width_ && tex_height_ == height_ ? GL_NEAREST : GL_LINEAR;
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    // Filters are set only when the choice changes; tex_filter_ records that choice for all three
    // textures.
    if (filter != tex_filter_) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
  }
  tex_filter_ = filter;
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  // Unbinding from unit 2 down leaves unit 0 active for later GL calls.
  for (int i = 2; i >= 0; --i) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glUseProgram(0);
}

// Uploads and draws one picture into the back buffer and returns the time taken in microseconds,
// or 0 when it skips the picture; present shows the result.
float GlRenderer::render_frame(const DecodedFrame& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_ || !f.has_picture() || f.width == 0 || f.height == 0 || !f.planes[0] ||
      !f.planes[1])
    return 0.0f;
  const bool nv12 = f.format == DecodedFrame::Format::NV12;
  // Example: width 1279 gives cw 640, so NV12 needs an even chroma stride of at least 1280 bytes,
  // and planar needs at least 640 bytes per chroma row.
  const int cw = static_cast<int>((f.width + 1) / 2);
  // Rows shorter than the picture would make the upload read past the planes.
  if (f.strides[0] < static_cast<int>(f.width) || f.strides[1] < (nv12 ? 2 * cw : cw) ||
      (!nv12 && (!f.planes[2] || f.strides[2] < cw)) || (nv12 && f.strides[1] % 2 != 0))
    return 0.0f;
  // The context stays current afterwards for overlay drawing and for present, which releases it.
  if (!make_current_locked()) return 0.0f;
  const std::uint64_t t0 = now_us();
  // Textures are reallocated only when the format or size differs from the last picture's.
  prepare_textures_locked(f);
  upload_locked(f);
  // The colour flags are kept with the textures, so redraw_last_frame draws with the matching
  // matrix.
  snapshot_full_range_ = f.full_range;
  snapshot_bt709_ = f.bt709;
  has_snapshot_ = true;
  draw_picture_locked();
  return static_cast<float>(now_us() - t0);
}

// Paints the window black but keeps the snapshot, so redraw_last_frame can still bring the picture
// back.
void GlRenderer::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_ || !make_current_locked()) return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Repaints the kept textures without new input; returns false before the first picture and after a
// resize.
bool GlRenderer::redraw_last_frame() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_ || !has_snapshot_ || !make_current_locked()) return false;
  draw_picture_locked();
  return true;
}

void GlRenderer::bind_overlay_target() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_ || !make_current_locked()) return;
  // Points drawing back at the window with the full viewport, so overlay drawing after
  // render_frame covers the whole window.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
}

void GlRenderer::present() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_ || !make_current_locked()) return;
  SDL_GL_SwapWindow(window_);
  // The reset status is checked first; the error queue is then drained for GL_CONTEXT_LOST, and
  // the loop stops as soon as a loss is found.
  GLenum lost = GL_NO_ERROR;
  if (reset_status_) lost = reset_status_();
  for (GLenum e = glGetError(); e != GL_NO_ERROR && lost == GL_NO_ERROR; e = glGetError())
    if (e == GL_CONTEXT_LOST) lost = e;
  if (lost != GL_NO_ERROR) {
    spdlog::error("GlRenderer: device lost during present (0x{:04x})", lost);
    // Marks the renderer unusable but keeps context_ for initialize or the destructor to delete;
    // every other method returns early until then.
    initialized_ = false;
    release_current_locked();
    return;
  }
  // Only presents without a loss are counted.
  ++frames_presented_;
  release_current_locked();
}

void GlRenderer::resize(std::uint32_t width, std::uint32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_ || (width == width_ && height == height_)) return;
  spdlog::info("GlRenderer: resizing {}x{} → {}x{}", width_, height_, width, height);
  // The default framebuffer follows the window; only the viewport and the
  // kept picture change.
  width_ = width;
  height_ = height;
  // The kept picture is dropped, so redraw_last_frame returns false until the next render_frame;
  // no GL call is made here.
  has_snapshot_ = false;
  release_current_locked();
}

void GlRenderer::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_locked();
}

void GlRenderer::shutdown_locked() {
  if (!initialized_) return;
  // GL objects are deleted only if the context can be made current, but the context is deleted in
  // either case.
  if (make_current_locked()) destroy_gl_objects_locked();
  release_current_locked();
  SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  context_ = nullptr;
  initialized_ = false;
  // frames_presented_ is not reset, so the count continues across re-initializations.
  spdlog::info("GlRenderer: shutdown ({} frames presented)", frames_presented_);
}

}  // namespace ov
