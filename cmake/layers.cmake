# The build knows the layers. Each room's library is linked to the rooms
# its arrows in docs/ARCHITECTURE.md allow, but a static archive alone lets
# a call upward through: the final link of the door pulls the room above
# anyway. So every room is linked once more into a program of its own
# (layer_check_<room>, part of every build; a tiny main), whole: every
# object of the room, used or not, with nothing beside it but the libraries
# it is linked to. A call into a room not among them is an undefined
# reference there, and the build stops with the room and the symbol named.
# The machine reaches the world through host/host.h, whose backend the
# program being linked picks (PELLORA_HOST); here the test host stands in.
# The rooms' objects carry link-time-optimisation code beside their plain
# code; these links take the plain code (no linker plugin), so they cost
# a fraction of a second each.
function(pellora_layer_check room)
  add_executable(layer_check_${room} ${CMAKE_SOURCE_DIR}/cmake/layer_check.cpp)
  set_target_properties(layer_check_${room} PROPERTIES PELLORA_HOST pellora_host_test)
  target_link_libraries(layer_check_${room} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${room}>")
  if(PELLORA_LTO)
    target_link_options(layer_check_${room} PRIVATE -fno-use-linker-plugin)
  endif()
endfunction()

if(NOT PELLORA_FUZZ)
  pellora_layer_check(pellora_door)
  foreach(room pellora_machine pellora_serial pellora_console pellora_io
      pellora_display pellora_menu pellora_session pellora_check)
    pellora_layer_check(${room})
  endforeach()
  foreach(room pellora_codepage pellora_vt pellora_cast pellora_host_files pellora_host_test
      ${PELLORA_HOST_ROOMS})
    pellora_layer_check(${room})
  endforeach()
  if(PELLORA_WEB)
    pellora_layer_check(pellora_tools_web)
  endif()
endif()
