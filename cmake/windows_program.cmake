# The Windows program's extras: its console subsystem, the unit tests that run
# under wine, and the zip a user unpacks.
set_target_properties(tansel-proxy-manager PROPERTIES SUFFIX ".exe")
target_include_directories(tansel-proxy-manager PRIVATE ${CMAKE_SOURCE_DIR}/src)
