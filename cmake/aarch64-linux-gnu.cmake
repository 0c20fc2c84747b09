# Cross build for arm64 with Debian's cross toolchain (crossbuild-essential-arm64)
# against Debian's multiarch arm64 libraries (libcurl4-openssl-dev:arm64, ...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KR_DEB_HOST_ARCH arm64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and headers come only from the arm64 side; programs from the build machine.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Run cross-built test programs (gtest discovery, try_run) under user-mode qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /)
# FindCURL may ask pkg-config: let it see only the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
