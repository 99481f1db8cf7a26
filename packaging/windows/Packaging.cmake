# The Windows packages of the window, made on a Windows machine after the build (README,
# "Windows"): `cpack -G NSIS` for the installer with a Start-menu entry, `cpack -G ZIP` for the
# portable zip. Both hold the desktop component: scope.exe, scopectl.exe, Qt's libraries and
# plugins (copied by windeployqt at install time), the deployment file and the Qt translations.
if(SCOPE_BUILD_UI)
  # Qt's deployment tool sits beside qmake/moc in the kit's bin folder.
  get_target_property(SCOPE_QMAKE Qt6::qmake IMPORTED_LOCATION)
  get_filename_component(SCOPE_QT_BIN "${SCOPE_QMAKE}" DIRECTORY)
  find_program(SCOPE_WINDEPLOYQT windeployqt HINTS "${SCOPE_QT_BIN}" REQUIRED)
  install(CODE "
    execute_process(COMMAND \"${SCOPE_WINDEPLOYQT}\" --no-compiler-runtime --no-system-d3d-compiler
                    --no-opengl-sw --translations zh_CN,en --dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
                    \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/scope.exe\"
                    RESULT_VARIABLE deployed)
    if(NOT deployed EQUAL 0)
      message(FATAL_ERROR \"windeployqt failed (\${deployed})\")
    endif()" COMPONENT desktop)
  # The MSVC runtime beside the programs (the installer needs no redistributable).
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT desktop)
  include(InstallRequiredSystemLibraries)
endif()
# The deployment file beside the programs, where loadDeployment looks first.
install(FILES ${PROJECT_SOURCE_DIR}/config/deployment.ini DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_COMPONENTS_ALL desktop)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_NAME Scope)
set(CPACK_PACKAGE_VENDOR "The Scope developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of a two-channel digital oscilloscope")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Scope)
set(CPACK_PACKAGE_FILE_NAME "Scope-${PROJECT_VERSION}-win64")
# Start-menu entry: the window, named "Scope".
set(CPACK_PACKAGE_EXECUTABLES scope Scope)
set(CPACK_NSIS_DISPLAY_NAME Scope)
set(CPACK_NSIS_PACKAGE_NAME Scope)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\scope.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
set(CPACK_NSIS_MUI_FINISHPAGE_RUN scope.exe)
include(CPack)
