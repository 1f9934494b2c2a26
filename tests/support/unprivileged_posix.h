#pragma once
// Host tests only: a process that may see every process but end only its
// own, like an installer that can list a protected service's process but
// not end it.

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumora::testing {

inline constexpr uid_t kNobody = 65534;

// Becomes the unprivileged user "nobody", keeping only CAP_SYS_PTRACE (to
// read other users' process images). For a forked child of a root test.
inline bool DropToNobodyWhoCanLook() {
    if (prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0) return false;
    if (setresuid(kNobody, kNobody, kNobody) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = 1u << CAP_SYS_PTRACE;
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace lumora::testing
