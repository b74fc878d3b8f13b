# Runs at install time: the systemd unit names tavlo-sync by its absolute path,
# and only the install knows the prefix it installs to (cmake --install
# --prefix, or /usr inside the Debian package).
#
# Expects TEMPLATE, WORK_DIR, BINDIR and UNITDIR (both relative to the prefix).
set(TAVLO_INSTALL_BINDIR "${CMAKE_INSTALL_PREFIX}/${BINDIR}")
# A folder per prefix, so two installs to different prefixes never share a file.
string(MD5 _prefix_hash "${CMAKE_INSTALL_PREFIX}")
set(_unit "${WORK_DIR}/${_prefix_hash}/tavlo-sync.service")
configure_file("${TEMPLATE}" "${_unit}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${UNITDIR}" TYPE FILE FILES "${_unit}")
