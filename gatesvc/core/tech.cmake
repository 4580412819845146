# The technician endpoint: request intake, login, and the replies on the
# objects, maintenance cards and events of a technician. Included from this
# folder's CMakeLists.txt.
gate_library(gate_tech_endpoint
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tech_replies.cc
    ${CMAKE_CURRENT_LIST_DIR}/tech_request.cc
  DEPS gate_xml gate_platform
)
