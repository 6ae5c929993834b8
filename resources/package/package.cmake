# What the installable package says about itself, beside the version block
# (version.cmake): who answers for it, its long description and its licence.
# The Debian package, its copyright file and the AppStream metadata take
# them from here.
set(QDL_PACKAGE_MAINTAINER_NAME "QDL-DB-Bearbeiten Maintainers")
# A reserved domain: the project has no public address yet (see README.md,
# "Reporting problems").
set(QDL_PACKAGE_MAINTAINER_EMAIL "maintainers@qdl-db-bearbeiten.invalid")
set(QDL_PACKAGE_MAINTAINER "${QDL_PACKAGE_MAINTAINER_NAME} <${QDL_PACKAGE_MAINTAINER_EMAIL}>")

# Paragraphs separated by an empty line, lines of at most 80 characters.
set(QDL_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description.txt)
# The history of the package, newest entry first, in Debian's format.
set(QDL_PACKAGE_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)

# The licence as SPDX names it (AppStream) and as Debian's copyright format
# names the same text.
set(QDL_LICENSE_FILE ${CMAKE_CURRENT_LIST_DIR}/../../LICENSE)
set(QDL_LICENSE_SPDX "MIT")
set(QDL_LICENSE_DEP5_NAME "Expat")
