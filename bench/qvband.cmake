# qvband: the whole band of the triad example, J = 0..30, on 1, 2 and 4 threads.
if(NOT TARGET benchmark::benchmark)
  find_package(benchmark REQUIRED)
endif()
add_executable(bench_qvband ${CMAKE_CURRENT_LIST_DIR}/bench_qvband.cpp)
target_link_libraries(bench_qvband PRIVATE qv_band benchmark::benchmark)
target_compile_definitions(bench_qvband PRIVATE QV_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
