# Sources are found by name so that adding a file needs no edit here:
#   NAME.cpp        part of the library
#   NAME_test.cpp   part of the library's test program
#   NAME_fuzz.cpp   a libFuzzer target of its own (QD_FUZZ builds only)

# qd_sources(OUT DIR...) collects the library sources of the given folders (not recursive).
function(qd_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(FILTER found EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# qd_prefixed(OUT DIR PREFIX...) collects the library sources of DIR whose names start with a prefix.
function(qd_prefixed out dir)
  set(result)
  foreach(prefix IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/${prefix}*.cpp)
    list(FILTER found EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# qd_unit(NAME [DIR dir] SOURCES... LIBS...) makes a static library; with no sources yet, an
# interface library, so that units not yet written can be linked by name.
#
# DIR is the folder whose headers the target offers. Headers are included by their path from the
# project's root ("dbf/base/QdDBFPrx.h"), but a target does not get the root on its include path:
# it gets a tree of its own in the build folder holding a link to DIR alone, and the trees of
# the targets it links. A unit that includes a header of a layer above it does not compile.
function(qd_unit name)
  cmake_parse_arguments(U "" "DIR" "SOURCES;LIBS" ${ARGN})
  if(U_SOURCES)
    add_library(${name} STATIC ${U_SOURCES})
    target_link_libraries(${name} PUBLIC ${U_LIBS})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${U_LIBS})
    set(scope INTERFACE)
  endif()
  if(U_DIR)
    qd_offer_headers(${name} ${scope} ${U_DIR})
  endif()
endfunction()

# qd_offer_headers(TARGET SCOPE DIR) puts DIR, under its path from the root, on TARGET's
# include path (see qd_unit).
function(qd_offer_headers target scope dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  set(tree ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${tree}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${tree}/${rel})
    file(CREATE_LINK ${dir} ${tree}/${rel} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${tree})
endfunction()

# qd_tests(NAME LIBS... DIRS dir... [PREFIXES p...]) builds one GoogleTest program from the
# folders' *_test.cpp (only those starting with a prefix, when prefixes are given). Every test
# program links the shared test support (platform/testing).
function(qd_tests name)
  if(NOT QD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;DIRS;PREFIXES" ${ARGN})
  if(NOT T_PREFIXES)
    set(T_PREFIXES "")
  endif()
  set(found_all)
  foreach(dir IN LISTS T_DIRS)
    foreach(prefix IN LISTS T_PREFIXES)
      file(GLOB found CONFIGURE_DEPENDS ${dir}/${prefix}*_test.cpp)
      list(APPEND found_all ${found})
    endforeach()
    if(T_PREFIXES STREQUAL "")
      file(GLOB found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
      list(APPEND found_all ${found})
    endif()
  endforeach()
  if(found_all)
    add_executable(${name} ${found_all})
    target_link_libraries(${name} PRIVATE ${T_LIBS} qd_testsupport GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QD_TEST_DATA=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# qd_fuzzers(LIBS... DIRS dir...) builds one libFuzzer program per *_fuzz.cpp.
function(qd_fuzzers)
  cmake_parse_arguments(F "" "" "LIBS;DIRS;PREFIXES" ${ARGN})
  if(NOT QD_FUZZ)
    return()
  endif()
  if(NOT F_PREFIXES)
    set(F_PREFIXES "")
  endif()
  foreach(dir IN LISTS F_DIRS)
    set(found)
    if(F_PREFIXES STREQUAL "")
      file(GLOB found CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
    endif()
    foreach(prefix IN LISTS F_PREFIXES)
      file(GLOB f CONFIGURE_DEPENDS ${dir}/${prefix}*_fuzz.cpp)
      list(APPEND found ${f})
    endforeach()
    foreach(src IN LISTS found)
      get_filename_component(stem ${src} NAME_WE)
      add_executable(${stem} ${src})
      target_compile_options(${stem} PRIVATE -fsanitize=fuzzer)
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${stem} PRIVATE ${F_LIBS})
      set_property(GLOBAL APPEND PROPERTY QD_FUZZ_TARGETS ${stem})
    endforeach()
  endforeach()
endfunction()
