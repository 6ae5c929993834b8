// Where the Open dialog starts for a Windows folder name such as
// "c:\Programme\quendalor\DB".
#pragma once

#include <QString>

namespace platform {

// Away from Windows a drive-letter folder is looked up inside the Wine
// prefix (`wine_prefix`, or `home`/.wine when that is empty): drive C: is its
// folder drive_c, other drives are reached through dosdevices. Each folder
// name is matched regardless of case, as Windows would. Any other folder is
// used as it is. Where the folder does not exist the answer is `home`.
QString StartFolderOutsideWindows(const QString& init_dir, const QString& wine_prefix, const QString& home);

// The start folder on this platform: on Windows `init_dir` itself, elsewhere
// the above with $WINEPREFIX and the user's home folder.
QString StartFolder(const QString& init_dir);

}  // namespace platform
