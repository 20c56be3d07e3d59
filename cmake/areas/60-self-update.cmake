# The program's own update: release archives are gzip-compressed tar files.
find_package(ZLIB REQUIRED)
target_link_libraries(norvex_core PUBLIC ZLIB::ZLIB)
