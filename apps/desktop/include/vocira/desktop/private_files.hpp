// What holds the user's words and voice is the user's alone: the
// configuration, data and meetings folders are 0700, and the files directly
// in them (settings, history, activity, meeting files, recordings, markers)
// and the download staging files in the models folder are 0600.
//
// New files are made that way; this puts right what an older version, a
// restored backup or a loose umask left behind.
#pragma once

#include "vocira/desktop/folders.hpp"

namespace vocira_desktop_lib {

// Sets those modes on what exists; missing entries are left alone, links are
// never followed, and a failure is logged and skipped.
void make_private(const Folders& folders);

}  // namespace vocira_desktop_lib
