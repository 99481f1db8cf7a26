# A translation catalogue of translations/ as a C++ table, for the programs that do not link Qt
# (scopectl, scope-sim): tools/ts_catalogue.py makes it again whenever the catalogue changes.
function(scope_text_table catalogue out)
  # Found here, in the function's own scope: the Python module chooses its interpreter itself.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_filename_component(folder ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/ts_catalogue.py
            ${PROJECT_SOURCE_DIR}/translations/${catalogue} ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/translations/${catalogue} ${PROJECT_SOURCE_DIR}/tools/ts_catalogue.py
    COMMENT "${catalogue} as a table"
    VERBATIM)
endfunction()
