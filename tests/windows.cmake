# The unit tests of the Windows build, included from CMakeLists.txt here when
# WIN32: those of the components src/windows.cmake builds, run under Wine
# (the toolchain's emulator). Tests are listed, not globbed, because a test
# of a component not ported yet cannot link; the ones left out and why:
#   transport/test_input_sender, transport/test_udp_receiver: the test's own
#     peer uses POSIX socket calls (recvmsg with IP_RECVTOS, getsockopt); the
#     receiver's Windows-only paths have test_udp_receiver_win instead
#   ui/test_backend_api, ui/test_http_client: their canned HTTP server uses
#     POSIX sockets (and the TLS case the openssl command)
#   ui/test_config_store, ui/test_token_protection, platform/test_url_scheme:
#     file modes, key files, the Secret Service, desktop entries; their
#     Windows forms have the *_win tests
#   the rest: their components are still to come (src/windows.cmake).
set(OV_WIN_UNIT_TESTS
  app/test_connection_params
  media/test_audio_ring
  media/test_d3d11_renderer_win
  media/test_mf_decoder_win
  media/test_raw_input_win
  media/test_wasapi_player_win
  platform/test_clock_win
  platform/test_paths_win
  platform/test_url_scheme_win
  session/test_control_channel
  session/test_pipeline_diagnostics
  session/test_stats_reporter
  transport/test_audio_receive_path
  transport/test_decryption
  transport/test_depacketizer
  transport/test_depacketizer_limits
  transport/test_fec
  transport/test_fountain_repair
  transport/test_input_event
  transport/test_udp_receiver_win
  ui/test_browse_format
  ui/test_config_store_win
  ui/test_http_client_win
  ui/test_token_protection_win)

# Wine's audio driver opens ALSA's default device as the HOME it runs with
# configures it: the audio player's tests run with a HOME whose default is
# the null device (no sound hardware needed), and its failure case apart with
# one whose default device cannot be opened and no sound card to fall back on.
set(OV_WIN_AUDIO_HOME ${CMAKE_CURRENT_BINARY_DIR}/audio-home/null)
set(OV_WIN_NO_AUDIO_HOME ${CMAKE_CURRENT_BINARY_DIR}/audio-home/none)
file(WRITE ${OV_WIN_AUDIO_HOME}/.asoundrc "pcm.!default { type null }\n")
file(WRITE ${OV_WIN_NO_AUDIO_HOME}/.asoundrc "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n")

foreach(test ${OV_WIN_UNIT_TESTS})
  get_filename_component(sub ${test} DIRECTORY)
  # Connection parameters are their own library (ov_params) under app.
  set(lib ov_${sub})
  if(sub STREQUAL "app")
    set(lib ov_params)
  endif()
  set(extra)
  if(test STREQUAL "media/test_wasapi_player_win")
    set(extra TEST_FILTER "-NoDevice.*" PROPERTIES ENVIRONMENT "HOME=${OV_WIN_AUDIO_HOME}")
  endif()
  # Tests are listed when ctest runs, not at build time: the build needs no Wine.
  ov_unit_test(${sub} ${CMAKE_CURRENT_SOURCE_DIR}/unit/${test}.cpp ${lib} DISCOVERY_MODE PRE_TEST ${extra})
endforeach()
add_test(NAME unit.media.NoDevice.InitializeFailsWithTheErrorLines
  COMMAND unit_media_test_wasapi_player_win --gtest_filter=NoDevice.*)
set_tests_properties(unit.media.NoDevice.InitializeFailsWithTheErrorLines PROPERTIES
  ENVIRONMENT "HOME=${OV_WIN_NO_AUDIO_HOME}" TIMEOUT 120 LABELS unit)
# The WinHTTP test's loopback server is written with asio.
target_link_libraries(unit_ui_test_http_client_win PRIVATE ov_asio)

# The WinHTTP client over HTTPS: two TLS servers on the Linux side (python3
# and openssl run natively; only the test target runs under Wine), started and
# stopped around the test as a ctest fixture. ctest entries for the whole
# executable, so that they carry the fixture; the refusal without the Root
# store entry runs in a process of its own.
find_program(OV_HOST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(OV_HOST_PYTHON)
  set(https_dir ${CMAKE_CURRENT_BINARY_DIR}/https_fixture)
  set(https_server ${CMAKE_CURRENT_SOURCE_DIR}/support/https_test_server.py)
  add_executable(unit_ui_test_https_client_win unit/ui/test_https_client_win.cpp)
  target_include_directories(unit_ui_test_https_client_win PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_link_libraries(unit_ui_test_https_client_win PRIVATE ov_ui GTest::gtest GTest::gtest_main)
  ov_warnings(unit_ui_test_https_client_win)
  add_test(NAME unit.ui.HttpsServers.start COMMAND ${OV_HOST_PYTHON} ${https_server} start ${https_dir})
  add_test(NAME unit.ui.HttpsClientWin COMMAND unit_ui_test_https_client_win --gtest_filter=HttpsClientWin.*)
  add_test(NAME unit.ui.HttpsClientWinFreshProcess COMMAND unit_ui_test_https_client_win
    --gtest_filter=HttpsClientWinFreshProcess.*)
  add_test(NAME unit.ui.HttpsServers.stop COMMAND ${OV_HOST_PYTHON} ${https_server} stop ${https_dir})
  set_tests_properties(unit.ui.HttpsServers.start PROPERTIES FIXTURES_SETUP ov_https_servers LABELS unit)
  set_tests_properties(unit.ui.HttpsServers.stop PROPERTIES FIXTURES_CLEANUP ov_https_servers LABELS unit)
  set_tests_properties(unit.ui.HttpsClientWin unit.ui.HttpsClientWinFreshProcess PROPERTIES FIXTURES_REQUIRED ov_https_servers LABELS unit
    TIMEOUT 120 RESOURCE_LOCK ov_user_root_store ENVIRONMENT OV_HTTPS_FIXTURE=${https_dir})
endif()
