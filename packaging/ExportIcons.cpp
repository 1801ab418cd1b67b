// Writes a program's icon into a hicolor icon tree at build time: a PNG at every size asked for
// and a scalable SVG, from the same drawing the program shows in its windows. Needs no display.
//
//   export-icons vantrel|pellum ICON_DIR SIZE...
//
// writes ICON_DIR/SIZExSIZE/apps/NAME.png for each SIZE and ICON_DIR/scalable/apps/NAME.svg.
#include <cairo-svg.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "packaging/PixelArt.h"
#include "pellum/res/Icons.h"
#include "vantrel/res/Icons.h"

namespace fs = std::filesystem;

namespace {

// The nominal size of the scalable picture; the desktop scales it to whatever it needs.
constexpr int kScalableSize = 256;

bool SavePng(const wxImage& image, const fs::path& path) {
  fs::create_directories(path.parent_path());
  return image.SaveFile(path.string(), wxBITMAP_TYPE_PNG);
}

// vantrel's icon is vector drawing: the SVG is the same drawing through cairo's SVG surface.
bool WriteVantrelSvg(const fs::path& path) {
  fs::create_directories(path.parent_path());
  cairo_surface_t* surface = cairo_svg_surface_create(path.c_str(), kScalableSize, kScalableSize);
  cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(surface);
  {
    std::unique_ptr<wxGraphicsContext> gc(
        wxGraphicsRenderer::GetCairoRenderer()->CreateContextFromNativeContext(cr));
    if (!gc) return false;
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    vantrel::DrawProgramIcon(*gc, kScalableSize);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

bool WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

fs::path PngPath(const fs::path& dir, int size, const std::string& name) {
  const std::string folder = std::to_string(size) + "x" + std::to_string(size);
  return dir / folder / "apps" / (name + ".png");
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "export-icons: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Fail("usage: export-icons vantrel|pellum ICON_DIR SIZE...");
  const std::string name = argv[1];
  const fs::path dir = argv[2];
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) return Fail(std::string("not a size: ") + argv[i]);
    sizes.push_back(size);
  }

  // The base library only: no toolkit and no display is started.
  wxInitializer initializer;
  if (!initializer.IsOk()) return Fail("wxWidgets did not start");
  wxImage::AddHandler(new wxPNGHandler);

  const fs::path svgPath = dir / "scalable" / "apps" / (name + ".svg");
  if (name == "vantrel") {
    for (int size : sizes) {
      if (!SavePng(vantrel::DrawProgramIcon(size), PngPath(dir, size, name))) {
        return Fail("cannot write " + PngPath(dir, size, name).string());
      }
    }
    if (!WriteVantrelSvg(svgPath)) return Fail("cannot write " + svgPath.string());
  } else if (name == "pellum") {
    // pellum's icon is pixel art: every size is the same pixels, enlarged or averaged.
    const wxImage art(pellum::kProgramIconXpm);
    if (!art.IsOk()) return Fail("the pellum icon does not decode");
    for (int size : sizes) {
      if (!SavePng(packaging::ScalePixelArt(art, size), PngPath(dir, size, name))) {
        return Fail("cannot write " + PngPath(dir, size, name).string());
      }
    }
    if (!WriteText(svgPath, packaging::PixelArtSvg(art))) {
      return Fail("cannot write " + svgPath.string());
    }
  } else {
    return Fail("unknown program " + name);
  }
  return 0;
}
