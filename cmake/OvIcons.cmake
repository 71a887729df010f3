# The application icon: drawn once as SVG (data/icons/orvanta.svg), rendered
# to the usual hicolor PNG sizes at build time with rsvg-convert, and built
# into the program (64x64 RGBA pixels for the windows, the SVG text for the
# per-user desktop registration) so nothing is read from disk at run time.
find_program(OV_RSVG_CONVERT rsvg-convert REQUIRED)

set(OV_ICON_SVG ${PROJECT_SOURCE_DIR}/data/icons/orvanta.svg)
set(OV_ICON_SIZES 16 22 24 32 48 64 128 256)
set(OV_ICON_DIR ${PROJECT_BINARY_DIR}/icons/hicolor)
set(OV_ICON_GEN_DIR ${PROJECT_BINARY_DIR}/generated)

set(_ov_pngs)
foreach(size ${OV_ICON_SIZES})
  set(png ${OV_ICON_DIR}/${size}x${size}/apps/orvanta.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OV_ICON_DIR}/${size}x${size}/apps
    COMMAND ${OV_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${OV_ICON_SVG}
    DEPENDS ${OV_ICON_SVG}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND _ov_pngs ${png})
endforeach()
add_custom_target(ov_icons ALL DEPENDS ${_ov_pngs})

# Host tool that turns the rendered PNG into a header (stb_image decodes it).
add_executable(ov-icon-embed ${PROJECT_SOURCE_DIR}/tools/icon_embed/icon_embed.cpp)
# A build step, not part of the program: no sanitizer may stop the build in
# the third-party decoder.
target_compile_options(ov-icon-embed PRIVATE -fno-sanitize=all)
target_link_options(ov-icon-embed PRIVATE -fno-sanitize=all)

add_custom_command(OUTPUT ${OV_ICON_GEN_DIR}/ov_icon_rgba.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OV_ICON_GEN_DIR}
  COMMAND ov-icon-embed rgba ${OV_ICON_DIR}/64x64/apps/orvanta.png ${OV_ICON_GEN_DIR}/ov_icon_rgba.h kIconRgba
  DEPENDS ov-icon-embed ${OV_ICON_DIR}/64x64/apps/orvanta.png
  COMMENT "Embedding the 64x64 window icon"
  VERBATIM)
add_custom_command(OUTPUT ${OV_ICON_GEN_DIR}/ov_icon_svg.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OV_ICON_GEN_DIR}
  COMMAND ov-icon-embed bytes ${OV_ICON_SVG} ${OV_ICON_GEN_DIR}/ov_icon_svg.h kIconSvg
  DEPENDS ov-icon-embed ${OV_ICON_SVG}
  COMMENT "Embedding the scalable icon"
  VERBATIM)

add_custom_target(ov_icon_headers DEPENDS ${OV_ICON_GEN_DIR}/ov_icon_rgba.h ${OV_ICON_GEN_DIR}/ov_icon_svg.h)

# Gives `target` the generated headers (include them by file name).
function(ov_embed_icon target)
  add_dependencies(${target} ov_icon_headers)
  target_include_directories(${target} PRIVATE ${OV_ICON_GEN_DIR})
endfunction()
