#pragma once
// What the view needs of its document: the one picture, and a way to say it was replaced or
// changed. The application's document adds files, saving and the database.
#include <wx/docview.h>

#include "platform/marrowet/Marrowet.h"

class CPictureDocument : public wxDocument {
 public:
  // The picture was replaced or changed in the program: it is now saved nowhere. foreign: it did
  // not come from the document's file (a capture or a paste), so saving over that file asks.
  virtual void PictureChanged(bool foreign) = 0;

  Marrowet m_image;

  wxDECLARE_ABSTRACT_CLASS(CPictureDocument);
};
