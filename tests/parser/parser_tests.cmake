# The host's statement parser (kiv/parser) with the module's grammar tables.
# The parser sources are compiled in directly rather than through kivhost: the
# parser depends on no other part of the host, and this keeps it so.
file(GLOB PARSER_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
file(GLOB PARSER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kiv/parser/*.cpp)
if(PARSER_TESTS)
  add_executable(parser_tests ${PARSER_TESTS} ${PARSER_SOURCES}
    ${PROJECT_SOURCE_DIR}/velmora/syntax/grammar_tables.cpp
    ${PROJECT_SOURCE_DIR}/velmora/syntax/zgetnmr.cpp)
  target_include_directories(parser_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(parser_tests PRIVATE GTest::gtest_main)
  target_compile_definitions(parser_tests PRIVATE KIV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(parser_tests DISCOVERY_TIMEOUT 60)
endif()
