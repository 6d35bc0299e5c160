// How the module writes a logging statement. The host may decode on several
// threads at once while the logger's stream, level and source position are
// plain state, so every statement holds one lock from IsEnabled through endl:
//
//     {
//         const COvuLogStatementLock statementLock;
//         if (logger.IsEnabled(level)) {
//             *logger.GetStream(level, OVU_SOURCE_FILE, __LINE__) << "text" << std::endl;
//         }
//     }
//
// Nothing else takes the lock. Taking it allocates nothing.
#pragma once

#include <mutex>

// The name of a source file without its folders, as __FILE__ spells it.
constexpr const char* OvuSourceFileName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

#define OVU_SOURCE_FILE (OvuSourceFileName(__FILE__))

// The one lock of all logging statements of the library's user.
std::mutex& OvuLogStatementMutex();

class COvuLogStatementLock {
public:
    COvuLogStatementLock() : m_guard(OvuLogStatementMutex()) {}
    COvuLogStatementLock(const COvuLogStatementLock&) = delete;
    COvuLogStatementLock& operator=(const COvuLogStatementLock&) = delete;

private:
    std::lock_guard<std::mutex> m_guard;
};
