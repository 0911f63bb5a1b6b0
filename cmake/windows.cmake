# Libraries of the Windows build. Debian has no mingw builds of Boost's
# compiled parts, RE2, libcurl or GoogleTest, so:
# - Boost: the host's headers (Asio, Beast, JSON and URL header-only);
# - RE2: built here from Debian's source of the same version Linux links;
# - outgoing HTTP: WinHTTP through the platform layer;
# - everything linked statically, so that no MinGW DLL has to ship.
include(FetchContent)

set(TANSEL_OTHER_PLATFORM linux)

# Only Boost from /usr/include: the rest of that folder is glibc's.
set(TANSEL_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${TANSEL_BOOST_INCLUDE})
file(CREATE_LINK /usr/include/boost ${TANSEL_BOOST_INCLUDE}/boost SYMBOLIC)
# CLI11 is header-only and lives beside Boost in /usr/include.
file(CREATE_LINK /usr/include/CLI ${TANSEL_BOOST_INCLUDE}/CLI SYMBOLIC)

add_library(tansel_windows_base INTERFACE)
target_include_directories(tansel_windows_base SYSTEM INTERFACE ${TANSEL_BOOST_INCLUDE})
target_compile_definitions(tansel_windows_base INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN
  BOOST_ALL_NO_LIB)
# Static: no MinGW DLL has to ship; stripped in release builds.
target_link_options(tansel_windows_base INTERFACE -static $<$<CONFIG:Release>:-s>)
target_link_libraries(tansel_windows_base INTERFACE
  ws2_32 mswsock bcrypt iphlpapi winhttp shell32 ole32 uuid user32 crypt32)

# Boost.JSON and Boost.URL compiled once, in header-only mode.
add_library(tansel_boost_sources STATIC ${CMAKE_SOURCE_DIR}/cmake/windows/boost_sources.cpp)
target_link_libraries(tansel_boost_sources PUBLIC tansel_windows_base)

set(TANSEL_RE2_TARBALL ${CMAKE_SOURCE_DIR}/third_party/re2_20220601+dfsg.orig.tar.xz)
if(NOT EXISTS ${TANSEL_RE2_TARBALL})
  message(FATAL_ERROR "${TANSEL_RE2_TARBALL} is missing: run ./scripts/fetch-re2.sh (./scripts/setup.sh does)")
endif()
set(RE2_BUILD_TESTING OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
FetchContent_Declare(re2
  URL ${TANSEL_RE2_TARBALL}
  URL_HASH SHA256=3bc61251da3b0b97be40a8a127818c517c62516e4eda11fc901d29496663df54)
FetchContent_GetProperties(re2)
if(NOT re2_POPULATED)
  FetchContent_Populate(re2)
  # Debian's source leaves out RE2's generated tables; they are made here the
  # way Debian makes them, from the same Unicode data (unicode-data) that the
  # Linux library was built with, so both platforms match alike.
  set(re2_tables ${re2_SOURCE_DIR}/re2)
  if(NOT EXISTS ${re2_tables}/unicode_groups.cc)
    file(READ ${re2_tables}/unicode.py unicode_py)
    string(REGEX REPLACE "_UNICODE_DIR = \"[^\"]*\"" "_UNICODE_DIR = \"/usr/share/unicode\"" unicode_py "${unicode_py}")
    file(WRITE ${re2_tables}/unicode.py "${unicode_py}")
    foreach(table perl_groups unicode_casefold unicode_groups)
      if(table STREQUAL perl_groups)
        set(generator perl ${re2_tables}/make_perl_groups.pl)
      else()
        set(generator python3 ${re2_tables}/make_${table}.py)
      endif()
      execute_process(COMMAND ${generator} OUTPUT_FILE ${re2_tables}/${table}.cc.part
        WORKING_DIRECTORY ${re2_tables} COMMAND_ERROR_IS_FATAL ANY)
      file(RENAME ${re2_tables}/${table}.cc.part ${re2_tables}/${table}.cc)
    endforeach()
  endif()
  add_subdirectory(${re2_SOURCE_DIR} ${re2_BINARY_DIR} EXCLUDE_FROM_ALL)
endif()
# RE2's own sources are not ours to warn about.
target_compile_options(re2 PRIVATE -w)

set(TANSEL_PLATFORM_LIBRARIES tansel_windows_base tansel_boost_sources re2)
set(TANSEL_PROGRAM_RESOURCES ${CMAKE_SOURCE_DIR}/src/platform/windows/resources.rc)
