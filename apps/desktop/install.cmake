# `cmake --install build/release --prefix P` lays out an installation:
#   P/bin/vocira-desktop                          the program (the web interface is built in)
#   P/<libexec>/vocira/vocira-diarizer            the speaker-labelling helper
#   P/<libexec>/vocira/vocira-clipboard-keeper    serves the clipboard after the program exits
#   P/share/applications/app.vocira.Vocira.desktop  the launcher
#   P/share/icons/hicolor/*/apps/app.vocira.Vocira*  icons (icons/CMakeLists.txt)
#   P/share/metainfo/app.vocira.Vocira.metainfo.xml  what software centres show
#   P/share/man/man1/vocira-desktop.1              the manual page
# The autostart entry is written by the program itself when the user turns
# launch at login on, with the same icon.
include(GNUInstallDirs)

install(TARGETS vocira-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS vocira-diarizer RUNTIME DESTINATION "${VOCIRA_HELPER_INSTALL_DIR}")
install(FILES app.vocira.Vocira.metainfo.xml DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES vocira-desktop.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
# Defined with the paste library, after this folder: named by its file.
install(PROGRAMS "$<TARGET_FILE:vocira-clipboard-keeper>" DESTINATION "${VOCIRA_HELPER_INSTALL_DIR}")

# The launcher names the program by its installed path, known only once the
# prefix is (`--prefix` may change it after configuring).
set(desktop_entry_template "${CMAKE_CURRENT_SOURCE_DIR}/app.vocira.Vocira.desktop.in")
set(desktop_entry_staging "${CMAKE_CURRENT_BINARY_DIR}/install/app.vocira.Vocira.desktop")
install(CODE "
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(VOCIRA_PROGRAM \"${CMAKE_INSTALL_BINDIR}/vocira-desktop\")
  else()
    set(VOCIRA_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vocira-desktop\")
  endif()
  configure_file(\"${desktop_entry_template}\" \"${desktop_entry_staging}\" @ONLY)
  file(INSTALL \"${desktop_entry_staging}\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")
