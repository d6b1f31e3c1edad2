# A td that is relinked or installed over another one keeps the settings that the one it replaces
# had saved into itself; tools/carry_settings.cpp moves the bytes.

set(TD_CARRY_SETTINGS_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../tools/carry_settings.cpp)
set(TD_CARRY_SETTINGS_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../src)

function(td_add_carry_settings_tool)
  if(NOT TARGET td_carry_settings)
    add_executable(td_carry_settings ${TD_CARRY_SETTINGS_SOURCE})
    target_include_directories(td_carry_settings PRIVATE ${TD_CARRY_SETTINGS_INCLUDE})
  endif()
endfunction()

# td_keep_saved_settings(TARGET): a relink of TARGET keeps the settings saved into the file it
# overwrites. Before the link the saved block is put aside, after it into the new file.
function(td_keep_saved_settings target)
  td_add_carry_settings_tool()
  add_dependencies(${target} td_carry_settings)
  set(stash ${CMAKE_CURRENT_BINARY_DIR}/${target}.saved-settings)
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND $<TARGET_FILE:td_carry_settings> take $<TARGET_FILE:${target}> ${stash} VERBATIM)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:td_carry_settings> give ${stash} $<TARGET_FILE:${target}> VERBATIM)
endfunction()

# td_install_keeping_saved_settings(TARGET DESTINATION): installs TARGET into DESTINATION (under
# the install prefix unless absolute); the installed file keeps the settings saved into the file
# it replaces.
function(td_install_keeping_saved_settings target destination)
  td_add_carry_settings_tool()
  set(tool "$<TARGET_FILE:td_carry_settings>")
  set(stash "${CMAKE_CURRENT_BINARY_DIR}/${target}.install-saved-settings")
  if(IS_ABSOLUTE "${destination}")
    set(installed "\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(installed
        "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  endif()
  install(CODE "
    execute_process(COMMAND \"${tool}\" take \"${installed}\" \"${stash}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"the settings saved in ${installed} cannot be kept\")
    endif()")
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
  install(CODE "
    execute_process(COMMAND \"${tool}\" give \"${stash}\" \"${installed}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"the settings saved in the replaced ${installed} were not kept\")
    endif()")
endfunction()
