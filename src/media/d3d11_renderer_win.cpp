/*
 * Drives a Direct3D 11 device and swap chain on the SDL window and turns each decoded CPU picture
 * into the back buffer. initialize makes the device, the swap chain, its render target, an
 * optional video processor and the shader objects, and succeeds if either conversion path exists.
 * render_frame tries the processor path (upload_nv12, then blt) first and falls back to the plane
 * textures and draw_planes. Whichever path drew records the picture, so redraw_last_frame can
 * convert it again. resize rebuilds the back-buffer views and forgets the kept picture, present
 * counts frames and marks device loss, and release_all undoes everything.
 */
#include "media/d3d11_renderer.h"

#include "media/yuv_matrix.h"
#include "platform/clock.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <spdlog/spdlog.h>

#include <windows.h>
#include <d3d10.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi1_5.h>
#include <wrl/client.h>

#include <algorithm>
#include <array>
#include <cstring>

using Microsoft::WRL::ComPtr;

namespace ov {
namespace {

// Largest picture side a D3D11 (feature level 11) texture can hold.
constexpr std::uint32_t kMaxSide = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;

// Full-window quad (triangle strip of 4) with the picture's first row at the
// top; the colour conversion is rgb = matrix * (yuv - offset), the matrix
// and offset chosen on the CPU for the picture's range and colour matrix,
// as in the OpenGL renderer. One pixel shader per plane layout (NV12
// defined for NV12) keeps the per-pixel work branch-free.
const char kShaderSource[] = R"(
struct VsIn { float2 pos : POSITION; float2 uv : TEXCOORD0; };
struct VsOut { float4 pos : SV_POSITION; float2 uv : TEXCOORD0; };
VsOut vs_main(VsIn i) {
  VsOut o;
  o.pos = float4(i.pos, 0.0, 1.0);
  o.uv = i.uv;
  return o;
}
cbuffer colour : register(b0) { float4 row_r; float4 row_g; float4 row_b; float4 offset; };
Texture2D tex_y : register(t0);
Texture2D tex_u : register(t1);
Texture2D tex_v : register(t2);
SamplerState smp : register(s0);
float4 ps_main(VsOut i) : SV_TARGET {
  float y = tex_y.Sample(smp, i.uv).r;
#ifdef NV12
  float2 c = tex_u.Sample(smp, i.uv).rg;
#else
  float2 c = float2(tex_u.Sample(smp, i.uv).r, tex_v.Sample(smp, i.uv).r);
#endif
  float3 yuv = float3(y, c.x, c.y) - offset.xyz;
  float3 rgb = float3(dot(row_r.xyz, yuv), dot(row_g.xyz, yuv), dot(row_b.xyz, yuv));
  return float4(saturate(rgb), 1.0);
}
)";

// Matches the input layout made in create_shaders: position at byte 0, texture coordinate at byte
// 8.
struct Vertex {
  float x, y, u, v;
};
// Strip order is top-left, top-right, bottom-left, bottom-right. Clip-space y of 1 gets v of 0, so
// the picture's first row lands at the top.
constexpr Vertex kQuad[4] = {{-1.0f, 1.0f, 0.0f, 0.0f},
                             {1.0f, 1.0f, 1.0f, 0.0f},
                             {-1.0f, -1.0f, 0.0f, 1.0f},
                             {1.0f, -1.0f, 1.0f, 1.0f}};

// Constant buffer of the pixel shader: three matrix rows and the offset.
struct ColourConstants {
  // Each row is padded to four floats to match the float4 members of the HLSL cbuffer. That makes
  // 64 bytes in all, a multiple of 16 as D3D11 constant buffers require.
  float rows[3][4];
  float offset[4];
};

// Copies the 3x3 matrix row by row and the three offsets from yuv_to_rgb. The fourth element of
// each row and of the offset stays zero from the value-initialisation.
ColourConstants colour_constants(bool full_range, bool bt709) {
  const YuvToRgb m = yuv_to_rgb(full_range, bt709);
  ColourConstants c{};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) c.rows[r][k] = m.matrix[static_cast<std::size_t>(r * 3 + k)];
  for (int k = 0; k < 3; ++k) c.offset[k] = m.offset[static_cast<std::size_t>(k)];
  return c;
}

// Turns an HRESULT into an unsigned value so that the log messages print it as eight hex digits.
unsigned long hr_code(HRESULT hr) { return static_cast<unsigned long>(hr); }

// Compiles one entry point; logs the compiler's message on failure.
ComPtr<ID3DBlob> compile_shader(const char* entry, const char* target, const D3D_SHADER_MACRO* defines) {
  ComPtr<ID3DBlob> code;
  ComPtr<ID3DBlob> errors;
  // The size excludes the string's terminating nul. The name passed as the source name only labels
  // compiler messages.
  const HRESULT hr = D3DCompile(kShaderSource, sizeof(kShaderSource) - 1, "yuv_to_rgb", defines, nullptr, entry,
                                target, D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
  if (FAILED(hr)) {
    std::string text;
    if (errors) text.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    spdlog::warn("D3d11Renderer: shader {} failed to compile (0x{:08x}): {}", entry, hr_code(hr), text);
    // A null blob tells create_shaders that this entry point or variant is unavailable.
    return nullptr;
  }
  return code;
}

}  // namespace

// Holds all device objects and the per-path textures. Every member function runs with the
// renderer's mutex held by its caller.
struct D3d11Renderer::State {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<IDXGISwapChain1> swap_chain;
  ComPtr<ID3D11RenderTargetView> render_target_view;
  ComPtr<ID3D11Texture2D> back_buffer;
  ComPtr<ID3D11VideoDevice> video_device;
  ComPtr<ID3D11VideoContext> video_context;
  ComPtr<ID3D11VideoProcessor> video_processor;
  ComPtr<ID3D11VideoProcessorEnumerator> vp_enumerator;
  ComPtr<ID3D11VideoProcessorOutputView> output_view;
  // Size of the swap-chain buffers. The processor's destination rect and the shader viewport both
  // cover it.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Cleared by shutdown and by a device loss in present. Every public drawing call returns early
  // while it is false.
  bool initialized = false;
  // Set only when IDXGIFactory5 reports tearing support. When set, both the swap-chain flags and
  // each Present carry the tearing flag.
  bool tearing = false;
  std::uint64_t frames_presented = 0;
  // Input and output size the processor and its enumerator were made for. blt rebuilds them when
  // the NV12 texture's size differs.
  std::uint32_t vp_width = 0;
  std::uint32_t vp_height = 0;

  // Video-processor input: the picture written into a CPU-writable NV12
  // texture, copied into one the processor reads.
  ComPtr<ID3D11Texture2D> nv12_staging;
  ComPtr<ID3D11Texture2D> nv12_texture;
  // Even-rounded size of the NV12 textures, zero while none exist.
  std::uint32_t nv12_width = 0;
  std::uint32_t nv12_height = 0;

  // Shader path.
  static constexpr int kYuv420p = 0;
  static constexpr int kNv12 = 1;
  // True only when every shader-path object was created. A partial failure leaves the created
  // objects in place but unused until release_all.
  bool shaders_ready = false;
  ComPtr<ID3D11VertexShader> vertex_shader;
  ComPtr<ID3D11PixelShader> pixel_shaders[2];
  ComPtr<ID3D11InputLayout> input_layout;
  ComPtr<ID3D11Buffer> vertex_buffer;
  ComPtr<ID3D11Buffer> constant_buffer;
  // Point sampling is used when the picture and window sizes match, linear filtering otherwise.
  ComPtr<ID3D11SamplerState> point_sampler;
  ComPtr<ID3D11SamplerState> linear_sampler;
  ComPtr<ID3D11RasterizerState> rasterizer;
  // NV12 uses the first two planes (R8 luma, R8G8 interleaved chroma). YUV420P uses all three as
  // R8.
  ComPtr<ID3D11Texture2D> planes[3];
  ComPtr<ID3D11ShaderResourceView> plane_views[3];
  // None means no usable plane textures. prepare_plane_textures leaves it None on failure, and
  // render_frame checks for that.
  DecodedFrame::Format tex_format = DecodedFrame::Format::None;
  std::uint32_t tex_width = 0;
  std::uint32_t tex_height = 0;

  // The last picture, kept in the input textures of the path that drew it.
  bool has_picture = false;
  // Records which path's input textures hold the kept picture, so draw_last_picture repeats the
  // same path.
  bool picture_on_vp = false;
  // The picture's own size, not rounded to even. It is used as the processor's source rect.
  std::uint32_t picture_width = 0;
  std::uint32_t picture_height = 0;
  // Colour range and matrix of the kept picture, reused by blt and draw_planes on every redraw.
  bool picture_full_range = false;
  bool picture_bt709 = false;

  bool create_render_target();
  bool create_video_processor(std::uint32_t w, std::uint32_t h);
  void release_video_processor();
  bool create_shaders();
  bool upload_nv12(const DecodedFrame& f);
  bool blt();
  void prepare_plane_textures(const DecodedFrame& f);
  void upload_planes(const DecodedFrame& f);
  void draw_planes();
  bool draw_last_picture();
  void release_all();
};

// The old views go first, because the new views must refer to the current buffer 0. output_view is
// dropped as well because it was made on the old back buffer; blt remakes it on demand.
bool D3d11Renderer::State::create_render_target() {
  render_target_view.Reset();
  back_buffer.Reset();
  output_view.Reset();
  HRESULT hr = swap_chain->GetBuffer(0, IID_PPV_ARGS(&back_buffer));
  if (FAILED(hr)) {
    spdlog::error("D3d11Renderer: GetBuffer failed (0x{:08x})", hr_code(hr));
    return false;
  }
  hr = device->CreateRenderTargetView(back_buffer.Get(), nullptr, &render_target_view);
  if (FAILED(hr)) {
    spdlog::error("D3d11Renderer: CreateRenderTargetView failed (0x{:08x})", hr_code(hr));
    back_buffer.Reset();
    return false;
  }
  return true;
}

// Keeps video_device and video_context; create_video_processor and release_all drop those too.
void D3d11Renderer::State::release_video_processor() {
  video_processor.Reset();
  vp_enumerator.Reset();
  output_view.Reset();
}

bool D3d11Renderer::State::create_video_processor(std::uint32_t w, std::uint32_t h) {
  // Releasing everything first means a failure anywhere below leaves video_processor null.
  // render_frame and resize then stop using this path until the next initialize.
  release_video_processor();
  video_device.Reset();
  video_context.Reset();
  // The query fails on a device without the video interfaces. In that case the shader path is the
  // only one.
  if (FAILED(device.As(&video_device)) || FAILED(context.As(&video_context))) {
    video_device.Reset();
    video_context.Reset();
    return false;
  }
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc{};
  desc.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  desc.InputWidth = w;
  desc.InputHeight = h;
  desc.OutputWidth = w;
  desc.OutputHeight = h;
  desc.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
  // Input and output have the same size; scaling to the window comes from the rects that blt sets.
  if (FAILED(video_device->CreateVideoProcessorEnumerator(&desc, &vp_enumerator))) return false;
  UINT in_support = 0;
  UINT out_support = 0;
  // The path needs NV12 input and BGRA output, which is the swap chain's format. Lacking either,
  // the enumerator is dropped and the processor is not made.
  if (FAILED(vp_enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &in_support)) ||
      !(in_support & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT) ||
      FAILED(vp_enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_B8G8R8A8_UNORM, &out_support)) ||
      !(out_support & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT)) {
    vp_enumerator.Reset();
    return false;
  }
  if (FAILED(video_device->CreateVideoProcessor(vp_enumerator.Get(), 0, &video_processor))) {
    vp_enumerator.Reset();
    return false;
  }
  // Pictures are shown as decoded: no driver enhancements.
  video_context->VideoProcessorSetStreamAutoProcessingMode(video_processor.Get(), 0, FALSE);
  vp_width = w;
  vp_height = h;
  spdlog::debug("D3d11Renderer: video processor created for NV12→BGRA ({}x{})", w, h);
  return true;
}

bool D3d11Renderer::State::create_shaders() {
  const ComPtr<ID3DBlob> vs = compile_shader("vs_main", "vs_4_0", nullptr);
  const D3D_SHADER_MACRO nv12_defines[] = {{"NV12", "1"}, {nullptr, nullptr}};
  const ComPtr<ID3DBlob> ps[2] = {compile_shader("ps_main", "ps_4_0", nullptr),
                                  compile_shader("ps_main", "ps_4_0", nv12_defines)};
  if (!vs || !ps[0] || !ps[1]) return false;
  if (FAILED(device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, &vertex_shader)))
    return false;
  for (int i = 0; i < 2; ++i)
    if (FAILED(device->CreatePixelShader(ps[i]->GetBufferPointer(), ps[i]->GetBufferSize(), nullptr,
                                         &pixel_shaders[i])))
      return false;
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  if (FAILED(device->CreateInputLayout(elements, 2, vs->GetBufferPointer(), vs->GetBufferSize(), &input_layout)))
    return false;

  D3D11_BUFFER_DESC vb{};
  vb.ByteWidth = sizeof(kQuad);
  vb.Usage = D3D11_USAGE_IMMUTABLE;
  vb.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA vb_data{};
  vb_data.pSysMem = kQuad;
  if (FAILED(device->CreateBuffer(&vb, &vb_data, &vertex_buffer))) return false;
  D3D11_BUFFER_DESC cb{};
  cb.ByteWidth = sizeof(ColourConstants);
  cb.Usage = D3D11_USAGE_DEFAULT;
  cb.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  if (FAILED(device->CreateBuffer(&cb, nullptr, &constant_buffer))) return false;

  D3D11_SAMPLER_DESC sd{};
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sd.MaxLOD = D3D11_FLOAT32_MAX;
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  if (FAILED(device->CreateSamplerState(&sd, &point_sampler))) return false;
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  if (FAILED(device->CreateSamplerState(&sd, &linear_sampler))) return false;

  D3D11_RASTERIZER_DESC rd{};
  rd.FillMode = D3D11_FILL_SOLID;
  rd.CullMode = D3D11_CULL_NONE;
  rd.DepthClipEnable = TRUE;
  if (FAILED(device->CreateRasterizerState(&rd, &rasterizer))) return false;
  return true;
}

// Writes the picture (NV12, or YUV420P interleaved to NV12) into the
// processor's input texture, (re)made at the picture's size rounded up to
// even (NV12 needs even sides).
bool D3d11Renderer::State::upload_nv12(const DecodedFrame& f) {
  // Example: a 1281x721 picture gets a 1282x722 texture. The extra column and row are never
  // written, and blt's source rect crops them.
  const std::uint32_t tw = (f.width + 1) & ~1u;
  const std::uint32_t th = (f.height + 1) & ~1u;
  if (!nv12_texture || nv12_width != tw || nv12_height != th) {
    nv12_texture.Reset();
    nv12_staging.Reset();
    D3D11_TEXTURE2D_DESC td{};
    td.Width = tw;
    td.Height = th;
    td.MipLevels = 1;
    td.ArraySize = 1;
    td.Format = DXGI_FORMAT_NV12;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_DEFAULT;
    td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // If the NV12 texture cannot be made with a shader-resource binding, it is made again with no
    // binding at all.
    if (FAILED(device->CreateTexture2D(&td, nullptr, &nv12_texture))) {
      td.BindFlags = 0;
      if (FAILED(device->CreateTexture2D(&td, nullptr, &nv12_texture))) return false;
    }
    // The same description is reused for the CPU-writable staging copy. If that fails, the default
    // texture is dropped too, so both are remade together.
    td.Usage = D3D11_USAGE_STAGING;
    td.BindFlags = 0;
    td.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (FAILED(device->CreateTexture2D(&td, nullptr, &nv12_staging))) {
      nv12_texture.Reset();
      return false;
    }
    // The size is recorded only after both textures exist, so a failure makes the next frame retry
    // creation.
    nv12_width = tw;
    nv12_height = th;
  }
  D3D11_MAPPED_SUBRESOURCE m{};
  if (FAILED(context->Map(nv12_staging.Get(), 0, D3D11_MAP_WRITE, 0, &m))) return false;
  auto* dst = static_cast<std::uint8_t*>(m.pData);
  // Copies f.width bytes of each luma row; render_frame has checked that the strides are at least
  // that long.
  for (std::uint32_t y = 0; y < f.height; ++y)
    std::memcpy(dst + static_cast<std::size_t>(y) * m.RowPitch, f.planes[0] + static_cast<std::size_t>(y) * f.strides[0],
                f.width);
  // The chroma plane follows the luma plane at the same pitch.
  std::uint8_t* uv = dst + static_cast<std::size_t>(m.RowPitch) * th;
  // Chroma is half size rounded up: a width of 1281 gives 641 chroma samples, or 1282 bytes per
  // interleaved NV12 row.
  const std::uint32_t cw = (f.width + 1) / 2;
  const std::uint32_t ch = (f.height + 1) / 2;
  for (std::uint32_t y = 0; y < ch; ++y) {
    std::uint8_t* row = uv + static_cast<std::size_t>(y) * m.RowPitch;
    if (f.format == DecodedFrame::Format::NV12) {
      std::memcpy(row, f.planes[1] + static_cast<std::size_t>(y) * f.strides[1], 2 * cw);
    } else {
      const std::uint8_t* u = f.planes[1] + static_cast<std::size_t>(y) * f.strides[1];
      const std::uint8_t* v = f.planes[2] + static_cast<std::size_t>(y) * f.strides[2];
      // The separate U and V rows of YUV420P are interleaved into NV12's UV pairs, U first.
      for (std::uint32_t x = 0; x < cw; ++x) {
        row[2 * x] = u[x];
        row[2 * x + 1] = v[x];
      }
    }
  }
  context->Unmap(nv12_staging.Get(), 0);
  // The CPU writes only the staging texture; CopyResource moves its contents into the texture the
  // processor reads.
  context->CopyResource(nv12_texture.Get(), nv12_staging.Get());
  return true;
}

// Converts and scales the kept NV12 texture into the back buffer with the
// video processor.
bool D3d11Renderer::State::blt() {
  // A picture of another even-rounded size rebuilds the processor. A failed rebuild leaves it
  // released, which switches the processor path off until the next initialize.
  if (nv12_width != vp_width || nv12_height != vp_height) {
    spdlog::info("D3d11Renderer: input texture {}x{} != VP {}x{}, recreating", nv12_width, nv12_height, vp_width,
                 vp_height);
    if (!create_video_processor(nv12_width, nv12_height)) {
      spdlog::warn("D3d11Renderer: video processor unavailable for {}x{}", nv12_width, nv12_height);
      return false;
    }
  }
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC ivd{};
  ivd.FourCC = 0;
  ivd.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  ivd.Texture2D.MipSlice = 0;
  ivd.Texture2D.ArraySlice = 0;
  // A new input view is made on every call and released on return.
  ComPtr<ID3D11VideoProcessorInputView> input_view;
  if (FAILED(video_device->CreateVideoProcessorInputView(nv12_texture.Get(), vp_enumerator.Get(), &ivd,
                                                          &input_view)))
    return false;
  // output_view is dropped whenever the back buffer or the processor changes, and is remade here
  // on the current back buffer.
  if (!output_view) {
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC ovd{};
    ovd.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    ovd.Texture2D.MipSlice = 0;
    if (FAILED(video_device->CreateVideoProcessorOutputView(back_buffer.Get(), vp_enumerator.Get(), &ovd,
                                                             &output_view)))
      return false;
  }
  // The source is the picture's own size and the destination is the whole window, so the processor
  // stretches the picture over the window.
  const RECT src{0, 0, static_cast<LONG>(picture_width), static_cast<LONG>(picture_height)};
  const RECT dst{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  ID3D11VideoProcessor* vp = video_processor.Get();
  video_context->VideoProcessorSetStreamSourceRect(vp, 0, TRUE, &src);
  video_context->VideoProcessorSetStreamDestRect(vp, 0, TRUE, &dst);
  video_context->VideoProcessorSetOutputTargetRect(vp, TRUE, &dst);
  // YCbCr_Matrix 1 selects BT.709 and 0 selects BT.601. The input range follows the picture, and
  // the output is always full-range RGB.
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE in{};
  in.Usage = 0;
  in.RGB_Range = 0;
  in.YCbCr_Matrix = picture_bt709 ? 1 : 0;
  in.Nominal_Range = picture_full_range ? D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255
                                        : D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235;
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE out{};
  out.Usage = 0;
  out.RGB_Range = 0;
  out.Nominal_Range = D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255;
  video_context->VideoProcessorSetStreamColorSpace(vp, 0, &in);
  video_context->VideoProcessorSetOutputColorSpace(vp, &out);
  D3D11_VIDEO_PROCESSOR_STREAM stream{};
  stream.Enable = TRUE;
  stream.OutputIndex = 0;
  stream.InputFrameOrField = 0;
  stream.pInputSurface = input_view.Get();
  // Draws one stream, at output frame index 0, into the back buffer's output view.
  const HRESULT hr = video_context->VideoProcessorBlt(vp, output_view.Get(), 0, 1, &stream);
  if (FAILED(hr)) {
    spdlog::warn("D3d11Renderer: VideoProcessorBlt failed (0x{:08x})", hr_code(hr));
    return false;
  }
  return true;
}

// (Re)allocates the plane textures when the picture's size or layout
// changes; otherwise they are reused and only their contents replaced.
void D3d11Renderer::State::prepare_plane_textures(const DecodedFrame& f) {
  // The textures are reused only when format, size and the textures themselves all match. A None
  // tex_format always falls through to creation.
  if (f.format == tex_format && f.width == tex_width && f.height == tex_height && planes[0]) return;
  if (tex_format != DecodedFrame::Format::None) {
    spdlog::info("D3d11Renderer: input picture {}x{} != textures {}x{}, recreating", f.width, f.height, tex_width,
                 tex_height);
  }
  for (int i = 0; i < 3; ++i) {
    plane_views[i].Reset();
    planes[i].Reset();
  }
  // tex_format stays None until every plane exists, so a failure below reports no textures to
  // render_frame.
  tex_format = DecodedFrame::Format::None;
  const bool nv12 = f.format == DecodedFrame::Format::NV12;
  const std::uint32_t cw = (f.width + 1) / 2;
  const std::uint32_t ch = (f.height + 1) / 2;
  const int count = nv12 ? 2 : 3;
  for (int i = 0; i < count; ++i) {
    D3D11_TEXTURE2D_DESC td{};
    // Plane 0 is full size; the chroma planes are half size rounded up.
    td.Width = i == 0 ? f.width : cw;
    td.Height = i == 0 ? f.height : ch;
    td.MipLevels = 1;
    td.ArraySize = 1;
    td.Format = i == 1 && nv12 ? DXGI_FORMAT_R8G8_UNORM : DXGI_FORMAT_R8_UNORM;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_DEFAULT;
    td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    HRESULT hr = device->CreateTexture2D(&td, nullptr, &planes[i]);
    if (SUCCEEDED(hr)) hr = device->CreateShaderResourceView(planes[i].Get(), nullptr, &plane_views[i]);
    if (FAILED(hr)) {
      spdlog::error("D3d11Renderer: plane texture {} failed (0x{:08x})", i, hr_code(hr));
      // Any failure releases every plane, so no half-made set is kept.
      for (int k = 0; k < 3; ++k) {
        plane_views[k].Reset();
        planes[k].Reset();
      }
      return;
    }
  }
  tex_format = f.format;
  tex_width = f.width;
  tex_height = f.height;
  spdlog::debug("D3d11Renderer: plane textures created for {}→RGB ({}x{})", nv12 ? "NV12" : "YUV420P", f.width,
                f.height);
}

// Relies on prepare_plane_textures having made textures of this frame's format and size. Each
// plane's stride is passed as its row pitch, so the padding between rows is skipped.
void D3d11Renderer::State::upload_planes(const DecodedFrame& f) {
  const int count = f.format == DecodedFrame::Format::NV12 ? 2 : 3;
  for (int i = 0; i < count; ++i)
    context->UpdateSubresource(planes[i].Get(), 0, nullptr, f.planes[i], static_cast<UINT>(f.strides[i]), 0);
}

// Draws the kept plane textures over the whole back buffer (stretched).
void D3d11Renderer::State::draw_planes() {
  // The constants are rebuilt and uploaded on every draw from the kept picture's range and matrix.
  const ColourConstants cc = colour_constants(picture_full_range, picture_bt709);
  context->UpdateSubresource(constant_buffer.Get(), 0, nullptr, &cc, 0, 0);
  ID3D11RenderTargetView* rtv = render_target_view.Get();
  // Every stage the draw uses is set here rather than assumed from an earlier draw, because the
  // immediate context is also used by the overlay.
  context->OMSetRenderTargets(1, &rtv, nullptr);
  context->OMSetBlendState(nullptr, nullptr, 0xffffffff);
  context->OMSetDepthStencilState(nullptr, 0);
  D3D11_VIEWPORT vp{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  context->RSSetViewports(1, &vp);
  context->RSSetState(rasterizer.Get());
  context->IASetInputLayout(input_layout.Get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  const UINT stride = sizeof(Vertex);
  const UINT offset = 0;
  ID3D11Buffer* vb = vertex_buffer.Get();
  context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  context->VSSetShader(vertex_shader.Get(), nullptr, 0);
  context->GSSetShader(nullptr, nullptr, 0);
  const bool nv12 = tex_format == DecodedFrame::Format::NV12;
  context->PSSetShader(pixel_shaders[nv12 ? kNv12 : kYuv420p].Get(), nullptr, 0);
  ID3D11Buffer* cb = constant_buffer.Get();
  context->PSSetConstantBuffers(0, 1, &cb);
  // The NV12 shader does not read t2; binding plane 0 there keeps all three slots filled.
  ID3D11ShaderResourceView* views[3] = {plane_views[0].Get(), plane_views[1].Get(),
                                        nv12 ? plane_views[0].Get() : plane_views[2].Get()};
  context->PSSetShaderResources(0, 3, views);
  // One picture pixel per window pixel: point sampling gives the same
  // result; scaled pictures are filtered.
  ID3D11SamplerState* sampler =
      tex_width == width && tex_height == height ? point_sampler.Get() : linear_sampler.Get();
  context->PSSetSamplers(0, 1, &sampler);
  context->Draw(4, 0);
  // Unbinding leaves no plane view bound to the pixel stage once the draw is issued.
  ID3D11ShaderResourceView* none[3] = {nullptr, nullptr, nullptr};
  context->PSSetShaderResources(0, 3, none);
}

// False when the kept picture could not be drawn (the video processor
// refused it again); the caller then clears instead.
bool D3d11Renderer::State::draw_last_picture() {
  // Returns false when the picture was drawn by the processor and the processor is no longer
  // present.
  if (picture_on_vp) return video_processor && blt();
  draw_planes();
  return true;
}

// Releases the child objects first, then runs ClearState on the context, and releases the swap
// chain, context and device last. It can run repeatedly, since every step only resets or zeroes.
void D3d11Renderer::State::release_all() {
  release_video_processor();
  video_context.Reset();
  video_device.Reset();
  nv12_staging.Reset();
  nv12_texture.Reset();
  nv12_width = nv12_height = 0;
  for (int i = 0; i < 3; ++i) {
    plane_views[i].Reset();
    planes[i].Reset();
  }
  tex_format = DecodedFrame::Format::None;
  tex_width = tex_height = 0;
  vertex_shader.Reset();
  pixel_shaders[0].Reset();
  pixel_shaders[1].Reset();
  input_layout.Reset();
  vertex_buffer.Reset();
  constant_buffer.Reset();
  point_sampler.Reset();
  linear_sampler.Reset();
  rasterizer.Reset();
  shaders_ready = false;
  has_picture = false;
  render_target_view.Reset();
  back_buffer.Reset();
  if (context) context->ClearState();
  swap_chain.Reset();
  context.Reset();
  device.Reset();
}

D3d11Renderer::D3d11Renderer() : s_(std::make_unique<State>()) {}

D3d11Renderer::~D3d11Renderer() {
  shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  s_->release_all();  // whatever a device loss left behind
}

// The pointer stays valid only while State holds the device, that is, until shutdown or the next
// initialize.
void* D3d11Renderer::device() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->device.Get();
}

void* D3d11Renderer::context() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->context.Get();
}

std::uint64_t D3d11Renderer::frames_presented() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->frames_presented;
}
bool D3d11Renderer::is_initialized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->initialized;
}
bool D3d11Renderer::uses_video_processor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reflects the current state: it is false after a failed rebuild has released the processor,
  // even if initialize made one.
  return s_->video_processor != nullptr;
}
std::uint32_t D3d11Renderer::width() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->width;
}
std::uint32_t D3d11Renderer::height() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->height;
}

// The given size becomes the size of the swap-chain buffers and of the render target.
bool D3d11Renderer::initialize(SDL_Window* window, std::uint32_t width, std::uint32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_locked();
  State& s = *s_;
  // shutdown_locked releases nothing when not initialized, as after a device loss, so leftovers
  // are released here as well.
  s.release_all();
  s.width = width;
  s.height = height;
  // Every failure below goes through this lambda, which logs, releases everything and returns
  // false, so no partial device outlives a failed initialize.
  const auto fail = [&s](const char* what) {
    if (what) spdlog::error("{}", what);
    s.release_all();
    return false;
  };

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info)) {
    spdlog::error("D3d11Renderer: SDL_GetWindowWMInfo failed: {}", window ? SDL_GetError() : "no window");
    return fail("D3d11Renderer: failed to create device/swapchain");
  }
  // A handle that names no window (destroyed under SDL) is no handle.
  const HWND hwnd = info.subsystem == SDL_SYSWM_WINDOWS ? info.info.win.window : nullptr;
  if (!hwnd || !IsWindow(hwnd)) {
    spdlog::error("D3d11Renderer: SDL_GetWindowWMInfo failed: {}", "no Win32 window");
    return fail("D3d11Renderer: failed to create device/swapchain");
  }

  // Feature level 11_1 is tried first, then 11_0. kMaxSide is the 11_0 texture limit.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  D3D_FEATURE_LEVEL level{};
  // D3D11_CREATE_DEVICE_VIDEO_SUPPORT is needed for the video processor interfaces.
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_VIDEO_SUPPORT,
                                 levels, 2, D3D11_SDK_VERSION, &s.device, &level, &s.context);
  if (FAILED(hr)) {
    // A device without video support still draws through the shaders.
    spdlog::warn("D3d11Renderer: D3D11CreateDevice with video support failed (0x{:08x}), trying without",
                 hr_code(hr));
    hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &s.device,
                           &level, &s.context);
  }
  if (FAILED(hr)) {
    spdlog::error("D3d11Renderer: D3D11CreateDevice failed (0x{:08x})", hr_code(hr));
    return fail("D3d11Renderer: failed to create device/swapchain");
  }
  ComPtr<ID3D10Multithread> multithread;
  // Protection is turned on only when the device exposes ID3D10Multithread; otherwise the step is
  // skipped without error.
  if (SUCCEEDED(s.device.As(&multithread))) multithread->SetMultithreadProtected(TRUE);

  ComPtr<IDXGIDevice> dxgi_device;
  ComPtr<IDXGIAdapter> adapter;
  ComPtr<IDXGIFactory2> factory;
  // The factory is taken from the device's own adapter, so the swap chain comes from the factory
  // that owns the device.
  hr = s.device.As(&dxgi_device);
  if (SUCCEEDED(hr)) hr = dxgi_device->GetAdapter(&adapter);
  if (SUCCEEDED(hr)) hr = adapter->GetParent(IID_PPV_ARGS(&factory));
  if (FAILED(hr)) {
    spdlog::error("D3d11Renderer: CreateSwapChainForHwnd failed (0x{:08x})", hr_code(hr));
    return fail("D3d11Renderer: failed to create device/swapchain");
  }
  ComPtr<IDXGIFactory5> factory5;
  // Tearing is queried only through IDXGIFactory5; with an older factory tearing stays false.
  if (SUCCEEDED(factory.As(&factory5))) {
    BOOL allow = FALSE;
    s.tearing = SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allow, sizeof(allow))) &&
                allow;
  }

  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = width;
  desc.Height = height;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.Stereo = FALSE;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // Two buffers are used with flip discard. Stretch scaling lets DXGI fit the buffers to the
  // window until resize brings them to the new size.
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  desc.Flags = s.tearing ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0;
  hr = factory->CreateSwapChainForHwnd(s.device.Get(), hwnd, &desc, nullptr, nullptr, &s.swap_chain);
  // An invalid-call result skips the flip-sequential retry and fails directly.
  if (FAILED(hr) && hr != DXGI_ERROR_INVALID_CALL) {
    // Systems before Windows 10 know only the sequential flip model.
    spdlog::warn("D3d11Renderer: flip-discard swap chain refused (0x{:08x}), trying flip-sequential", hr_code(hr));
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    hr = factory->CreateSwapChainForHwnd(s.device.Get(), hwnd, &desc, nullptr, nullptr, &s.swap_chain);
  }
  if (FAILED(hr)) {
    spdlog::error("D3d11Renderer: CreateSwapChainForHwnd failed (0x{:08x})", hr_code(hr));
    return fail("D3d11Renderer: failed to create device/swapchain");
  }
  // The window's own fullscreen toggle is used, not DXGI's Alt+Enter.
  factory->MakeWindowAssociation(hwnd, DXGI_MWA_NO_ALT_ENTER);
  spdlog::info("D3d11Renderer: D3D11 device created (level 0x{:04x})", static_cast<unsigned>(level));

  // Without a render target there is nothing to draw into, so this failure ends initialization.
  if (!s.create_render_target()) return fail("D3d11Renderer: failed to create render target");

  // The processor is first made at the window size. blt rebuilds it for the first picture when
  // that picture's even-rounded size differs.
  const bool vp = s.create_video_processor(width, height);
  if (!vp) {
    s.release_video_processor();
    s.video_device.Reset();
    s.video_context.Reset();
  }
  s.shaders_ready = s.create_shaders();
  if (vp) {
    spdlog::info("D3d11Renderer: converting pictures with the video processor");
    if (!s.shaders_ready) spdlog::warn("D3d11Renderer: shaders unavailable, no stand-by for the video processor");
  } else if (s.shaders_ready) {
    spdlog::warn("D3d11Renderer: video processor unavailable, will use shaders");
  } else {
    spdlog::error("D3d11Renderer: neither the video processor nor the shaders are available");
    return fail("D3d11Renderer: failed to create device/swapchain");
  }

  s.initialized = true;
  s.frames_presented = 0;
  spdlog::info("D3d11Renderer: initialized {}x{} (tearing={})", width, height, s.tearing);
  return true;
}

// Returns the microseconds spent uploading and converting, or 0 when the frame was rejected or
// neither path could draw it.
float D3d11Renderer::render_frame(const DecodedFrame& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  // A frame rejected here leaves the previous picture and has_picture untouched.
  if (!s.initialized || !s.render_target_view || !f.has_picture() || f.width == 0 || f.height == 0 ||
      f.width > kMaxSide || f.height > kMaxSide || !f.planes[0] || !f.planes[1])
    return 0.0f;
  const bool nv12 = f.format == DecodedFrame::Format::NV12;
  // NV12 chroma rows hold cw interleaved pairs, so they need 2*cw bytes; YUV420P chroma rows need
  // cw bytes each.
  const int cw = static_cast<int>((f.width + 1) / 2);
  // Rows shorter than the picture would make the upload read past the planes.
  if (f.strides[0] < static_cast<int>(f.width) || f.strides[1] < (nv12 ? 2 * cw : cw) ||
      (!nv12 && (!f.planes[2] || f.strides[2] < cw)))
    return 0.0f;
  const std::uint64_t t0 = now_us();
  s.picture_width = f.width;
  s.picture_height = f.height;
  s.picture_full_range = f.full_range;
  s.picture_bt709 = f.bt709;
  // Cleared before drawing, so a frame that fails on both paths leaves nothing for
  // redraw_last_frame.
  s.has_picture = false;
  // If the processor path fails, this same frame falls through to the shaders. The next frame
  // tries the processor again if it still exists.
  if (s.video_processor && s.upload_nv12(f) && s.blt()) {
    s.picture_on_vp = true;
    s.has_picture = true;
  } else if (s.shaders_ready) {
    s.prepare_plane_textures(f);
    // Texture creation failed; nothing is kept to redraw.
    if (s.tex_format == DecodedFrame::Format::None) return 0.0f;
    s.upload_planes(f);
    s.picture_on_vp = false;
    s.has_picture = true;
    s.draw_planes();
  } else {
    return 0.0f;
  }
  return static_cast<float>(now_us() - t0);
}

void D3d11Renderer::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  // Clears only the back buffer. The kept picture survives, so a later redraw_last_frame still
  // shows it.
  if (!s.initialized || !s.render_target_view) return;
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  s.context->ClearRenderTargetView(s.render_target_view.Get(), black);
}

bool D3d11Renderer::redraw_last_frame() {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  // Returns false when nothing is kept, as right after resize or after a frame that failed.
  if (!s.initialized || !s.has_picture || !s.render_target_view) return false;
  return s.draw_last_picture();
}

void D3d11Renderer::bind_overlay_target() {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  // Restores the back buffer as render target, with a full-window viewport, for the overlay drawn
  // over the picture.
  if (!s.initialized || !s.render_target_view) return;
  ID3D11RenderTargetView* rtv = s.render_target_view.Get();
  s.context->OMSetRenderTargets(1, &rtv, nullptr);
  D3D11_VIEWPORT vp{0.0f, 0.0f, static_cast<float>(s.width), static_cast<float>(s.height), 0.0f, 1.0f};
  s.context->RSSetViewports(1, &vp);
}

void D3d11Renderer::present() {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  if (!s.initialized || !s.swap_chain) return;
  // Sync interval 0 presents without waiting for the vertical blank.
  const HRESULT hr = s.swap_chain->Present(0, s.tearing ? DXGI_PRESENT_ALLOW_TEARING : 0);
  if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) {
    spdlog::error("D3d11Renderer: device lost during Present (0x{:08x})", hr_code(hr));
    // Only device removal or reset switches the renderer off. Every later call then returns early
    // until initialize runs again, and the objects remain until release_all.
    s.initialized = false;
    return;
  }
  // Counts every present that is not reported as device loss, including other failures.
  ++s.frames_presented;
}

void D3d11Renderer::resize(std::uint32_t width, std::uint32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  if (!s.initialized || (width == s.width && height == s.height)) return;
  spdlog::info("D3d11Renderer: resizing {}x{} → {}x{}", s.width, s.height, width, height);
  // Every view on the swap chain's buffers goes before ResizeBuffers.
  s.context->OMSetRenderTargets(0, nullptr, nullptr);
  s.render_target_view.Reset();
  s.back_buffer.Reset();
  s.output_view.Reset();
  s.has_picture = false;
  // Flushing lets the context drop deferred references to the released views before ResizeBuffers.
  s.context->Flush();
  // A buffer count of zero and DXGI_FORMAT_UNKNOWN keep the existing count and format. The tearing
  // flag is passed again, as it was at creation.
  const HRESULT hr = s.swap_chain->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN,
                                                 s.tearing ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);
  if (FAILED(hr)) {
    spdlog::error("D3d11Renderer: ResizeBuffers failed (0x{:08x})", hr_code(hr));
    // width and height keep their old values, matching the buffers that were left unchanged.
    s.create_render_target();  // the buffers keep their old size
    return;
  }
  // The stored size and the views move to the new size only after ResizeBuffers succeeds.
  s.width = width;
  s.height = height;
  s.create_render_target();
  // An existing processor is rebuilt at the new window size. If that fails, only the shaders
  // remain.
  if (s.video_processor && !s.create_video_processor(width, height)) {
    spdlog::warn("D3d11Renderer: video processor unavailable, will use shaders");
    s.release_video_processor();
  }
}

void D3d11Renderer::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_locked();
}

void D3d11Renderer::shutdown_locked() {
  State& s = *s_;
  // Not initialized covers never initialized, already shut down and after a device loss. In those
  // cases the destructor and initialize do the release.
  if (!s.initialized) return;
  s.release_all();
  s.initialized = false;
  // frames_presented is kept until the next initialize resets it.
  spdlog::info("D3d11Renderer: shutdown ({} frames presented)", s.frames_presented);
}

}  // namespace ov
