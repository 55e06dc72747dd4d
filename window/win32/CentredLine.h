// A one-line text box whose line sits in the middle of its height, as the
// Qt panel shows it, rather than at its top as Windows' own does.
#pragma once

#include <windows.h>

namespace korvex::win32 {

// From now on, for as long as box lives: the room above and below its line
// is part of its frame (its non-client area), painted in the box's
// background as its parent gives it (WM_CTLCOLOR...), worked out again with
// each font; a click there is a click into the box.
void centreLine(HWND box);

} // namespace korvex::win32
