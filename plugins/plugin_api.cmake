# The libraries the plugin service table hands to plugins, and the built-in font faces
# compiled in from the system's Bitstream Vera files (the bytes are generated into the
# build tree, never kept in the sources).
# (FreeType and libjpeg are bound on first use by the platform layer, which carries
# their headers.)
find_package(ZLIB REQUIRED)
target_link_libraries(gx_plugins PUBLIC ZLIB::ZLIB)

set(GX_VERA_DIR "/usr/share/fonts/truetype/ttf-bitstream-vera" CACHE PATH "Folder of the Bitstream Vera faces")
set(gx_font_sources)
foreach(pair "Vera.ttf:g_font_vera_sans" "VeraMono.ttf:g_font_vera_sans_mono" "VeraSe.ttf:g_font_vera_serif")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 file)
  list(GET parts 1 symbol)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${GX_VERA_DIR}/${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/font_data_embed.cmake
    DEPENDS "${GX_VERA_DIR}/${file}" ${CMAKE_CURRENT_SOURCE_DIR}/font_data_embed.cmake
    COMMENT "Embedding font ${file}")
  list(APPEND gx_font_sources "${out}")
endforeach()
target_sources(gx_plugins PRIVATE ${gx_font_sources})
