# The technician endpoint: request intake, login, and the replies on the
# objects, maintenance cards and events of a technician. Included from this
# folder's CMakeLists.txt.
set(tech_sources
  ${CMAKE_CURRENT_LIST_DIR}/tech_replies.cc
  ${CMAKE_CURRENT_LIST_DIR}/tech_request.cc
)
set(tech_deps gate_xml gate_platform)
# Reading tables and the day journal, once the table engine, the replica and
# the journal are in the tree.
if(TARGET gate_tables AND TARGET gate_journal AND TARGET gate_replica)
  list(APPEND tech_sources
    ${CMAKE_CURRENT_LIST_DIR}/tech_field_reader.cc
    ${CMAKE_CURRENT_LIST_DIR}/tech_tables.cc
    ${CMAKE_CURRENT_LIST_DIR}/tech_table_index.cc
    ${CMAKE_CURRENT_LIST_DIR}/tech_events.cc
    ${CMAKE_CURRENT_LIST_DIR}/tech_login.cc
    ${CMAKE_CURRENT_LIST_DIR}/tech_endpoint.cc
  )
  list(APPEND tech_deps gate_tables gate_journal gate_replica gate_common)
endif()
gate_library(gate_tech_endpoint SOURCES ${tech_sources} DEPS ${tech_deps})
