/*
 * Builds the program's cursors from text pictures. CursorImage finds the pattern by id, turns each
 * character into one pixel of a 32 x 32 image with an alpha channel, and stores the hot spot in
 * the image's cursor options. LoadPellumCursor makes a wxCursor from that image, and the cursor
 * constructor reads the hot spot from those options. An id that has no pattern gives an invalid
 * image and an empty cursor.
 */
#include "pellum/res/Cursors.h"

#include <wx/image.h>

#include "pellum/res/Resource.h"

namespace pellum {
namespace {

// 32 x 32 monochrome cursors: '#' black, '.' white, ' ' transparent, 'x' the inverse of what
// lies beneath.
struct CursorPattern {
  // The resource id that CursorImage matches; the first pattern with that id is the one used.
  int id;
  // Pixel coordinates inside the 32 x 32 picture. They are copied unchanged into the image
  // options.
  int hotX, hotY;
  // Every row must hold at least 32 characters, because CursorImage reads columns 0 to 31 of each
  // row without checking the length.
  const char* rows[32];
};

// The patterns are pictures, one row a line.
// clang-format off
const CursorPattern kCursors[] = {
    // A circular target split by a full crosshair; upper-left and lower-right quarters white,
    // the other two inverting.
    {IDC_SHOOT, 15, 16, {
      "                                ",
      "               #                ",
      "               #                ",
      "               #                ",
      "               #                ",
      "           #########            ",
      "         ###...#xxx###          ",
      "        ##.....#xxxxx##         ",
      "       ##......#xxxxxx##        ",
      "      ##.......#xxxxxxx##       ",
      "     ##........#xxxxxxxx##      ",
      "     #.........#xxxxxxxxx#      ",
      "    ##.........#xxxxxxxxx##     ",
      "    #..........#xxxxxxxxxx#     ",
      "    #..........#xxxxxxxxxx#     ",
      "    #..........#xxxxxxxxxx#     ",
      "############################### ",
      "    #xxxxxxxxxx#..........#     ",
      "    #xxxxxxxxxx#..........#     ",
      "    #xxxxxxxxxx#..........#     ",
      "    ##xxxxxxxxx#.........##     ",
      "     #xxxxxxxxx#.........#      ",
      "     ##xxxxxxxx#........##      ",
      "      ##xxxxxxx#.......##       ",
      "       ##xxxxxx#......##        ",
      "        ##xxxxx#.....##         ",
      "         ###xxx#...###          ",
      "           #########            ",
      "               #                ",
      "               #                ",
      "               #                ",
      "               #                ",
    }},
    // An open hand, fingers spread.
    {IDC_HAND_OPEN, 8, 9, {
      "        ##                      ",
      "   ##  #..#                     ",
      "  #..# #..#  ##                 ",
      "  #..# #..# #..#                ",
      "   #..##..# #..#                ",
      "   #..##..##..#  ##             ",
      "    #..#..#..# #..#             ",
      " ##  #........##..#             ",
      "#..# #...........#              ",
      "#...##..........#               ",
      " #.............#                ",
      "  #............#                ",
      "  #...........#                 ",
      "   #..........#                 ",
      "    #........#                  ",
      "     #......#                   ",
      "     #......#                   ",
      "     ########                   ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
    }},
    // A closed hand.
    {IDC_HAND_GRAB, 6, 6, {
      "                                ",
      "                                ",
      "   ## ## ##                     ",
      "  #..#..#..##                   ",
      "  #..#..#..#.#                  ",
      " ##..#..#..#..#                 ",
      "#.#.........#.#                 ",
      "#..#..........#                 ",
      "#.............#                 ",
      " #............#                 ",
      "  #..........#                  ",
      "   #.........#                  ",
      "    #.......#                   ",
      "    #.......#                   ",
      "    #########                   ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
      "                                ",
    }},
};
// clang-format on

}  // namespace

wxImage CursorImage(int id) {
  // The search is linear over the three entries.
  for (const CursorPattern& c : kCursors) {
    if (c.id != id) continue;
    wxImage image(32, 32);
    // This allocates the alpha channel, so that each pixel's transparency can be set in the loop.
    image.SetAlpha();
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const char mark = c.rows[y][x];
        // X11 cursors cannot invert the screen; a fine black and white chequer stays visible on
        // any background, which is what the inverting parts are there for.
        const bool white = mark == '.' || (mark == 'x' && (x + y) % 2 == 0);
        // Worked example on the shooting cursor, row 6: the 'x' at column 16 has (16+6) even and
        // comes out white, while the 'x' at column 17 comes out black. Any character other than
        // '.', 'x' or ' ' falls to opaque black.
        const unsigned char v = white ? 255 : 0;
        image.SetRGB(x, y, v, v, v);
        // Transparent pixels also get black colour values, but with alpha 0 they are never seen.
        image.SetAlpha(x, y, mark == ' ' ? 0 : 255);
      }
    }
    // The hot spot must be set before the image reaches the wxCursor constructor, because the
    // constructor reads it from these options.
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, c.hotX);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, c.hotY);
    return image;
  }
  // No pattern matched, so an image without data is returned, and its IsOk is false.
  return wxImage();
}

wxCursor LoadPellumCursor(int id) {
  const wxImage image = CursorImage(id);
  // The check keeps an invalid image from being turned into a cursor; an empty wxCursor is
  // returned instead.
  return image.IsOk() ? wxCursor(image) : wxCursor();
}

}  // namespace pellum
