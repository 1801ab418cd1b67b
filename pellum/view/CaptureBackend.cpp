/*
 * CreateCaptureBackend picks one CCaptureBackend, trying each source in turn. A factory set
 * through SetCaptureBackendFactory comes first. Next is the X11 overlay, when
 * marrowet::ProgramDisplay gives a display, and then the portal on a Wayland GDK display.
 * Otherwise a backend is returned whose every choice fails with NoDisplay. Callers read the
 * CaptureChoice that Choose returns and turn a failure into text with CaptureMessage.
 */
#include "pellum/view/CaptureBackend.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <wx/defs.h>

#include <utility>

#include "pellum/view/PortalCapture.h"
#include "pellum/view/ShootFrame.h"
#include "platform/marrowet/X11Display.h"

namespace pellum {
namespace {

// X11: one click through the invisible overlay chooses the window.
class CX11Capture : public CCaptureBackend {
 public:
  CaptureChoice Choose(wxWindow* parent) override {
    CaptureChoice choice;
    CShootFrame dlg(parent);
    const int result = dlg.DoModal();
    // Only OK carries the click point. A dialog that ends otherwise without ScreenBusy leaves kind
    // at Nothing, which counts as cancelled.
    if (result == wxID_OK) {
      choice.kind = CaptureChoice::WindowAt;
      choice.point = dlg.m_ptClick;
    } else if (dlg.ScreenBusy()) {
      choice.kind = CaptureChoice::Failed;
      choice.failure = CaptureFailure::ScreenBusy;
    }
    return choice;
  }
};

// A display that is neither: the command says so instead of touching it.
class CNoCapture : public CCaptureBackend {
 public:
  CaptureChoice Choose(wxWindow*) override {
    CaptureChoice choice;
    choice.kind = CaptureChoice::Failed;
    choice.failure = CaptureFailure::NoDisplay;
    return choice;
  }
};

CaptureBackendFactory& CaptureBackendFactoryHook() {
  // A local static: it stays an empty std::function until SetCaptureBackendFactory stores one, and
  // it exists on first use whatever the order of static initialisation.
  static CaptureBackendFactory factory;
  return factory;
}

}  // namespace

void SetCaptureBackendFactory(CaptureBackendFactory factory) {
  CaptureBackendFactoryHook() = std::move(factory);
}

std::unique_ptr<CCaptureBackend> CreateCaptureBackend() {
  // A non-empty factory takes precedence over every display check.
  if (const CaptureBackendFactory& factory = CaptureBackendFactoryHook()) return factory();
  if (marrowet::ProgramDisplay()) return std::make_unique<CX11Capture>();
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) return std::make_unique<CPortalCapture>();
  return std::make_unique<CNoCapture>();
}

std::string CaptureMessage(CaptureFailure failure) {
  switch (failure) {
    case CaptureFailure::NoFailure:
      return std::string();
    case CaptureFailure::ScreenBusy:
      return "他のプログラムがマウスまたはキーボードを使用中のため、画面を取り込めません。\n"
             "そのプログラムの操作を終えてから、もう一度取り込んでください。";
    case CaptureFailure::NoPortal:
      return "デスクトップの画面取り込み機能（スクリーンショット ポータル）が見つからないため、"
             "画面を取り込めません。";
    case CaptureFailure::Refused:
      return "デスクトップが画面の取り込みを許可しなかったため、画面を取り込めませんでした。";
    case CaptureFailure::PictureUnusable:
      return "取り込んだ画像を読み込めませんでした。";
    case CaptureFailure::NoDisplay:
      return "この画面環境では画面を取り込めません。";
  }
  // Reached only for a value outside the enumerators, which gets no message.
  return std::string();
}

}  // namespace pellum
