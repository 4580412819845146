# Tests of the technician endpoint. Included from this folder's CMakeLists.txt.
gate_test(tech_endpoint_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tech_replies_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tech_request_test.cc
  DEPS gate_tech_endpoint
)
