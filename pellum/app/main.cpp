#include "pellum/app/PellumApp.h"

wxIMPLEMENT_APP(CPellumApp);
