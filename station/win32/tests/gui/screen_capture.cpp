/*
 * Copies a window's screen rectangle into a tightly packed, top-down blue-green-red buffer, writes
 * that buffer out as a bottom-up BMP file, and counts pixels of one exact colour inside another
 * window's area. Capture has to run and succeed first, because SaveBmp and CountInside read only
 * what it stored: m_area, m_width, m_height and m_bgr. CountInside maps screen coordinates to
 * buffer positions through m_area. Device-independent bitmap rows and BMP file rows are padded to
 * four bytes, while the buffer keeps its rows unpadded.
 */
#include "screen_capture.h"

#include <algorithm>
#include <fstream>

namespace guitest {

namespace {

constexpr int kBytesPerPixel = 3;

// Rows of a 24-bit bitmap are padded to a multiple of four bytes: a width of 5 gives 15 bytes, and
// (15 + 3) & ~3 = 16.
int RowStride(int width) { return (width * kBytesPerPixel + 3) & ~3; }

}  // namespace

bool Screenshot::Capture(HWND window)
{
    // The rectangle is in screen coordinates, which is what lets CountInside later locate another
    // window's pixels in the buffer.
    if (!GetWindowRect(window, &m_area)) return false;
    m_width = m_area.right - m_area.left;
    m_height = m_area.bottom - m_area.top;
    // An empty or inverted rectangle returns false before any GDI object is made.
    if (m_width <= 0 || m_height <= 0) return false;

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = m_width;
    info.bmiHeader.biHeight = -m_height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The DIB section hands back a pointer to its pixel memory, so the copied pixels can be read
    // straight from `bits` after the blit.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        copied = BitBlt(memory, 0, 0, m_width, m_height, screen, m_area.left, m_area.top, SRCCOPY) != FALSE;
        // Batched GDI drawing is flushed so that the blit has really reached the section's memory
        // before it is read.
        GdiFlush();
        // The original bitmap goes back into the memory DC before the section is deleted further
        // down.
        SelectObject(memory, old);
        if (copied) {
            const int stride = RowStride(m_width);
            // Each padded source row contributes only its first width * 3 bytes, which drops the
            // padding.
            m_bgr.assign(static_cast<size_t>(m_width) * m_height * kBytesPerPixel, 0);
            for (int y = 0; y < m_height; ++y)
                std::copy_n(static_cast<const uint8_t*>(bits) + static_cast<size_t>(y) * stride,
                            static_cast<size_t>(m_width) * kBytesPerPixel,
                            m_bgr.begin() + static_cast<size_t>(y) * m_width * kBytesPerPixel);
        }
    }
    // The cleanup runs on every path, including a failed blit or a failed section.
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return copied;
}

bool Screenshot::SaveBmp(const std::string& path) const
{
    const int stride = RowStride(m_width);
    // The size counts padded rows: a 5 by 2 picture gives 16 * 2 = 32 bytes.
    const uint32_t imageBytes = static_cast<uint32_t>(stride) * m_height;
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER header = {};
    file.bfType = 0x4D42;  // "BM"
    // No colour table is needed for 24 bits, so the pixels start right after the two headers.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + imageBytes;
    header.biSize = sizeof header;
    header.biWidth = m_width;
    header.biHeight = m_height;  // bottom-up
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = imageBytes;

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    // Only the first width * 3 bytes of `row` are overwritten on each pass, so the padding bytes
    // stay zero.
    std::vector<char> row(static_cast<size_t>(stride), 0);
    // The rows are written last buffer row first, which matches the positive, bottom-up height in
    // the header.
    for (int y = m_height - 1; y >= 0; --y) {
        std::copy_n(m_bgr.begin() + static_cast<size_t>(y) * m_width * kBytesPerPixel,
                    static_cast<size_t>(m_width) * kBytesPerPixel, row.begin());
        out.write(row.data(), stride);
    }
    // The stream state covers both a failed open and a failed write.
    return static_cast<bool>(out);
}

int Screenshot::CountInside(HWND window, COLORREF colour) const
{
    RECT area{};
    // The window is measured now and may have moved since Capture, so pixels outside the captured
    // area are skipped rather than counted.
    if (!GetWindowRect(window, &area)) return 0;
    // The control's border is not its text.
    InflateRect(&area, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            // Screen coordinates become buffer coordinates relative to the captured rectangle's
            // top-left corner.
            int column = x - m_area.left;
            int row = y - m_area.top;
            if (column < 0 || row < 0 || column >= m_width || row >= m_height) continue;
            const uint8_t* pixel = &m_bgr[(static_cast<size_t>(row) * m_width + column) * kBytesPerPixel];
            // The buffer holds blue, green and red in that order, and RGB puts red in the low
            // byte, so only an exact colour match counts.
            if (RGB(pixel[2], pixel[1], pixel[0]) == colour) ++count;
        }
    }
    return count;
}

}  // namespace guitest
