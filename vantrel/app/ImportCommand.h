#pragma once
// "vantrel --import FOLDER": the folder listed, read and imported by the engine with no window,
// the summary the dialog would show printed, and one line for each row left in the folder.
#include <cstdio>

#include "vantrel/app/CommandLine.h"

namespace vantrel {

// Exit statuses of the command.
enum ImportExit : int {
  kImportAllDone = 0,   // every row filed, or explained as patient-only
  kImportRowsLeft = 1,  // some rows were left (no ID, unreadable, not stored, ...)
  kImportFailed = 2,    // the run could not work: database or store unusable, no folder
};

// Runs the import the command line asks for, with the settings file the profile functions read;
// prints to out (the summary and the rows left) and err (why the run failed).
int RunImportCommand(const CommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace vantrel
