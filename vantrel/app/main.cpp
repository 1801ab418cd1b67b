#include "vantrel/app/VantrelApp.h"

wxIMPLEMENT_APP(CVantrelApp);
