# The accounting workbook is written with libxlsxwriter (Debian libxlsxwriter-dev).
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
target_link_libraries(dravo_server_lib PUBLIC PkgConfig::XLSXWRITER)
