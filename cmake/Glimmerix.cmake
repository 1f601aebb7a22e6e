# The libraries are compiled as unity builds: their sources in batches of
# GX_UNITY_BATCH files, each batch one unit, so the headers they share are read and
# compiled once a batch instead of once a file (most of a fresh build's time). Names at
# file scope (static functions and variables, anonymous-namespace helpers, macros) must
# therefore be unique within their library; a file that cannot share a unit (it is
# compiled with options of its own, or defines macros others define too) sets
# SKIP_UNITY_BUILD_INCLUSION. GX_UNITY_BATCH=0 puts a library in one unit; -DGX_UNITY=OFF
# compiles every file alone.
option(GX_UNITY "Compile the libraries as unity builds" ON)
set(GX_UNITY_BATCH 8 CACHE STRING "Sources per unit in the libraries' unity builds")
function(gx_unity name)
  if(GX_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${GX_UNITY_BATCH})
    # A unit includes its sources as if they were headers, so GCC takes a file's own type
    # with members of its anonymous namespace for a header's type that other units could
    # see differently; inside one source file that cannot happen.
    target_compile_options(${name} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
  endif()
endfunction()

# gx_library(<name> [DEPS <targets>...] [LIBS <system libs>...])
# One static library per folder, built from the .cpp and .c files directly in it.
# A folder without sources yet gives an interface library, so dependants still link.
function(gx_library name)
  cmake_parse_arguments(GX "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    gx_unity(${name})
    set_property(GLOBAL APPEND PROPERTY GX_LIBRARIES ${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${GX_DEPS} ${GX_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${GX_DEPS} ${GX_LIBS})
  endif()
endfunction()

# gx_fast_link(<target>)
# A test program: linked with lld where the toolchain has it (see the top CMakeLists).
function(gx_fast_link name)
  if(GX_HAVE_LLD)
    set_target_properties(${name} PROPERTIES GX_FAST_LINK ON)
    target_link_options(${name} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# gx_gtest(<name> SOURCES <files>... DEPS <targets>... [LABELS <labels>...])
# A GoogleTest program whose cases CTest runs one by one. Its sources are compiled in
# batches of up to eight as one unit each, so the GoogleTest headers are read once a
# batch: helpers at file scope (anonymous namespaces included) must not share a name with
# another file's of the same program.
function(gx_gtest name)
  cmake_parse_arguments(GX "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${GX_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # As in the libraries' units (gx_unity), a test file's fixtures live in its anonymous
  # namespace, which GCC takes for a header's once the file is included into a unit.
  target_compile_options(${name} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
  gx_fast_link(${name})
  target_link_libraries(${name} PRIVATE ${GX_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(properties ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
  if(GX_LABELS)
    list(APPEND properties LABELS "${GX_LABELS}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# gx_program_runtime(<program target>)
# The programs carry libstdc++ in themselves unless GX_SHARED_RUNTIME is set or the tree
# is built with the sanitizers (which expect the shared one): mapping and binding the
# shared copy at every start was about a tenth of an empty script's run. Plugins reach the
# program through C tables only, so no C++ object passes between the program's copy and a
# plugin's. The unwinder (libgcc_s) stays shared: an exception a plugin lets out unwinds
# through the program's frames to the program's catch, and two unwinders cannot share one
# unwinding (the program's copy aborted on the plugin's exception).
function(gx_program_runtime name)
  if(NOT GX_SHARED_RUNTIME AND NOT GX_SANITIZE AND NOT GX_FUZZ)
    target_link_options(${name} PRIVATE -static-libstdc++)
  endif()
endfunction()

# gx_check_player_blocks(<program target>)
# After each link, the program must carry every block the applet linker patches once;
# the link fails (and the program is removed) otherwise.
function(gx_check_player_blocks name)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/check_blocks.py $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()
