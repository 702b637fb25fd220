# printertest.exe: the Windows program, a GUI-subsystem executable whose one resource is its
# application manifest. Included by app/CMakeLists.txt on Windows builds, after printertest_core.
enable_language(RC)

# The manifest names the processor architecture of the image it is embedded in: Windows refuses
# to start an image whose manifest names another one. The release build is 32-bit x86.
if(CMAKE_CXX_COMPILER_ARCHITECTURE_ID MATCHES "^ARM64")
  set(MANIFEST_ARCH arm64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(MANIFEST_ARCH amd64)
else()
  set(MANIFEST_ARCH X86)
endif()

# The .rc names the manifest by a relative path, so both go side by side into the build tree.
set(_win32_src ${CMAKE_CURRENT_LIST_DIR})
set(_win32_gen ${CMAKE_CURRENT_BINARY_DIR}/win32)
configure_file(${_win32_src}/printertest.manifest.in ${_win32_gen}/printertest.manifest @ONLY)
configure_file(${_win32_src}/printertest.rc ${_win32_gen}/printertest.rc COPYONLY)

add_executable(printertest WIN32 ${_win32_src}/main_win32.cpp ${_win32_gen}/printertest.rc)
# The system libraries come with the Win32 surface, through printertest_core.
target_link_libraries(printertest PRIVATE printertest_core)
set_source_files_properties(${_win32_gen}/printertest.rc PROPERTIES
  OBJECT_DEPENDS ${_win32_gen}/printertest.manifest)

if(MINGW)
  # Everything of the compiler's own runtime goes into the image: it needs only system DLLs.
  target_link_options(printertest PRIVATE -static -static-libgcc -static-libstdc++)
  # No link time in the image's header: two builds of the same sources give the same bytes.
  target_link_options(printertest PRIVATE -Wl,--no-insert-timestamp)
elseif(MSVC)
  # The static C runtime for every part of the program, and no linker-made manifest: the one
  # in the .rc is the image's only manifest.
  set_property(TARGET printertest printertest_core app_obj console_obj rawprint_obj
    PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  target_link_options(printertest PRIVATE /MANIFEST:NO)
endif()
