/*
 * Registers CPictureDocument with wxWidgets' runtime type information as an abstract class.
 */
#include "pellum/view/PictureDocument.h"

wxIMPLEMENT_ABSTRACT_CLASS(CPictureDocument, wxDocument);
