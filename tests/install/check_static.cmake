# Builds the library as a static archive, installs it into a temporary prefix
# and links a C program against it twice: through `pkg-config --static` and
# through a C-only CMake project. Neither may need to name the C++ runtime.
include(${CMAKE_CURRENT_LIST_DIR}/consumer.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${CMAKE_GENERATOR}
                        -DCMAKE_BUILD_TYPE=Release -DZEFRA_STATIC=ON -DZEFRA_BUILD_TESTS=OFF
                        -DZEFRA_BUILD_EXAMPLES=OFF -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                        -DCMAKE_C_COMPILER=${C_COMPILER}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the static library failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel 4 RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the static library failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing the static library failed")
endif()
file(GLOB archive ${prefix}/lib*/libzefra.a)
file(GLOB shared ${prefix}/lib*/libzefra.so*)
if(NOT archive OR shared)
  message(FATAL_ERROR "the static install holds no libzefra.a, or a shared library too")
endif()

# A C program that runs an algorithm written in C++ (exceptions, containers).
set(main ${WORK_DIR}/main.c)
file(WRITE ${main}
"#include <zefra.h>
#include <math.h>
#include <stdio.h>
static double f(unsigned n, const double *x, double *g, void *d) {
  (void)n; (void)g; (void)d;
  return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] + 0.25) * (x[1] + 0.25);
}
int main(void) {
  double x[2] = {0.9, 0.9}, minf = 0;
  zefra_opt o = zefra_create(ZEFRA_GN_AGS, 2);
  zefra_result r;
  zefra_set_min_objective(o, f, NULL);
  zefra_set_lower_bounds1(o, -1);
  zefra_set_upper_bounds1(o, 1);
  zefra_set_maxeval(o, 300);
  r = zefra_optimize(o, x, &minf);
  zefra_destroy(o);
  printf(\"%d %g %g %g\\n\", (int)r, x[0], x[1], minf);
  return r > 0 && minf < 1e-3 ? 0 : 1;
}
")

# Consumer 1: pkg-config --static with the C compiler.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pcdirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
string(REPLACE ";" ":" pcpath "${pcdirs}")
set(ENV{PKG_CONFIG_PATH} ${pcpath})
execute_process(COMMAND ${PKG_CONFIG} --static --cflags --libs zefra
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know the static zefra")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${C_COMPILER} -std=c99 ${main} ${flags} -o ${WORK_DIR}/pc_static
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking a C program with pkg-config --static failed")
endif()
execute_process(COMMAND ${WORK_DIR}/pc_static RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the pkg-config --static consumer failed to run")
endif()

# Consumer 2: a CMake project that enables C only.
set(cm ${WORK_DIR}/cmake_consumer)
file(MAKE_DIRECTORY ${cm})
configure_file(${main} ${cm}/main.c COPYONLY)
file(WRITE ${cm}/CMakeLists.txt
"cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(zefra CONFIG REQUIRED)
add_executable(app main.c)
target_link_libraries(app zefra::zefra m)
")
zefra_run_cmake_consumer(${cm} ${prefix} "C-only CMake consumer of the static library" -DCMAKE_C_COMPILER=${C_COMPILER})
message(STATUS "both static consumers linked and ran")
