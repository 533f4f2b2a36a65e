# The Debian package (cpack -G DEB, or ./dev.sh package): an FHS layout.
#
#   /usr/lib/vexora/     ovrascan, libovrascan.so, libqelda64a.so, Sifter.exe,
#                        AVScanner.ini and the default data set, and the
#                        scheduled-scan script. The product folder is the folder of
#                        the product module running the code, and the engine
#                        reads AVScanner.ini and the data set named in it from
#                        there, so everything it looks for lies in this one folder.
#   /usr/bin/ovrascan    a symbolic link to /usr/lib/vexora/ovrascan; the
#                        process's executable (/proc/self/exe) is the real file, so
#                        ovrascan still finds the component beside itself.
#   /usr/lib/python3/dist-packages/vexora   the Python package
#   /usr/lib/systemd/system/vexora-scan.{service,timer}   installed, not enabled
#   /usr/share/man/man1/ovrascan.1.gz       built from packaging/ovrascan.1.scd
#
# Only plain builds are packaged.
if(NOT VX_SANITIZER STREQUAL "")
  return()
endif()

set(VX_PACKAGE_VERSION 1.0.0)
set(VX_PKG_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VX_LIB_DIR lib/vexora)
set(VX_BUILD_BIN ${CMAKE_BINARY_DIR}/bin)
# Folders the install makes are 0755 whatever the umask: the product trusts its
# files only when no folder above them is writable by group or others.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Plain files first, so that install() makes their folders with those modes.
install(PROGRAMS ${VX_PKG_DIR}/vexora-scheduled-scan DESTINATION ${VX_LIB_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/AVScanner.ini ${PROJECT_SOURCE_DIR}/data/qelda/names.dat
              ${PROJECT_SOURCE_DIR}/data/qelda/scan.yar ${PROJECT_SOURCE_DIR}/data/qelda/clean.dat
        DESTINATION ${VX_LIB_DIR})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../${VX_LIB_DIR}/ovrascan ${CMAKE_BINARY_DIR}/packaging/ovrascan SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ovrascan DESTINATION bin)

# Debian ships its binaries stripped. Stripping drops an executable's appended
# signature, so a signed executable is signed again, with the build's signing
# key, once stripped. .note sections (the build ids the cache of verdicts keys
# on) stay.
find_program(VX_STRIP NAMES ${CMAKE_STRIP} strip REQUIRED)
set(VX_RESIGN "")
if(VX_SIGNING_KEY)
  set(VX_RESIGN "$<TARGET_FILE:vxsign>;--key;${VX_SIGNING_KEY};--cert;${VX_SIGNING_CERT}")
  if(VX_SIGNING_CHAIN)
    string(APPEND VX_RESIGN ";--chain;${VX_SIGNING_CHAIN}")
  endif()
  string(REPLACE ";" " " VX_RESIGN "${VX_RESIGN}")
endif()
# vx_install_stripped(TARGET MODE SIGNED strip-options...): installs the target's
# file stripped into /usr/lib/vexora, signed again when SIGNED.
function(vx_install_stripped target mode signed)
  set(out "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VX_LIB_DIR}/$<TARGET_FILE_NAME:${target}>")
  set(code "execute_process(COMMAND \"${VX_STRIP}\" ${ARGN} -o \"${out}\" \"$<TARGET_FILE:${target}>\" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD \"${out}\" FILE_PERMISSIONS ${mode})")
  if(signed AND VX_RESIGN)
    string(APPEND code "
execute_process(COMMAND ${VX_RESIGN} --in \"${out}\" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)")
  endif()
  install(CODE "${code}")
endfunction()
set(VX_EXEC_MODE OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(VX_FILE_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
vx_install_stripped(ovrascan "${VX_EXEC_MODE}" ON --remove-section=.comment)
vx_install_stripped(Sifter.exe "${VX_EXEC_MODE}" ON --remove-section=.comment)
vx_install_stripped(vx_ovrascan "${VX_FILE_MODE}" OFF --remove-section=.comment --strip-unneeded)
vx_install_stripped(vx_qelda "${VX_FILE_MODE}" OFF --remove-section=.comment --strip-unneeded)
install(FILES ${VX_PKG_DIR}/systemd/vexora-scan.service ${VX_PKG_DIR}/systemd/vexora-scan.timer
        DESTINATION lib/systemd/system)

if(TARGET vexora_native)
  install(DIRECTORY ${VX_BUILD_BIN}/vexora/ DESTINATION lib/python3/dist-packages/vexora
          PATTERN "__pycache__" EXCLUDE PATTERN "*.so" EXCLUDE)
  set(VX_PY_DIR "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages/vexora")
  install(CODE "execute_process(COMMAND \"${VX_STRIP}\" --remove-section=.comment --strip-unneeded
    -o \"${VX_PY_DIR}/$<TARGET_FILE_NAME:vexora_native>\" \"$<TARGET_FILE:vexora_native>\" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD \"${VX_PY_DIR}/$<TARGET_FILE_NAME:vexora_native>\" FILE_PERMISSIONS ${VX_FILE_MODE})")
endif()

# Debian's documentation files: the copyright and the changelog (gzip -9n).
set(VX_DOC_DIR share/doc/vexora)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n -c '${VX_PKG_DIR}/debian/changelog' > '${CMAKE_BINARY_DIR}/packaging/changelog.gz'"
  DEPENDS ${VX_PKG_DIR}/debian/changelog
  VERBATIM)
set(VX_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${VX_PKG_DIR}/debian/copyright DESTINATION ${VX_DOC_DIR})

# The manual page, from its scdoc source.
find_program(VX_SCDOC scdoc)
if(VX_SCDOC)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/ovrascan.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND sh -c "${VX_SCDOC} < '${VX_PKG_DIR}/ovrascan.1.scd' > '${CMAKE_BINARY_DIR}/packaging/ovrascan.1'"
    COMMAND gzip -9n -f ${CMAKE_BINARY_DIR}/packaging/ovrascan.1
    DEPENDS ${VX_PKG_DIR}/ovrascan.1.scd
    VERBATIM)
  list(APPEND VX_PACKAGE_FILES ${CMAKE_BINARY_DIR}/packaging/ovrascan.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/ovrascan.1.gz DESTINATION share/man/man1)
else()
  message(WARNING "scdoc not found: the manual page is not built or packaged")
endif()
add_custom_target(vx_package_files ALL DEPENDS ${VX_PACKAGE_FILES})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexora)
set(CPACK_PACKAGE_VERSION ${VX_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Vexora, Inc.")
set(CPACK_PACKAGE_CONTACT "Vexora packaging <packaging@vexora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "malware scan component for processes and files")
set(CPACK_PACKAGE_DESCRIPTION "Vexora scans the executable modules of every running process, and
files and folders, with YARA rules and file hashes. It provides the ovrascan
command, the scan component that scripts drive, its Python package, and a
systemd timer for a daily scan (installed, not enabled).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The component's Python extension is built for the build's python3.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= 3.11~), python3 (<< 3.12)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VX_PKG_DIR}/debian/postinst ${VX_PKG_DIR}/debian/prerm
    ${VX_PKG_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

# The package test: builds the package with cpack and checks it (see the script).
if(VX_BUILD_TESTS)
  add_test(NAME vx_package_tests COMMAND ${VX_PKG_DIR}/test-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(vx_package_tests PROPERTIES LABELS package)
endif()
