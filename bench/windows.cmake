# Benchmark programs of the Windows build (not run by the tests).
add_executable(bench_md5file ${CMAKE_SOURCE_DIR}/bench/md5file_bench.cpp)
target_link_libraries(bench_md5file PRIVATE pelmo)
target_include_directories(bench_md5file PRIVATE ${CMAKE_SOURCE_DIR})
