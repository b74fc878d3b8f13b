# Runs at install time: the systemd unit names tavlo-sync by its absolute path,
# and only the install knows the prefix it installs to (cmake --install
# --prefix, or /usr inside the Debian package).
#
# Expects TEMPLATE, WORK_DIR, BINDIR and UNITDIR (both relative to the prefix).
set(TAVLO_INSTALL_BINDIR "${CMAKE_INSTALL_PREFIX}/${BINDIR}")
# A folder of its own per run: a package build and an install may run at once.
string(RANDOM LENGTH 16 _run)
set(_unit "${WORK_DIR}/${_run}/tavlo-sync.service")
configure_file("${TEMPLATE}" "${_unit}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${UNITDIR}" TYPE FILE FILES "${_unit}")
file(REMOVE_RECURSE "${WORK_DIR}/${_run}")
