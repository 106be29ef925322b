# Read by ctest after the discovered end-to-end tests are defined. The suites
# below drive windows with synthetic keyboard and pointer input (XTest),
# need the keyboard focus, or wait for the display to see no input at all
# (the idle lock): they share the one display of the session, so they run
# one at a time; every other test still runs beside them.
foreach(name IN LISTS vb_e2e_names)
  if(name MATCHES "^(ProgramE2E|DrivenProgramE2E|LaunchRoutingE2E|AccountDropE2E|SettingsWindowE2E|LockE2E|PageModulesE2E|ServicesE2E)\\.")
    set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK display_input)
  endif()
endforeach()

# The reset removes every keyring item of the program, whoever stored it: a
# test beside it that is midway through its own keyring entries would see
# them vanish, so these run with nothing else beside them.
foreach(name IN LISTS vb_e2e_names)
  if(name STREQUAL "LockE2E.ResetRestartsWithNothingOfTheOldData")
    set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
