# Profile-guided optimisation of brask (optimised GCC build only).
#
# A compile spends its time over many small functions of the compiler's
# libraries, whose hot paths GCC cannot tell from the code alone.  The build
# therefore makes the compiler twice:
#   1. an instrumented copy of brask and its libraries, in a build of its own
#      below this one (build/pgo/gen, with QUARN_PGO_STAGE "generate"),
#      which compiles every program of tests/programs and examples
#      (tests/tools/pgo_train.sh) and leaves its counts in build/pgo/data;
#   2. the compiler's libraries and brask here, compiled with those counts.
# The language service, the tools and the unit tests link the same profiled
# libraries.
#
# GCC finds the counts of an object by the object's path below the build
# folder, and those of a function of file scope by that path as well: the
# copy is the same project in the same layout, so every path matches.  The
# profiled objects wait for the training (an order-only dependency): after a
# change only the objects whose sources changed compile again, with the
# counts of the new training.
include(ExternalProject)

set(QUARN_PGO_DIR ${CMAKE_BINARY_DIR}/pgo)
set(QUARN_PGO_LIBS quarn_core_base quarn_core_front quarn_core_model quarn_core_sema quarn_core_output
    quarn_core_builtins quarn_brask brask)

function(quarn_pgo_setup)
  foreach(target ${QUARN_PGO_LIBS})
    if(NOT TARGET ${target})
      return()
    endif()
  endforeach()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  # The copy is built with this build's compiler and flags: the counts only
  # fit code compiled the same way.
  ExternalProject_Add(quarn_pgo_generate
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    PREFIX ${QUARN_PGO_DIR}
    BINARY_DIR ${QUARN_PGO_DIR}/gen
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
               "-DCMAKE_C_FLAGS=$CACHE{CMAKE_C_FLAGS}" "-DCMAKE_CXX_FLAGS=$CACHE{CMAKE_CXX_FLAGS}"
               "-DCMAKE_C_FLAGS_${config}=$CACHE{CMAKE_C_FLAGS_${config}}"
               "-DCMAKE_CXX_FLAGS_${config}=$CACHE{CMAKE_CXX_FLAGS_${config}}"
               -DQUARN_UNITY_BATCH=${QUARN_UNITY_BATCH}
               -DQUARN_PGO_STAGE=generate -DQUARN_PGO_DATA=${QUARN_PGO_DIR}/data
               -DQUARN_PGO_GENERATED=${QUARN_GENERATED}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target brask
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${QUARN_PGO_DIR}/gen/bin/brask
    INSTALL_COMMAND ""
    DEPENDS quarn_grammar_generated)

  file(GLOB training CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/programs/*.brs ${CMAKE_SOURCE_DIR}/examples/*.brs)
  set(script ${CMAKE_SOURCE_DIR}/tests/tools/pgo_train.sh)
  add_custom_command(OUTPUT ${QUARN_PGO_DIR}/trained.stamp
    COMMAND sh ${script} ${QUARN_PGO_DIR}/gen/bin/brask ${QUARN_PGO_DIR}/data ${training}
    COMMAND ${CMAKE_COMMAND} -E touch ${QUARN_PGO_DIR}/trained.stamp
    DEPENDS quarn_pgo_generate ${QUARN_PGO_DIR}/gen/bin/brask ${script} ${training}
    COMMENT "Training brask for profile-guided optimisation" VERBATIM)
  add_custom_target(quarn_pgo_training DEPENDS ${QUARN_PGO_DIR}/trained.stamp)

  foreach(target ${QUARN_PGO_LIBS})
    # -fprofile-partial-training: code the training never ran keeps its
    # ordinary optimisation instead of being compiled for size.
    # -Wstringop-overflow, -Warray-bounds, -Wrestrict: inlined along the
    # profile's paths, GCC 12 follows the text helpers into branches their
    # lengths rule out and warns on them, differently with every new
    # profile; the builds without a profile (the plain, sanitizer and Clang
    # ones) keep all three.
    target_compile_options(${target} PRIVATE -fprofile-use=${QUARN_PGO_DIR}/data
      -fprofile-prefix-path=${CMAKE_BINARY_DIR} -fprofile-partial-training -Wno-missing-profile
      -Wno-stringop-overflow -Wno-array-bounds -Wno-restrict)
    add_dependencies(${target} quarn_pgo_training)
  endforeach()
  # With the counts, GCC inlines across files along the hot calls when brask
  # is linked with link-time optimisation.  The objects keep their ordinary
  # code as well, so every other program and test links them as before (with
  # lld, which leaves the intermediate code alone); brask is linked by the
  # GNU linker, which hands that code to the compiler.  -Wrestrict: GCC 12
  # misreads the C++ library's string insert once inlined across files.
  foreach(target ${QUARN_PGO_LIBS})
    target_compile_options(${target} PRIVATE -flto=auto -ffat-lto-objects)
  endforeach()
  # The GNU linker has no list of symbols to order by (brask/CMakeLists.txt):
  # the list becomes a linker script that places sections, and the link keeps
  # one section per function (cmake/order_script.sh), so that a compile maps
  # few pages of brask's code as with lld.
  get_target_property(options brask LINK_OPTIONS)
  list(FILTER options EXCLUDE REGEX "symbol-ordering")
  set_target_properties(brask PROPERTIES LINK_OPTIONS "${options}")
  target_link_options(brask PRIVATE -flto=auto -fuse-ld=bfd -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)
  set(order_file ${CMAKE_SOURCE_DIR}/brask/compile_order.txt)
  if(EXISTS ${order_file})
    set(archives)
    foreach(lib libc.a libm.a)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${lib}
        OUTPUT_VARIABLE archive OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(IS_ABSOLUTE "${archive}" AND EXISTS "${archive}")
        list(APPEND archives ${archive})
      endif()
    endforeach()
    set(script ${CMAKE_BINARY_DIR}/brask/compile_order.ld)
    add_custom_command(OUTPUT ${script}
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/order_script.sh ${order_file} ${CMAKE_NM} ${script} ${archives}
      DEPENDS ${order_file} ${CMAKE_SOURCE_DIR}/cmake/order_script.sh ${archives}
      COMMENT "Writing the code order of brask for the GNU linker" VERBATIM)
    add_custom_target(brask_code_order DEPENDS ${script})
    add_dependencies(brask brask_code_order)
    target_link_options(brask PRIVATE -ffunction-sections -Wl,-T,${script})
    set_property(TARGET brask APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
endfunction()
quarn_pgo_setup()
