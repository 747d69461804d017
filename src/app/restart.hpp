#pragma once
// Starting the program again, for a restart after an update: the program's
// file (now the new release) is started with the arguments and environment
// this process was started with. The caller has already released what the
// new copy needs for itself (the single-instance lock), and ends this
// process right after. Descriptors other than 0, 1 and 2 are not passed on.
#include "base/result.hpp"

namespace app {

base::Status start_program_again();

}  // namespace app
