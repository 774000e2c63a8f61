# Installs the library into a fresh prefix, then builds a C host against it
# twice, with pkg-config and with find_package(vxbody), and runs both
# without LD_LIBRARY_PATH.
# Input: BUILD_DIR, SOURCE_DIR (this folder), WORK_DIR, C_COMPILER, and the
# build's C_FLAGS and LINK_FLAGS (a sanitizer build's library needs them).
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_host program)
    run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${program})
    if(NOT out MATCHES "^exposure step [0-9]+ of [0-9]+: ")
        message(FATAL_ERROR "${program} printed: ${out}")
    endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(component library development)
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component})
endforeach()

file(GLOB_RECURSE pc_files ${prefix}/*/vxbody.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
    message(FATAL_ERROR "expected one vxbody.pc below ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_folder ${pc_files} DIRECTORY)
get_filename_component(libdir ${pc_folder} DIRECTORY)
foreach(file libvxbody.so libvxbody.so.1 include/vxbody/vxbody.h include/vxbody/vxbody_handles.h)
    if(file MATCHES "^include/")
        set(path ${prefix}/${file})
    else()
        set(path ${libdir}/${file})
    endif()
    if(NOT EXISTS ${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()

# pkg-config, with only the installed prefix in its path.
set(ENV{PKG_CONFIG_LIBDIR} ${pc_folder})
set(ENV{PKG_CONFIG_PATH} "")
run(pkg-config --cflags --libs vxbody)
separate_arguments(flags UNIX_COMMAND "${C_FLAGS} ${out} ${LINK_FLAGS}")
run(pkg-config --variable=libdir vxbody)
string(STRIP "${out}" pc_libdir)
run(${C_COMPILER} -std=c99 ${SOURCE_DIR}/host.c ${flags} -Wl,-rpath,${pc_libdir}
    -o ${WORK_DIR}/host-pkg-config)
expect_host(${WORK_DIR}/host-pkg-config)

# find_package(vxbody): the imported target sets include path and library.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/find_package -B ${WORK_DIR}/find-package
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DHOST_SOURCE=${SOURCE_DIR}/host.c -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/find-package)
expect_host(${WORK_DIR}/find-package/host)
