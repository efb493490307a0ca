/*
 * Builds a WorkingFolder rooted at the process's current directory.
 */
#include "settings/folder_layout.h"

#include "platform/files.h"

WorkingFolder WorkingFolder::Current() { return WorkingFolder(platform::GetCurrentDirectory()); }
