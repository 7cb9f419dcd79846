# Installs the built library into a temporary prefix, then builds and runs a
# C++ consumer of zefra.hpp once through find_package(zefra) and once through
# pkg-config.
include(${CMAKE_CURRENT_LIST_DIR}/../install/consumer.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
if(NOT EXISTS ${prefix}/include/zefra.hpp)
  message(FATAL_ERROR "zefra.hpp is not installed beside zefra.h")
endif()

set(cm ${WORK_DIR}/cmake_consumer)
file(MAKE_DIRECTORY ${cm})
file(WRITE ${cm}/CMakeLists.txt
"cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(zefra CONFIG REQUIRED)
add_executable(app main.cpp)
target_link_libraries(app zefra::zefra)
")
file(WRITE ${cm}/main.cpp
"#include <zefra.hpp>
#include <cmath>
int main() {
  const double target = 0.75;
  zefra::optimizer opt(zefra::algorithm::LN_BOBYQA, 1);
  opt.set_min_objective([target](zefra::span<const double> x, zefra::span<double>) {
    return (x[0] - target) * (x[0] - target);
  });
  opt.set_lower_bounds1(-1);
  opt.set_upper_bounds1(1);
  opt.set_xtol_rel(1e-10);
  return std::fabs(opt.optimize({0}).x[0] - target) < 1e-6 ? 0 : 1;
}
")
zefra_run_cmake_consumer(${cm} ${prefix} "C++ CMake consumer")

zefra_pkg_config_flags(${prefix} flags)
zefra_run_program(${CXX_COMPILER} ${cm}/main.cpp ${WORK_DIR}/pc_app "C++ pkg-config consumer"
                  -std=c++17 ${flags})
message(STATUS "both C++ consumers built and ran")
