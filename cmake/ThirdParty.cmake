# The LZMA SDK and, for Windows, minizip are compiled from the C sources that
# scripts/setup-deps.sh fetches from Debian's source packages into
# third_party/cache/. Nothing of them is kept in the repository.
set(PATCHER_CACHE_DIR ${PROJECT_SOURCE_DIR}/third_party/cache)
set(LZMA_SDK_DIR ${PATCHER_CACHE_DIR}/lzma CACHE PATH "Folder holding the LZMA SDK's C/ folder")
set(MINIZIP_SRC_DIR ${PATCHER_CACHE_DIR}/minizip CACHE PATH "Folder holding minizip's C sources")

set(_lzma_c ${LZMA_SDK_DIR}/C)
if(NOT EXISTS ${_lzma_c}/LzmaDec.c)
  message(FATAL_ERROR "LZMA SDK sources not found in ${_lzma_c}: run scripts/setup-deps.sh or set LZMA_SDK_DIR")
endif()

# What the patcher needs: the decoder, the x86 branch converter and SHA-1,
# built without threads.
add_library(lzma_sdk STATIC
  ${_lzma_c}/LzmaDec.c
  ${_lzma_c}/Bra86.c
  ${_lzma_c}/Sha1.c
  ${_lzma_c}/Sha1Opt.c
  ${_lzma_c}/CpuArch.c)
target_include_directories(lzma_sdk SYSTEM PUBLIC ${_lzma_c})
target_compile_definitions(lzma_sdk PRIVATE Z7_ST)
set_target_properties(lzma_sdk PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The SDK reads unaligned words on purpose where the CPU allows it.
target_compile_options(lzma_sdk PRIVATE -w -fno-sanitize=alignment)

# The encoder, for the payload writer only, with the two-thread match finder
# (one thread hashes ahead while the other searches the binary trees).
# LzmaEnc.c is compiled inside the delta encoder's file that adds coding on
# a preset dictionary to it, with the SDK's flags.
find_package(Threads REQUIRED)
add_library(lzma_sdk_encoder STATIC
  ${PROJECT_SOURCE_DIR}/delta/encoder/lzma_enc_on_base.c
  ${_lzma_c}/LzFind.c
  ${_lzma_c}/LzFindMt.c
  ${_lzma_c}/LzFindOpt.c
  ${_lzma_c}/Threads.c)
target_include_directories(lzma_sdk_encoder SYSTEM PUBLIC ${_lzma_c})
target_include_directories(lzma_sdk_encoder PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(lzma_sdk_encoder PUBLIC lzma_sdk Threads::Threads)
set_target_properties(lzma_sdk_encoder PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Its optimised match finder also shifts negative offsets on purpose. Its two
# threads poll each other's stop flags without a lock, by design; our code
# around it stays under ThreadSanitizer, which still sees the SDK's mutexes
# and events order the hand-over of every block.
target_compile_options(lzma_sdk_encoder PRIVATE -w -fno-sanitize=alignment,shift)
if(PATCHER_TSAN)
  target_compile_options(lzma_sdk_encoder PRIVATE -fno-sanitize=thread)
endif()

if(WIN32)
  if(NOT EXISTS ${MINIZIP_SRC_DIR}/zip.c)
    message(FATAL_ERROR "minizip sources not found in ${MINIZIP_SRC_DIR}: run scripts/setup-deps.sh or set MINIZIP_SRC_DIR")
  endif()
  # libz.a, not the import library of zlib1.dll: the program needs no DLL
  # beyond Windows' own.
  set(ZLIB_USE_STATIC_LIBS ON)
  if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
    unset(ZLIB_LIBRARY_RELEASE CACHE)  # found by an earlier configure
  endif()
  find_package(ZLIB REQUIRED)
  add_library(minizip STATIC
    ${MINIZIP_SRC_DIR}/ioapi.c
    ${MINIZIP_SRC_DIR}/zip.c
    ${MINIZIP_SRC_DIR}/unzip.c
    ${MINIZIP_SRC_DIR}/iowin32.c)
  # Headers are included as <minizip/zip.h> everywhere, as Debian installs them.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/minizip-include)
  file(CREATE_LINK ${MINIZIP_SRC_DIR} ${CMAKE_BINARY_DIR}/minizip-include/minizip SYMBOLIC)
  target_include_directories(minizip SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/minizip-include ${MINIZIP_SRC_DIR})
  target_compile_definitions(minizip PUBLIC NOCRYPT NOUNCRYPT)
  target_compile_options(minizip PRIVATE -w)
  target_link_libraries(minizip PUBLIC ZLIB::ZLIB)
else()
  find_package(ZLIB REQUIRED)
  find_path(MINIZIP_INCLUDE_DIR minizip/zip.h REQUIRED)
  find_library(MINIZIP_LIBRARY NAMES minizip REQUIRED)
  add_library(minizip INTERFACE)
  target_include_directories(minizip SYSTEM INTERFACE ${MINIZIP_INCLUDE_DIR})
  target_link_libraries(minizip INTERFACE ${MINIZIP_LIBRARY} ZLIB::ZLIB)
endif()
