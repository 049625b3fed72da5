# quarn_unity(<target> <folder>)
# Compiles the target's sources in batches of QUARN_UNITY_BATCH files: the
# files of a folder share most of their headers, which are then parsed once
# per batch instead of once per file.  A source with options of its own
# (rulecode.cpp, callshapes.cpp) is compiled alone as before.  Left out:
# the folders whose files each declare one class with the same local names
# (its method table, its type constants), and the few files elsewhere whose
# file-local names meet another file's.
set(QUARN_UNITY_BATCH 8 CACHE STRING "Sources compiled together in one unity file")
set(QUARN_UNITY_SKIP_FOLDERS core/builtins runtime/natives runtime/debug)
set(QUARN_UNITY_SKIP_FILES runtime/vm/threadregistry.cpp runtime/vm/vmclass.cpp
    core/sema/countedloop.cpp)
function(quarn_unity target folder)
  if(folder IN_LIST QUARN_UNITY_SKIP_FOLDERS)
    return()
  endif()
  foreach(file ${QUARN_UNITY_SKIP_FILES})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUARN_UNITY_BATCH})
endfunction()

# quarn_folder_library(<folder> [deps...])
# Builds every .cpp under <folder> (recursively) into the static library
# quarn_<folder with / as _>. A folder that has no sources yet defines nothing,
# so the layout can fill in one issue at a time.
function(quarn_folder_library folder)
  string(REPLACE "/" "_" name "quarn_${folder}")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  set(deps ${ARGN})
  # Skip dependencies that do not exist yet, walking down to the nearest one that does.
  set(real_deps)
  foreach(d ${deps})
    if(TARGET ${d})
      list(APPEND real_deps ${d})
    else()
      get_property(fallback GLOBAL PROPERTY ${d}_FALLBACK)
      if(fallback)
        list(APPEND real_deps ${fallback})
      endif()
    endif()
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    quarn_unity(${name} ${folder})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${folder})
    if(real_deps)
      target_link_libraries(${name} PUBLIC ${real_deps})
    endif()
    set_property(GLOBAL PROPERTY ${name}_FALLBACK ${name})
  else()
    set_property(GLOBAL PROPERTY ${name}_FALLBACK "${real_deps}")
  endif()
endfunction()

# quarn_debug_variant(<folder>)
# The same sources as <folder>'s library built once more with debug support:
# quarn_<folder>_debug, which hands QUARN_DEBUG_SUPPORT to everything that
# links it and links the debug variant of each dependency that has one.  The
# plain library is the release variant.
function(quarn_debug_variant folder)
  string(REPLACE "/" "_" name "quarn_${folder}")
  if(NOT TARGET ${name})
    return()
  endif()
  get_target_property(srcs ${name} SOURCES)
  get_target_property(deps ${name} LINK_LIBRARIES)
  add_library(${name}_debug STATIC ${srcs})
  quarn_unity(${name}_debug ${folder})
  target_include_directories(${name}_debug PUBLIC ${CMAKE_SOURCE_DIR}/${folder})
  target_compile_definitions(${name}_debug PUBLIC QUARN_DEBUG_SUPPORT)
  foreach(d ${deps})
    if(TARGET ${d}_debug)
      target_link_libraries(${name}_debug PUBLIC ${d}_debug)
    else()
      target_link_libraries(${name}_debug PUBLIC ${d})
    endif()
  endforeach()
endfunction()

# The library a test folder links: the folder's own library, or the nearest
# one below it; of a folder built in two variants, the debug one (a superset
# of the release one).
function(quarn_library_for folder out)
  string(REPLACE "/" "_" name "quarn_${folder}")
  if(TARGET ${name}_debug)
    set(${out} ${name}_debug PARENT_SCOPE)
  elseif(TARGET ${name})
    set(${out} ${name} PARENT_SCOPE)
  else()
    get_property(fallback GLOBAL PROPERTY ${name}_FALLBACK)
    if(fallback AND TARGET ${fallback}_debug)
      set(fallback ${fallback}_debug)
    endif()
    set(${out} "${fallback}" PARENT_SCOPE)
  endif()
endfunction()
