# The core with the day files, the journal index and the service log wired
# to the link and the packet server, against the station simulator.
if(TARGET gate_stationsim AND TARGET gate_journal_writer)
  gate_test(datab_day_files_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/datab_day_files_test.cc
    DEPS gate_core gate_stationsim gate_journal_writer Boost::headers
  )
endif()
