# Tests of the technician endpoint. Included from this folder's CMakeLists.txt.
set(tech_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/tech_replies_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tech_request_test.cc
)
set(tech_test_deps gate_tech_endpoint)
# Requests against small stations in memory, once the station data and the
# journal writer are in the tree.
if(TARGET gate_tables AND TARGET gate_journal AND TARGET gate_replica AND
   TARGET gate_station_data AND TARGET gate_journal_writer)
  list(APPEND tech_test_sources
    ${CMAKE_CURRENT_LIST_DIR}/tech_endpoint_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tech_table_index_test.cc
  )
  list(APPEND tech_test_deps gate_station_data gate_journal_writer)
endif()
gate_test(tech_endpoint_tests SOURCES ${tech_test_sources} DEPS ${tech_test_deps})

# The real gatesvc replicating the demo station from stationsim, asked over
# HTTP.
if(TARGET gatesvc AND TARGET stationsim AND TARGET gate_station_data AND TARGET gate_journal_writer)
  gate_test(tech_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tech_process_test.cc
    DEPS gate_tech_endpoint gate_station_data gate_journal_writer Boost::headers
  )
  target_compile_definitions(tech_process_test PRIVATE
    GATESVC_PATH="$<TARGET_FILE:gatesvc>" GATE_STATIONSIM_PATH="$<TARGET_FILE:stationsim>")
  add_dependencies(tech_process_test gatesvc stationsim)
endif()
