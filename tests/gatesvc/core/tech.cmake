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
