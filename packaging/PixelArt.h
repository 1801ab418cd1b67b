#pragma once
// A small square pixel-art picture (a program icon) at other sizes and as SVG, sharp at every
// size: whole pixels are enlarged, and only sizes that split pixels are averaged.
#include <wx/image.h>

#include <string>

namespace packaging {

// art (square; transparent where masked or where its alpha says so) at size x size pixels, with
// alpha. Each output pixel is the coverage-weighted average of the art pixels under it.
wxImage ScalePixelArt(const wxImage& art, int size);

// art as SVG: one rectangle per run of equal pixels in a row, transparent pixels left out.
std::string PixelArtSvg(const wxImage& art);

}  // namespace packaging
