# The GIF rows of the codec benchmark: our reader and writer (gif_bench) and giflib alone
# (gif_bench_peer, built only where giflib's development files are installed; the
# benchmark's run script installs them). Included by bench/codecs/CMakeLists.txt.
add_executable(gif_bench gif_bench.cpp)
target_link_libraries(gif_bench PRIVATE gx_codecs gx_files)

find_path(GIFLIB_INCLUDE_DIR gif_lib.h)
find_library(GIFLIB_LIBRARY gif)
if(GIFLIB_INCLUDE_DIR AND GIFLIB_LIBRARY)
  add_executable(gif_bench_peer gif_bench_peer.cpp)
  target_include_directories(gif_bench_peer PRIVATE ${PROJECT_SOURCE_DIR} ${GIFLIB_INCLUDE_DIR})
  target_link_libraries(gif_bench_peer PRIVATE ${GIFLIB_LIBRARY})
endif()
