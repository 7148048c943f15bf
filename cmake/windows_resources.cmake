# Windows resources of an executable: the application icon, rendered from its
# SVG source at build time, and the manifest.
if(WIN32)
  enable_language(RC)
endif()

# korvane_windows_resources(<target>)
function(korvane_windows_resources target)
  set(res ${PROJECT_SOURCE_DIR}/src/desktop/resources)
  set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_icon)
  set(ico ${icon_dir}/korvane.ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/gen_icon ${icon_dir}
    DEPENDS ${res}/icon.svg ${PROJECT_SOURCE_DIR}/tools/gen_icon
    COMMENT "Rendering the application icon"
    VERBATIM)

  # A target of their own because windres is not a compiler driver: the
  # project's warning flags would reach it as options it rejects.
  add_library(${target}_resources OBJECT ${res}/korvane.rc ${ico})
  set_property(TARGET ${target}_resources PROPERTY COMPILE_OPTIONS "")
  target_include_directories(${target}_resources PRIVATE ${icon_dir} ${res})
  # windres reports no dependencies, so name the files the .rc pulls in.
  set_property(SOURCE ${res}/korvane.rc APPEND PROPERTY OBJECT_DEPENDS ${ico} ${res}/korvane.manifest)
  target_link_libraries(${target} PRIVATE ${target}_resources)
endfunction()
