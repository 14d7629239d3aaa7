// Qt keeps a top-level window's backing store, its whole pixel buffer (3.3 MB for the dashboard, 2.4 MB for
// the onboarding guide), for as long as the widget lives, also while the window is hidden or closed; the
// dashboard and the guide are made once and only hidden when the user closes them. Released here when such
// a window hides: the buffer shrinks to nothing, and the next show repaints the window whole at its size
// (Qt repaints everything when the buffer's size differs from the window's), as it does on the first show.
//
// Thread: the main thread; a QApplication must exist. Installed once per process (it also fixes glibc's mmap
// threshold, see the .cpp); installing again does nothing.
#pragma once

namespace tavik::shell {

void releaseBackingStoresOfHiddenWindows();

}  // namespace tavik::shell
