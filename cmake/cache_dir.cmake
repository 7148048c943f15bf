# The folder tools/deps builds the static libraries into.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(KORVANE_CACHE_ROOT "$ENV{XDG_CACHE_HOME}/korvane")
else()
  set(KORVANE_CACHE_ROOT "$ENV{HOME}/.cache/korvane")
endif()
