# Read by ctest after the unit tests are defined. Removing every keyring item
# of the program takes the entries of any test running beside it, so that
# test runs with nothing else beside it.
foreach(name IN LISTS vb_unit_names)
  if(name STREQUAL "SecretService.RemoveAllTakesEveryItemOfOursAndNoOneElses")
    set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
