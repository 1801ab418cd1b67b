#pragma once
// Helpers for tests that drive real windows on the test display.
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/modalhook.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Runs the event loop until pred holds or the timeout passes; returns pred's last value.
// Tests wait for what they need this way, never for a fixed time.
bool WaitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Processes pending events until the queue is empty.
void Flush();

// Whether two pictures have the same size and the same RGB values.
bool SamePixels(const wxImage& a, const wxImage& b);

// Reads the clipboard's PNG as another program does (xclip), into a file of folder, while this
// program keeps serving the clipboard from its event loop; an invalid picture when nothing came.
wxImage PasteWithXclip(const std::string& folder);

// Answers every modal dialog shown while it lives: the handler gets the dialog (already created,
// not yet shown) and returns the result code to end it with.
class ModalResponder : public wxModalDialogHook {
 public:
  using Handler = std::function<int(wxDialog*)>;
  explicit ModalResponder(Handler handler);
  ~ModalResponder() override;

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override {}

 private:
  Handler m_handler;
};

// Records every message box and answers it with the next queued answer (IDOK when none is left).
class ScriptedMessageBoxes {
 public:
  ScriptedMessageBoxes();
  ~ScriptedMessageBoxes();
  void QueueAnswer(int answer) { m_answers.push_back(answer); }
  const std::vector<std::string>& Texts() const { return m_texts; }
  const std::vector<unsigned int>& Types() const { return m_types; }

 private:
  std::vector<int> m_answers;
  std::vector<std::string> m_texts;
  std::vector<unsigned int> m_types;
};

}  // namespace testing_support
