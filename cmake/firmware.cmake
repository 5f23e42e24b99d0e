# The firmware's build, described once for every board: its sources and
# header folders, the warnings every board's build is held to, and the
# portable platform code under it (the HAL's logic, the SD disk driver, the
# FAT file system). The host build (firmware/, platform/, sim/board) and the
# Cortex-M7 image (platform/m7, which the board compile check configures)
# take their lists from here; each board adds only its own port.
include_guard(GLOBAL)
get_filename_component(FLOAT_TOP ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(FLOAT_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# One folder per subsystem, each on the include path: the firmware includes
# its headers by bare name, as the vendor's project does.
file(GLOB firmware_entries LIST_DIRECTORIES true ${FLOAT_TOP}/firmware/*)
set(FIRMWARE_INCLUDE_DIRS)
foreach(entry ${firmware_entries})
  if(IS_DIRECTORY ${entry})
    list(APPEND FIRMWARE_INCLUDE_DIRS ${entry})
  endif()
endforeach()
set(FIRMWARE_MAIN ${FLOAT_TOP}/firmware/core/main.cpp)
file(GLOB_RECURSE FIRMWARE_SOURCES CONFIGURE_DEPENDS ${FLOAT_TOP}/firmware/*.cpp)
list(REMOVE_ITEM FIRMWARE_SOURCES ${FIRMWARE_MAIN})

set(PLATFORM_INCLUDE_DIR ${FLOAT_TOP}/platform/include)
set(FATFS_DIR ${FLOAT_TOP}/platform/fatfs)
set(FATFS_SOURCES ${FATFS_DIR}/ff_core.cpp ${FATFS_DIR}/ff_dir.cpp ${FATFS_DIR}/ff_api.cpp ${FATFS_DIR}/ff_gen_drv.cpp)
set(SD_DRIVER_SOURCES ${FLOAT_TOP}/platform/sd/sd_diskio.cpp)
set(HAL_DIR ${FLOAT_TOP}/platform/hal)
file(GLOB HAL_SOURCES CONFIGURE_DEPENDS ${HAL_DIR}/*.cpp)

# add_firmware_main(<target>): the firmware's main module as an object library,
# its main() renamed firmware_main so that a host program (float-sim, a test)
# owns main() and calls the firmware's once it is ready. The Cortex-M7 image
# keeps main() as it is. Targets built over stand-in headers add their
# folders BEFORE these.
function(add_firmware_main name)
  add_library(${name} OBJECT ${FIRMWARE_MAIN})
  target_include_directories(${name} PUBLIC ${FIRMWARE_INCLUDE_DIRS} ${PLATFORM_INCLUDE_DIR})
  target_compile_definitions(${name} PRIVATE main=firmware_main)
endfunction()
