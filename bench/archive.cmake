# Payload unpacking benchmark (run by bench/run-archive, never by the tests).
add_executable(bench_archive EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/archive_bench.cpp)
target_link_libraries(bench_archive PRIVATE pelmo psapi)
target_include_directories(bench_archive PRIVATE ${CMAKE_SOURCE_DIR})
