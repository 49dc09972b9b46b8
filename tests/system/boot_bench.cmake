# The boot benchmark (scripts/bench boot): boot_bench.py on this tree's k47-sim.
k47_benchmark(boot_benchmark SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_launcher.cpp)
if(TARGET boot_benchmark)
  add_dependencies(boot_benchmark k47-sim)
  target_compile_definitions(boot_benchmark PRIVATE
    K47_BENCH_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/boot_bench.py" K47_SIM="$<TARGET_FILE:k47-sim>" K47_BENCH_PEER="")
endif()
