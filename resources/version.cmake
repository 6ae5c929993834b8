# The program's version block: the one place its values are written down.
# The Windows resource script, the compiled-in values elsewhere, the desktop
# entry and the package all take them from here.
set(QDL_PROGRAM_NAME "QDL-DB-Bearbeiten")        # the program file, also InternalName
set(QDL_VERSION_NUMBERS 1 0 0 0)                   # numeric file and product version
set(QDL_FILE_VERSION "1.00")
set(QDL_PRODUCT_VERSION "1.00")
set(QDL_FILE_DESCRIPTION "Datenbank komprimieren/reparieren")
set(QDL_PRODUCT_NAME "QDL-DBbearbeiten")
set(QDL_INTERNAL_NAME "${QDL_PROGRAM_NAME}")
set(QDL_ORIGINAL_FILENAME "${QDL_PROGRAM_NAME}.exe")
set(QDL_COMMENTS "für Quendalor")
set(QDL_LEGAL_TRADEMARKS "Quendalor")
set(QDL_COMPANY_NAME "Quendalor")
# German (0407) in the Unicode code page (1200 = 0x04B0).
set(QDL_VERSION_LANGUAGE "0407")
set(QDL_VERSION_CODEPAGE "04B0")

# Name of the icon and the desktop entry on Linux desktops.
set(QDL_DESKTOP_ID "qdl-db-bearbeiten")

string(REPLACE ";" "," QDL_VERSION_COMMAS "${QDL_VERSION_NUMBERS}")
