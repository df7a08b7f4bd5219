# Shared build settings and the helpers that keep every folder a one-line change.

add_library(orvalis_warnings INTERFACE)
target_compile_options(orvalis_warnings INTERFACE -Wall -Wextra -Wpedantic)

# orvalis_library(<folder> [DEPS ...]): the folder's *.cpp become library orvalis_<folder>.
function(orvalis_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  file(GLOB hdrs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  file(GLOB qrcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.qrc)
  set(deps)
  foreach(d IN LISTS ARG_DEPS)
    if(d MATCHES "::")
      list(APPEND deps ${d})
    else()
      list(APPEND deps orvalis_${d})
    endif()
  endforeach()
  if(srcs)
    add_library(orvalis_${folder} STATIC ${srcs} ${hdrs} ${qrcs})
    target_include_directories(orvalis_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(orvalis_${folder} PUBLIC ${deps} PRIVATE orvalis_warnings)
    target_compile_definitions(orvalis_${folder} PUBLIC
      ORVALIS_VERSION="${PROJECT_VERSION}"
      ORVALIS_AUTHOR_NAME="${ORVALIS_AUTHOR_NAME}"
      ORVALIS_AUTHOR_EMAIL="${ORVALIS_AUTHOR_EMAIL}"
      ORVALIS_WEB_ADDRESS="${ORVALIS_WEB_ADDRESS}")
  else()
    add_library(orvalis_${folder} INTERFACE)
    target_include_directories(orvalis_${folder} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(orvalis_${folder} INTERFACE ${deps})
  endif()
endfunction()

# orvalis_test(<folder> [QT] [DEPS ...]): tests/<folder>/*.cpp become test_<folder>, run by ctest.
# QT selects a main that creates a QApplication on the offscreen platform.
function(orvalis_test folder)
  cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${folder} ${srcs})
  set(deps)
  foreach(d IN LISTS ARG_DEPS)
    if(d MATCHES "::")
      list(APPEND deps ${d})
    else()
      list(APPEND deps orvalis_${d})
    endif()
  endforeach()
  if(ARG_QT)
    target_link_libraries(test_${folder} PRIVATE orvalis_testmain_qt)
  else()
    target_link_libraries(test_${folder} PRIVATE orvalis_testmain)
  endif()
  target_link_libraries(test_${folder} PRIVATE orvalis_testsupport ${deps} GTest::gtest GTest::gmock orvalis_warnings)
  target_compile_definitions(test_${folder} PRIVATE
    ORVALIS_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    ORVALIS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
