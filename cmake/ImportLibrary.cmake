# station_import_library(<interface target> <def file> <dll name>)
# Links <interface target> against an import library made from our own .def, so a
# program binds to <dll name> by name and that DLL need not exist at build time.
function(station_import_library target def dll)
  get_filename_component(stem ${dll} NAME_WE)
  set(import_lib ${CMAKE_BINARY_DIR}/lib/lib${stem}-import.dll.a)
  add_custom_command(OUTPUT ${import_lib}
    COMMAND ${CMAKE_DLLTOOL} -d ${def} -D ${dll} -l ${import_lib}
    DEPENDS ${def}
    COMMENT "Import library for ${dll}")
  add_custom_target(${target}_import_library DEPENDS ${import_lib})
  add_dependencies(${target} ${target}_import_library)
  target_link_libraries(${target} INTERFACE ${import_lib})
endfunction()
