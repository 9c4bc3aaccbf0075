# The application icon is drawn in resources/setup_icon.xpm and converted at
# build time into an .ico holding a 32x32 and a 16x16 image.
find_program(PELMO_CONVERT convert REQUIRED)
set(PELMO_ICON_FILE ${CMAKE_BINARY_DIR}/resources/setup.ico)
add_custom_command(
    OUTPUT ${PELMO_ICON_FILE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
    COMMAND ${PELMO_CONVERT} ${CMAKE_SOURCE_DIR}/resources/setup_icon.xpm -background none
            -define icon:auto-resize=32,16 ${PELMO_ICON_FILE}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/setup_icon.xpm
    COMMENT "Making setup.ico")
add_custom_target(pelmo_icon DEPENDS ${PELMO_ICON_FILE})
