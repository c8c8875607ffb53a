#pragma once
// While it lives, the process can open no new file descriptor: the soft RLIMIT_NOFILE is lowered to
// the lowest free descriptor number, so every number a new descriptor could take is either in use or
// over the limit (open, eventfd, socket fail with EMFILE). Restores the limit on destruction. For
// tests of the failure paths of code that makes descriptors; nothing may run on other threads
// meanwhile that needs one.
#include <sys/resource.h>
#include <unistd.h>

namespace ambrevo::test {

class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = dup(0);
        if (lowestFree >= 0)
            close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree < 0 ? 0 : lowestFree);
        active_ = lowestFree >= 0 && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    bool Active() const { return active_; }

private:
    rlimit saved_{};
    bool active_ = false;
};

} // namespace ambrevo::test
