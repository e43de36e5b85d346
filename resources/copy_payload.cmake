# Copies the payload chosen at configure time (PATCHER_PAYLOAD) to OUTPUT for
# the resource compiler, or stops the build saying how to get one.
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR
    "patcher.exe needs a payload for its PATCHDATA 101 resource, and ${INPUT} does not exist.\n"
    "Build the linux preset first (scripts/build.sh linux win32 win64 does), which makes "
    "build/linux/sample.payload, or configure with -DPATCHER_PAYLOAD=/path/to/payload.")
endif()
file(COPY_FILE "${INPUT}" "${OUTPUT}" ONLY_IF_DIFFERENT)
