# Third-party libraries, all from Debian packages. The Linux build takes a
# static libcurl from tools/deps (KORVANE_NATIVE_CURL); the Windows build takes
# OpenSSL, libcurl and the single-header cpp-httplib from the prefix that
# tools/deps builds (KORVANE_WIN_PREFIX, set by the toolchain file), and
# libqrencode from a prefix of its own beside it (KORVANE_WIN_QRENCODE), so
# that an existing prefix gains it without building OpenSSL and curl again.
find_package(Threads REQUIRED)

# A static library that tools/deps built into `dir` (its include/ and lib/),
# linked with what follows `what`.
function(korvane_prebuilt target dir archive what)
  if(NOT EXISTS "${dir}/lib/${archive}")
    message(FATAL_ERROR "${what} missing in '${dir}': run tools/deps")
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${dir}/include)
  target_link_libraries(${target} INTERFACE ${dir}/lib/${archive} ${ARGN})
endfunction()

# cpp-httplib as its single header, for both builds (fetched by tools/deps).
include(${CMAKE_CURRENT_LIST_DIR}/cache_dir.cmake)
set(KORVANE_HTTPLIB "${KORVANE_CACHE_ROOT}/httplib" CACHE PATH "single cpp-httplib header fetched by tools/deps")
if(NOT EXISTS "${KORVANE_HTTPLIB}/include/httplib.h")
  message(FATAL_ERROR "cpp-httplib header missing in '${KORVANE_HTTPLIB}': run tools/deps")
endif()

if(WIN32)
  if(NOT KORVANE_WIN_PREFIX OR NOT EXISTS "${KORVANE_WIN_PREFIX}/lib/libcrypto.a")
    message(FATAL_ERROR "Windows libraries missing in '${KORVANE_WIN_PREFIX}': run tools/deps")
  endif()
  set(P ${KORVANE_WIN_PREFIX})

  add_library(korvane_openssl INTERFACE)
  target_include_directories(korvane_openssl SYSTEM INTERFACE ${P}/include)
  target_link_libraries(korvane_openssl INTERFACE ${P}/lib/libssl.a ${P}/lib/libcrypto.a
    ws2_32 crypt32 bcrypt advapi32 user32)

  # Imported, so that the link line puts OpenSSL after libcurl.a whichever
  # order the libraries that use both come in.
  add_library(korvane_curl STATIC IMPORTED)
  set_target_properties(korvane_curl PROPERTIES IMPORTED_LOCATION ${P}/lib/libcurl.a)
  target_compile_definitions(korvane_curl INTERFACE CURL_STATICLIB)
  target_link_libraries(korvane_curl INTERFACE korvane_openssl wldap32 normaliz)

  add_library(korvane_json INTERFACE)
  target_include_directories(korvane_json SYSTEM INTERFACE ${P}/include)

  set(KORVANE_WIN_QRENCODE "${KORVANE_WIN_PREFIX}-qrencode" CACHE PATH "static Windows libqrencode built by tools/deps")
  korvane_prebuilt(korvane_qrencode ${KORVANE_WIN_QRENCODE} libqrencode.a "Windows libqrencode")

  add_library(korvane_httplib INTERFACE)
  target_include_directories(korvane_httplib SYSTEM BEFORE INTERFACE ${KORVANE_HTTPLIB}/include)
  target_compile_definitions(korvane_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_LISTEN_BACKLOG=SOMAXCONN
    _WIN32_WINNT=0x0A00)
  target_link_libraries(korvane_httplib INTERFACE korvane_openssl ws2_32 crypt32)

  # GoogleTest from the sources that Debian's googletest package installs.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
else()
  find_package(PkgConfig REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  add_library(korvane_openssl INTERFACE)
  target_link_libraries(korvane_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)

  # A static libcurl with HTTP(S) over OpenSSL only, built by tools/deps:
  # Debian's shared one would load LDAP, Kerberos, SSH and GnuTLS into every
  # korvane process.
  set(KORVANE_NATIVE_CURL "${KORVANE_CACHE_ROOT}/native" CACHE PATH "static libcurl built by tools/deps")
  korvane_prebuilt(korvane_curl ${KORVANE_NATIVE_CURL} libcurl.a "static libcurl" korvane_openssl Threads::Threads)
  target_compile_definitions(korvane_curl INTERFACE CURL_STATICLIB)

  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  add_library(korvane_qrencode INTERFACE)
  target_link_libraries(korvane_qrencode INTERFACE PkgConfig::QRENCODE)

  find_package(nlohmann_json 3 REQUIRED)
  add_library(korvane_json INTERFACE)
  target_link_libraries(korvane_json INTERFACE nlohmann_json::nlohmann_json)

  add_library(korvane_httplib INTERFACE)
  target_include_directories(korvane_httplib SYSTEM BEFORE INTERFACE ${KORVANE_HTTPLIB}/include)
  target_compile_definitions(korvane_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_LISTEN_BACKLOG=SOMAXCONN)
  target_link_libraries(korvane_httplib INTERFACE korvane_openssl Threads::Threads)

  # Boost.Beast and Asio for the relay's server, header-only (libboost-dev).
  find_package(Boost 1.74 REQUIRED)
  add_library(korvane_boost INTERFACE)
  target_link_libraries(korvane_boost INTERFACE Boost::headers korvane_openssl Threads::Threads)
  target_compile_definitions(korvane_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)

  find_package(SQLite3 REQUIRED)
  # The relay embeds the web client with a generator of the standard library only.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The relay's PostgreSQL store (Debian's libpq-dev).
  pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
  include(GoogleTest)
endif()
