# The help library: its source is copied as KELMO.HLP beside the executable
# (top of the build tree), where the help manager looks first, and installed
# in share/kelmo, where it looks next.
set(KELMO_HELP_SOURCE ${CMAKE_CURRENT_LIST_DIR}/kelmo.hlp.src)
set(KELMO_HELP_LIBRARY ${CMAKE_BINARY_DIR}/KELMO.HLP)
add_custom_command(
  OUTPUT ${KELMO_HELP_LIBRARY}
  COMMAND ${CMAKE_COMMAND} -E copy ${KELMO_HELP_SOURCE} ${KELMO_HELP_LIBRARY}
  DEPENDS ${KELMO_HELP_SOURCE}
  COMMENT "Help library KELMO.HLP"
  VERBATIM)
add_custom_target(kelmo_helplib ALL DEPENDS ${KELMO_HELP_LIBRARY})
install(FILES ${KELMO_HELP_LIBRARY} DESTINATION ${CMAKE_INSTALL_DATADIR}/kelmo)
