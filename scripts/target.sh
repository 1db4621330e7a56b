# Sourced by the scripts that build for the target (32-bit big-endian PowerPC
# Linux): scripts/test, scripts/bundle and scripts/bench.

# Sets `target_options` to the cmake arguments of a tree built for the
# target: the cross toolchain, and ACE and libpcap built for the target (once
# per machine, scripts/build-ace-target and scripts/build-pcap-target).
target_cmake_options() {
  local ace pcap
  ace=$("$top/scripts/build-ace-target")
  pcap=$("$top/scripts/build-pcap-target")
  target_options=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/powerpc-linux-gnu.cmake"
                  -DTARGET_ACE_PREFIX="$ace" -DTARGET_PCAP_PREFIX="$pcap")
}
