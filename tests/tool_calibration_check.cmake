# The calibration check end to end: 'vxbody check', the quick check before a
# measurement's dark frames, and the marks of 'vxbody info'.
if(NOT TARGET vxbody_tool OR NOT TARGET vxbody_kit)
    return()
endif()
set(VX_CHECK_DIR ${CMAKE_CURRENT_BINARY_DIR}/tool/check)
set(VX_CHECK_CACHE XDG_CACHE_HOME=${CMAKE_CURRENT_BINARY_DIR}/tool/cache)

# The demo kit lacks ND positions 2 to 5: exit 1, the steps behind them named
# with the ND position and the kit writer's options.
add_test(NAME tool_check_demo_kit
    COMMAND sh -c "out=$($0 check --demo); rc=$?; echo \"$out\"; test $rc -eq 1 || exit 1; echo \"$out\" | grep -q 'step 9: cannot be measured: .*ND position 2 has no calibration.*vxbody kit --root .* --all-nd' && echo \"$out\" | grep -q '16 of 20 exposure steps can be measured'"
        $<TARGET_FILE:vxbody_tool>)
set_tests_properties(tool_check_demo_kit PROPERTIES LABELS "unit" TIMEOUT 120
    ENVIRONMENT "${VX_CHECK_CACHE}" FIXTURES_REQUIRED measure_demo_output)

# A kit with every ND position: every step of lens position 0 can be
# measured, exit 0; a damaged flat map then stops every step, exit 1.
add_test(NAME tool_check_whole_and_damaged_kit
    COMMAND sh -c "rm -rf $2 && $1 --root $2/calibration --tables $2/tables --all-nd -q >/dev/null || exit 1; $0 check --kit $2 --serial 1001006 --lens-position 0 || exit 1; head -c 1000 /dev/zero > $2/calibration/1001006/1001006_LS00_CCD.CAL; out=$($0 check --kit $2 --serial 1001006 --lens-position 0 --quick); rc=$?; echo \"$out\"; test $rc -eq 1 && echo \"$out\" | grep -q '1001006_LS00_CCD.CAL.*too short: 1000 bytes found, 4000000 expected'"
        $<TARGET_FILE:vxbody_tool> $<TARGET_FILE:vxbody_kit> ${VX_CHECK_DIR}/all-nd)
set_tests_properties(tool_check_whole_and_damaged_kit PROPERTIES LABELS "unit" TIMEOUT 120)

# A fixed step the kit cannot measure fails before the dark frames.
add_test(NAME tool_measure_demo_step_without_nd_calibration
    COMMAND sh -c "out=$($0 measure --demo -e 7 --out $1 2>&1); rc=$?; echo \"$out\"; test $rc -eq 1 || exit 1; echo \"$out\" | grep -q 'exposure step 7 cannot be measured: .*ND position 4' || exit 1; ! echo \"$out\" | grep -q 'dark frames'"
        $<TARGET_FILE:vxbody_tool> ${VX_CHECK_DIR}/measure-step-7)
set_tests_properties(tool_measure_demo_step_without_nd_calibration PROPERTIES LABELS "unit"
    TIMEOUT 120 ENVIRONMENT "${VX_CHECK_CACHE};VX_DEMO_TIME_SCALE=0.01"
    FIXTURES_REQUIRED measure_demo_output)

# 'info' marks the steps the kit cannot measure.
add_test(NAME tool_info_marks_unmeasurable_steps
    COMMAND vxbody_tool info --demo --kit ${CMAKE_CURRENT_BINARY_DIR}/tool/cache/vxbody/demo-kit)
set_tests_properties(tool_info_marks_unmeasurable_steps PROPERTIES LABELS "unit" TIMEOUT 120
    FIXTURES_REQUIRED measure_demo_output
    PASS_REGULAR_EXPRESSION "\n +9 +1/64 +ND25%[^\n]*cannot be measured: [^\n]*ND position 2 has no calibration[^\n]*vxbody kit[^\n]*\n +10 +1/64 +ND50% +normal\n")
