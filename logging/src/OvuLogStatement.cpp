#include "OvuLogStatement.h"

std::mutex& OvuLogStatementMutex() {
    // Constant-initialised and trivially destroyed: usable from static
    // destructors too.
    static std::mutex statementMutex;
    return statementMutex;
}
