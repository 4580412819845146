# The technician endpoint's request intake.
if(TARGET gate_tech_endpoint AND TARGET gate_station_data)
  gate_fuzzer(fuzz_tech_request
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tech_request_fuzzer.cc
    DEPS gate_tech_endpoint gate_station_data
  )
endif()
