// A one-line text box with its line in the middle; see CentredLine.h.
#include "CentredLine.h"

#include <commctrl.h>

#include <initializer_list>

namespace korvex::win32 {

namespace {

// Has the frame of a control worked out anew.
void refreshFrame(HWND control)
{
    SetWindowPos(control, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The height of the one line of a text box, in its font.
int lineHeight(HWND box)
{
    HDC dc = GetDC(box);
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(box, dc);
    return metrics.tmHeight;
}

LRESULT CALLBACK centredLine(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/, DWORD_PTR /*data*/)
{
    switch (message) {
    case WM_NCCALCSIZE: {
        // lParam: a NCCALCSIZE_PARAMS or a RECT, both with the client first.
        const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
        RECT &client = *reinterpret_cast<RECT *>(lParam);
        const int room = client.bottom - client.top - lineHeight(box);
        if (room > 1) {
            client.top += room / 2;
            client.bottom -= room - room / 2;
        }
        return result;
    }
    case WM_NCPAINT: {
        DefSubclassProc(box, message, wParam, lParam);
        // The client area in window coordinates; the frame's edge is as
        // wide at the top and bottom as at the sides.
        RECT window{};
        RECT client{};
        GetWindowRect(box, &window);
        GetClientRect(box, &client);
        MapWindowPoints(box, HWND_DESKTOP, reinterpret_cast<POINT *>(&client), 2);
        OffsetRect(&client, -window.left, -window.top);
        const int edge = client.left;
        const RECT above{client.left, edge, client.right, client.top};
        const RECT below{client.left, client.bottom, client.right, window.bottom - window.top - edge};
        HDC dc = GetWindowDC(box);
        const bool readOnly = (GetWindowLongPtrW(box, GWL_STYLE) & ES_READONLY) != 0 || !IsWindowEnabled(box);
        const auto background =
            reinterpret_cast<HBRUSH>(SendMessageW(GetParent(box), readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                  reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(box)));
        for (const RECT &strip : {above, below})
            FillRect(dc, &strip, background != nullptr ? background : GetSysColorBrush(COLOR_WINDOW));
        ReleaseDC(box, dc);
        return 0;
    }
    case WM_SETFONT: {
        // Another font, another line height: the frame again.
        const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
        refreshFrame(box);
        return result;
    }
    case WM_NCHITTEST: {
        const LRESULT hit = DefSubclassProc(box, message, wParam, lParam);
        return hit == HTNOWHERE ? HTCLIENT : hit;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(box, centredLine, 0);
        break;
    default:
        break;
    }
    return DefSubclassProc(box, message, wParam, lParam);
}

} // namespace

void centreLine(HWND box)
{
    SetWindowSubclass(box, centredLine, 0, 0);
    refreshFrame(box);
}

} // namespace korvex::win32
