// The folder the open-file dialog starts in: the program's own, where a viewer run from its
// build or an unpacked tree keeps its texts, unless that folder is a system one or one the
// user cannot write to; no text of the user's lives there, so the dialog starts at home.
#pragma once

#include <QString>

namespace qv::viewer {

QString dialogFolder(const QString& programFolder, const QString& home);

}  // namespace qv::viewer
