#pragma once
// A store shared by the practice's users must stay writable by all of them: patient folders made
// by one user are then the whole group's. A store set up otherwise is said once, at start, before
// a second user's images fail to be saved.
#include <string>
#include <vector>

#include "platform/quindle/Quindle.h"

namespace vantrel {

// What is wrong with sharing the store roots (Japanese, one line per root), "" when nothing is:
// a root that belongs to the practice's group (another user's, or marked setgid) but that the
// group cannot write, or a process whose umask takes the group's write permission from every
// patient folder it makes there.
std::string StoreSharingProblem(const std::vector<CQuindle::StoreRoot>& roots);

}  // namespace vantrel
