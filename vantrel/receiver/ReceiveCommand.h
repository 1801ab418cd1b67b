#pragma once
// "vantrel --receive": the receiver with the settings file the profile functions read, until
// SIGTERM or SIGINT, after which the associations under way are served to their end.
namespace vantrel {

// Exit statuses: 0 stopped as asked, 2 could not start (settings, hold folder, port).
int RunReceiveCommand(bool verbose);

}  // namespace vantrel
