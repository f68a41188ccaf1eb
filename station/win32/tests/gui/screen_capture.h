// A picture of part of the screen, taken with GDI from the screen's device context as the
// operator sees it, and written out as a BMP file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace guitest {

class Screenshot {
public:
    // The screen area of `window` (frame included); false when it cannot be read.
    bool Capture(HWND window);
    // A 24-bit bottom-up BMP file.
    bool SaveBmp(const std::string& path) const;

    // Pixels of exactly `colour` inside `window`'s screen area, frame excluded.
    int CountInside(HWND window, COLORREF colour) const;

private:
    RECT m_area{};
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_bgr;  // top-down rows, 3 bytes a pixel: blue, green, red
};

}  // namespace guitest
