// A limit on the size of every file the process writes, as on a full disk.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace test_support {

// While it lives no file of this process grows past the given size: a longer
// write fails part of the way, as on a full disk.
class FileSizeCeiling {
public:
    explicit FileSizeCeiling(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit ceiling = m_saved;
        ceiling.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &ceiling);
        // The write then fails with an error instead of ending the process.
        m_savedAction = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeCeiling()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedAction);
    }
    FileSizeCeiling(const FileSizeCeiling&) = delete;
    FileSizeCeiling& operator=(const FileSizeCeiling&) = delete;

private:
    rlimit m_saved{};
    void (*m_savedAction)(int) = SIG_DFL;
};

}  // namespace test_support
