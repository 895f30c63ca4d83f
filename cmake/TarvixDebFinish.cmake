# Run by CPack after it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS
# in cmake/TarvixPackaging.cmake): scripts/deb-finish.sh adds the copyright
# file, the changelog, the symbols file and the ldconfig trigger.
execute_process(
  COMMAND bash ${CPACK_TARV_SOURCE_DIR}/scripts/deb-finish.sh ${CPACK_TARV_SOURCE_DIR}
          "${CPACK_PACKAGE_CONTACT}" ${CPACK_PACKAGE_FILES}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/deb-finish.sh could not finish the packages")
endif()
