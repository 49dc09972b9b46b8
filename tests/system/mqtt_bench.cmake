# The cloud bridge's benchmark (scripts/bench mqtt): mqtt_bench.py on this tree's k47-sim.
k47_benchmark(mqtt_benchmark SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_launcher.cpp)
if(TARGET mqtt_benchmark)
  add_dependencies(mqtt_benchmark k47-sim)
  target_compile_definitions(mqtt_benchmark PRIVATE
    K47_BENCH_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/mqtt_bench.py" K47_SIM="$<TARGET_FILE:k47-sim>" K47_BENCH_PEER="")
endif()
