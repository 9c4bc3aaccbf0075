# Payload unpacking benchmark (run by bench/run-archive, never by the tests).
add_executable(bench_archive EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/archive_bench.cpp)
target_link_libraries(bench_archive PRIVATE pelmo psapi)
target_include_directories(bench_archive PRIVATE ${CMAKE_SOURCE_DIR})

# Step times of a bootstrap run (run by bench/run-archive).
add_executable(bench_setup EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/setup_bench.cpp)
target_link_libraries(bench_setup PRIVATE pelmo_driver shell32)
target_include_directories(bench_setup PRIVATE ${CMAKE_SOURCE_DIR})

# Cost of one log line, held and opened each time (run by bench/run-archive).
add_executable(bench_log EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/log_bench.cpp)
target_link_libraries(bench_log PRIVATE pelmo)
target_include_directories(bench_log PRIVATE ${CMAKE_SOURCE_DIR})
