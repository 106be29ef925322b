# Read by ctest after the discovered end-to-end tests are defined.
# The reset removes every keyring item of the program, whoever stored it: a
# test beside it that is midway through its own keyring entries would see
# them vanish, so it runs with nothing else beside it.
foreach(name IN LISTS vb_e2e_names)
  if(name STREQUAL "LockE2E.ResetRestartsWithNothingOfTheOldData")
    set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
