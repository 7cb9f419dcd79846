# Installs the built library into a temporary prefix, then builds and runs a
# tiny consumer once through find_package(zefra) and once through pkg-config.
include(${CMAKE_CURRENT_LIST_DIR}/consumer.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

# Consumer 1: CMake package.
set(cm ${WORK_DIR}/cmake_consumer)
file(MAKE_DIRECTORY ${cm})
file(WRITE ${cm}/CMakeLists.txt
"cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(zefra CONFIG REQUIRED)
add_executable(app main.c)
target_link_libraries(app zefra::zefra)
")
file(WRITE ${cm}/main.c
"#include <zefra.h>
#include <stdio.h>
int main(void) {
  int a, b, c;
  zefra_opt o = zefra_create(ZEFRA_LN_COBYLA, 3);
  zefra_version(&a, &b, &c);
  if (!o || a != 2) return 1;
  zefra_destroy(o);
  printf(\"%s\\n\", zefra_algorithm_name(ZEFRA_LN_COBYLA));
  return 0;
}
")
zefra_run_cmake_consumer(${cm} ${prefix} "CMake consumer")

# Consumer 2: pkg-config.
find_program(CC_EXE NAMES cc gcc REQUIRED)
zefra_pkg_config_flags(${prefix} flags)
zefra_run_program(${CC_EXE} ${cm}/main.c ${WORK_DIR}/pc_app "pkg-config consumer" -std=c99 ${flags})
# Every algorithm id through the installed header, under valgrind when present.
execute_process(COMMAND ${CC_EXE} -std=c99 -pedantic -Werror ${SOURCE_DIR}/tests/install/every_algorithm.c
                        ${flags} -o ${WORK_DIR}/every_algorithm RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building every_algorithm against the install failed")
endif()
find_program(VALGRIND valgrind)
if(VALGRIND)
  execute_process(COMMAND ${VALGRIND} --quiet --error-exitcode=3 --leak-check=full
                          --errors-for-leak-kinds=definite,indirect ${WORK_DIR}/every_algorithm
                  RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${WORK_DIR}/every_algorithm RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "every_algorithm failed (exit ${rc})")
endif()
message(STATUS "both consumers built and ran")
