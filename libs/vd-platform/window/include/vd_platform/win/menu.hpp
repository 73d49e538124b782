#pragma once
// Popup menus as TrackPopupMenu shows them: the menu opens at a screen point,
// takes the pointer and the keyboard, and runs a nested message loop that
// keeps dispatching the thread's other messages (posted messages, timers,
// paints) until an item is chosen or the menu is dismissed. The chosen id is
// posted to the owner as WM_COMMAND. One menu per thread at a time: a second
// call while one is open fails at once.

#include "vd_platform/win/types.hpp"

#include <string>
#include <vector>

namespace vd_platform::win {

struct MenuItem {
    int id = 0;
    std::string text;
    bool checked = false;
    bool grayed = false;
    bool separator = false;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
    std::vector<MenuItem> items;

    void append(int id, std::string text, bool checked = false, bool grayed = false) {
        items.push_back(MenuItem{id, std::move(text), checked, grayed, false});
    }
    void append_separator() { items.push_back(MenuItem{0, {}, false, false, true}); }
    friend bool operator==(const Menu&, const Menu&) = default;
};

// Where each item lies in the menu window, at a given dpi.
struct MenuLayout {
    int width = 0;
    int height = 0;
    std::vector<Rect> items;  // one per item, in menu-window coordinates
};
MenuLayout layout_menu(const Menu& menu, int dpi);

// Blocks in the nested loop; true when an item was chosen (its WM_COMMAND is
// then posted to the owner). Ends without a choice on Escape, a click outside,
// the owner's destruction or WM_QUIT (which is posted again for the outer loop).
bool track_popup_menu(const Menu& menu, Point screen, Hwnd owner);

}  // namespace vd_platform::win
