# Builds for the target: 32-bit big-endian PowerPC Linux, with Debian's cross
# compiler, against the ACE that scripts/build-ace-target builds and the
# libpcap that scripts/build-pcap-target builds. Programs and tests run here
# under the user-mode emulator.
#   cmake -S . -B build/target -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake \
#         -DTARGET_ACE_PREFIX=$(scripts/build-ace-target) \
#         -DTARGET_PCAP_PREFIX=$(scripts/build-pcap-target)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

# A library built for the target into a prefix of its own: VARIABLE names the
# prefix (from the cache, the environment or the script's own default), and the
# prefix must hold the library's pkg-config file, or the script has not run.
function(target_library_prefix variable default pcfile script)
  set(${variable} "$ENV{${variable}}" CACHE PATH "prefix of a library built for the target (printed by ${script})")
  if(NOT ${variable})
    set(${variable} ${default} CACHE PATH "" FORCE)
  endif()
  if(NOT EXISTS ${${variable}}/lib/pkgconfig/${pcfile})
    message(FATAL_ERROR "no ${pcfile} for the target in ${${variable}}: run ${script}")
  endif()
endfunction()

# The scripts use the same defaults.
target_library_prefix(TARGET_ACE_PREFIX /var/cache/pointlink-target/ace ACE.pc scripts/build-ace-target)
target_library_prefix(TARGET_PCAP_PREFIX /var/cache/pointlink-target/pcap libpcap.pc scripts/build-pcap-target)

# Libraries and headers are looked for only in the cross C library's root and
# in the target libraries' prefixes (roots too, or their libraries would be
# looked for below the cross root); programs (tools of the build) on this
# machine only.
set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu ${TARGET_ACE_PREFIX} ${TARGET_PCAP_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must find the target's ACE and libpcap, never the native ones.
set(ENV{PKG_CONFIG_LIBDIR} "${TARGET_ACE_PREFIX}/lib/pkgconfig:${TARGET_PCAP_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The kernel here runs no PowerPC program by itself, so ctest, the test
# discovery and the tests' own program starts put the emulator in front; -L
# makes it load the target's dynamic loader and libraries from the cross root.
# An absolute path, because the tests start it with execv, which searches no PATH.
find_program(TARGET_EMULATOR qemu-ppc-static PATHS /usr/bin REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARGET_EMULATOR};-L;/usr/powerpc-linux-gnu")
