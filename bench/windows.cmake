# Benchmark programs of the Windows build (not run by the tests).
add_executable(bench_md5file ${CMAKE_SOURCE_DIR}/bench/md5file_bench.cpp)
target_link_libraries(bench_md5file PRIVATE pelmo)
target_include_directories(bench_md5file PRIVATE ${CMAKE_SOURCE_DIR})

# The floor of a bootstrap run, and a window that keeps Wine's desktop alive
# through the rounds (run by bench/run-floor).
add_executable(bench_floor WIN32 EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/floor_bench.cpp)
add_executable(bench_desktop WIN32 EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/desktop_hold.cpp)

# SHA-256 throughput per block function (run by bench/run-sha256).
add_executable(bench_sha256 EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/sha256_bench.cpp)
target_link_libraries(bench_sha256 PRIVATE pelmo)
target_include_directories(bench_sha256 PRIVATE ${CMAKE_SOURCE_DIR})
