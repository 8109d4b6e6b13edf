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
  foreach(room pellora_cast pellora_host_files pellora_host_test ${PELLORA_HOST_ROOMS})
    pellora_layer_check(${room})
  endforeach()
  if(PELLORA_WEB)
    pellora_layer_check(pellora_tools_web)
  endif()
endif()

# The tree is the map: a room is one folder and one library. Every library
# made by pellora_room takes its sources from its own folder alone, and every
# folder of src/ that holds .cpp files is the folder of exactly one room
# (src/ itself holds the programs' mains). Checked once the whole tree is
# configured, so a source added to a room later is seen too; a breach stops
# the configuration with the room and the file named.
function(pellora_check_rooms)
  get_property(rooms GLOBAL PROPERTY PELLORA_ROOMS)
  # A room this build leaves out (the web view without libmicrohttpd).
  get_property(unbuilt GLOBAL PROPERTY PELLORA_ROOMS_UNBUILT)
  set(claimed)
  foreach(room ${rooms})
    get_target_property(folder ${room} PELLORA_FOLDER)
    list(APPEND claimed ${folder})
    get_target_property(sources ${room} SOURCES)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
      cmake_path(GET source PARENT_PATH parent)
      cmake_path(RELATIVE_PATH parent BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
      if(NOT parent STREQUAL folder)
        message(FATAL_ERROR "Room ${room} (${folder}) takes ${source} from ${parent}: "
          "a room's library holds its own folder's files only.")
      endif()
    endforeach()
  endforeach()
  file(GLOB_RECURSE all_sources RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/*.cpp)
  foreach(source ${all_sources})
    cmake_path(GET source PARENT_PATH parent)
    if(parent STREQUAL "src")
      continue()
    endif()
    list(FIND claimed ${parent} at)
    list(FIND unbuilt ${parent} off)
    if(at LESS 0 AND off LESS 0)
      message(FATAL_ERROR "${source}: its folder ${parent} is no room's "
        "(pellora_room in CMakeLists.txt).")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES claimed)
  list(LENGTH claimed folders)
  list(LENGTH rooms count)
  if(NOT folders EQUAL count)
    message(FATAL_ERROR "Two rooms share a folder: ${rooms}")
  endif()
endfunction()
cmake_language(DEFER CALL pellora_check_rooms)
