// The region scan of a server-side image map: which URL a click on the picture leads to.
//
// A map is a text of lines; a line starting with '#', '/' or ';', or an empty one, is a
// comment. Every other line is a keyword (any letter case), then a URL and the numbers the
// keyword needs, in either order: when the token after the keyword begins with a decimal digit
// the numbers come first and the URL follows them, otherwise the URL comes first. Keywords:
// "default"/"def" (URL only), "circle"/"circ" (centre and a point on the edge, or centre and
// radius when the numbers come first), "rectangle"/"rect" (x1 y1 x2 y2, bounds included),
// "polygon"/"poly" (x y pairs; the pixel centre inside by the nonzero winding rule, on an edge
// counting as inside) and "point" (x y; the nearest point wins, the first of equals). A
// default sets the answer and the scan goes on; a hit in a circle, rectangle or polygon sets it
// and ends the scan, as does a polygon of fewer than three points. Other keywords are skipped.
//
// Numbers convert saturating at the int range; distances and cross products are computed in
// 128 bits, so coordinates anywhere in that range compare exactly. CImageMapScan holds the
// state of one scan; it belongs to its caller and takes no lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/string.h"
#include "platform/types.h"

namespace http {

// Separators between the tokens of a map line, and between the two numbers of a click query.
inline constexpr char kImageMapSeparators[] = " \t,()";
inline constexpr char kImageMapQuerySeparators[] = ",&";
// A map line longer than this is read as several lines.
inline constexpr int kImageMapLineLength = 511;

class CImageMapScan {
  public:
    // The click as the request's query gives it ("x,y").
    explicit CImageMapScan(LPCSTR query);
    CImageMapScan(int x, int y) : m_x(x), m_y(y) {}

    // Takes the next line (without its line end); FALSE once the scan has stopped, after which
    // further lines change nothing.
    BOOL AddLine(LPCSTR line);
    // Feeds a piece of the map text: every line it completes goes to AddLine (LF or CR LF ends
    // a line; a longer line is cut into pieces of kImageMapLineLength). Finish hands on the
    // last line when the text does not end in a line end. FALSE once the scan has stopped.
    BOOL AddText(const char* pText, size_t nLength);
    BOOL Finish();

    // The URL chosen so far; empty when nothing was hit and no default was given.
    const CString& Answer() const { return m_strAnswer; }
    int X() const { return m_x; }
    int Y() const { return m_y; }

  private:
    BOOL AddRegion(LPCSTR keyword, LPCSTR cursor);

    int m_x = 0;
    int m_y = 0;
    CString m_strAnswer;
    BOOL m_bStopped = FALSE;
    BOOL m_bHavePoint = FALSE;
    unsigned __int128 m_nBestDistance = 0;
    std::string m_strPending;  // the start of a line that AddText has not seen the end of
};

}  // namespace http
