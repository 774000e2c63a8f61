# Fails when an include in src/ or include/ goes against the layer order:
#
#   api -> body, device -> xyz -> calib -> tables -> platform
#
# Every folder may include its own headers, the public headers (vxbody/...)
# and the folders below it.  body never includes device; device includes
# of the body only table_store.h (the store the body's tableStore points
# at), body_messages.h and body_texts.h (the codes and texts every body
# hands the host).  The public headers include nothing from src.  Only api/
# exports functions (VX_API).
#
#   cmake -DVX_ROOT=<tree with src/ and include/> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED VX_ROOT)
    message(FATAL_ERROR "check_layers: set VX_ROOT to the tree to check")
endif()

set(allowed_platform platform vxbody)
set(allowed_tables tables platform vxbody)
set(allowed_calib calib tables platform vxbody)
set(allowed_xyz xyz calib tables platform vxbody)
set(allowed_body body xyz calib tables platform vxbody)
set(allowed_device device xyz calib tables platform vxbody)
set(allowed_api api body device xyz calib tables platform vxbody)
set(allowed_vxbody vxbody)
# Single headers a folder may include from a folder it may not include.
set(exceptions_device body/table_store.h body/body_messages.h body/body_texts.h)
set(layers platform tables calib xyz body device api)

set(faults "")
file(GLOB_RECURSE files LIST_DIRECTORIES false
     ${VX_ROOT}/src/*.h ${VX_ROOT}/src/*.hpp ${VX_ROOT}/src/*.cpp
     ${VX_ROOT}/include/*.h ${VX_ROOT}/include/*.hpp)
foreach(file ${files})
    file(RELATIVE_PATH rel ${VX_ROOT} ${file})
    if(rel MATCHES "^src/([^/]+)/")
        set(layer ${CMAKE_MATCH_1})
    elseif(rel MATCHES "^include/vxbody/")
        set(layer vxbody)
    else()
        list(APPEND faults "${rel}: not inside a layer folder")
        continue()
    endif()
    if(NOT DEFINED allowed_${layer})
        list(APPEND faults "${rel}: '${layer}' is not a layer (${layers})")
        continue()
    endif()
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
        if(NOT target MATCHES "/")
            continue()  # next to the including file: its own folder
        endif()
        string(REGEX REPLACE "/.*$" "" targetLayer "${target}")
        if(targetLayer IN_LIST allowed_${layer})
            continue()
        endif()
        if(DEFINED exceptions_${layer} AND target IN_LIST exceptions_${layer})
            continue()
        endif()
        list(APPEND faults "${rel}: includes \"${target}\" (${layer} may include: ${allowed_${layer}})")
    endforeach()
    if(NOT layer STREQUAL "api" AND NOT layer STREQUAL "vxbody")
        file(STRINGS ${file} exports REGEX "(^|[^A-Za-z_])VX_API[ \t]")
        if(exports)
            list(APPEND faults "${rel}: exports a function (only src/api exports)")
        endif()
    endif()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "include layers broken:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "include layers: ${count} files follow the layer order")
