# Builds orvel for 32-bit x86 Linux with Debian's i686 cross compiler
# (g++-i686-linux-gnu).
#
# The i386 libraries (libwxgtk3.2-dev, libbz2-dev, libgtest-dev) come from
#  - ORVEL_I386_SYSROOT, a directory holding Debian 12's i386 packages
#    unpacked (scripts/sysroot-i386 makes one), given as a cache entry or in
#    the environment; or, without it,
#  - this machine itself, with "dpkg --add-architecture i386" and the
#    packages installed as libwxgtk3.2-dev:i386 and so on.
#
# Tests run through qemu's i386 user-mode emulator when the machine has it:
# not every 64-bit kernel runs 32-bit programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

if(NOT ORVEL_I386_SYSROOT AND DEFINED ENV{ORVEL_I386_SYSROOT})
  set(ORVEL_I386_SYSROOT "$ENV{ORVEL_I386_SYSROOT}")
endif()
# try_compile projects read this file again and need the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVEL_I386_SYSROOT)

set(_wx_config_i386 lib/i386-linux-gnu/wx/config/gtk3-unicode-3.2)
if(ORVEL_I386_SYSROOT)
  get_filename_component(ORVEL_I386_SYSROOT "${ORVEL_I386_SYSROOT}" ABSOLUTE)
  set(CMAKE_SYSROOT "${ORVEL_I386_SYSROOT}")
  set(CMAKE_FIND_ROOT_PATH "${ORVEL_I386_SYSROOT}")
  # wx-config prints its own prefix into the flags; the sysroot's copy must
  # name the sysroot's headers and libraries, not the machine's.
  set(ORVEL_WX_CONFIG "${ORVEL_I386_SYSROOT}/usr/${_wx_config_i386}" "--prefix=${ORVEL_I386_SYSROOT}/usr")
  # The emulator loads the sysroot's C library and loader; every other path
  # (temporary files, /etc/hosts, the tools tests start) stays the machine's.
  set(_qemu_prefix "${ORVEL_I386_SYSROOT}/../qemu-prefix")
else()
  set(ORVEL_WX_CONFIG "/usr/${_wx_config_i386}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ORVEL_QEMU_I386 NAMES qemu-i386-static qemu-i386)
if(ORVEL_QEMU_I386)
  if(_qemu_prefix AND EXISTS "${_qemu_prefix}")
    get_filename_component(_qemu_prefix "${_qemu_prefix}" ABSOLUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVEL_QEMU_I386};-L;${_qemu_prefix}")
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVEL_QEMU_I386}")
  endif()
endif()
