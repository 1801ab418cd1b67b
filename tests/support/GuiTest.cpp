/*
 * Helpers for GUI tests. WaitFor polls a predicate while pumping the wx event loop through Flush
 * and wxYield. SamePixels compares RGB data, and PasteWithXclip reads the clipboard with an
 * outside program. ModalResponder and ScriptedMessageBoxes answer dialogs and message boxes in
 * place of a user.
 */
#include "GuiTest.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/sys/MessageBox.h"

namespace testing_support {

void Flush() {
  // Capped at 50 dispatches so an event that keeps queueing more cannot hold a test here. Idle
  // handlers then run once.
  for (int i = 0; i < 50 && wxTheApp->Pending(); ++i) wxTheApp->Dispatch();
  wxTheApp->ProcessIdle();
}

bool SamePixels(const wxImage& a, const wxImage& b) {
  // Only the RGB bytes are compared (width × height × 3); alpha is not looked at.
  return a.IsOk() && b.IsOk() && a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
         std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

wxImage PasteWithXclip(const std::string& folder) {
  const std::string out = folder + "/pasted.png";
  std::atomic<bool> done{false};
  // xclip runs on its own thread because this thread's event loop serves the clipboard. WaitFor
  // keeps that loop turning until xclip returns.
  std::thread reader([&] {
    std::system(("xclip -selection clipboard -t image/png -o > '" + out + "' 2>/dev/null").c_str());
    done = true;
  });
  const bool finished = WaitFor([&] { return done.load(); });
  reader.join();
  wxImage pasted;
  if (finished) pasted.LoadFile(wxString::FromUTF8(out), wxBITMAP_TYPE_PNG);
  return pasted;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Flush();
    wxYield();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Give the X server and other processes a moment before polling again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ModalResponder::ModalResponder(Handler handler) : m_handler(std::move(handler)) { Register(); }
ModalResponder::~ModalResponder() { Unregister(); }

int ModalResponder::Enter(wxDialog* dialog) { return m_handler(dialog); }

ScriptedMessageBoxes::ScriptedMessageBoxes() {
  sys::SetMessageBoxResponder([this](const std::string& text, unsigned int type) {
    m_texts.push_back(text);
    m_types.push_back(type);
    if (m_answers.empty()) return sys::IDOK;
    int answer = m_answers.front();
    m_answers.erase(m_answers.begin());
    return answer;
  });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { sys::SetMessageBoxResponder(nullptr); }

}  // namespace testing_support
