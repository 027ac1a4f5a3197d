// fleet/windows/owner_only.h: who this process is as the owner of a file,
// and the access list that lets that owner alone into a file or folder it
// makes: what mode 0600 and 0700 are on Linux.
#pragma once

#include <windows.h>

#include <memory>

namespace fleet {

// The user, and the default owner the process's new files get (the user
// too, or the Administrators group for an elevated administrator; Wine
// gives its files the user and names a group as the default).
struct Owners {
    Owners();
    PSID user_sid() const;
    PSID owner_sid() const;
    // Whether `sid` is one of them.
    bool own(PSID sid) const;

private:
    std::unique_ptr<char[]> user_, owner_;  // TOKEN_USER, TOKEN_OWNER
};

// A protected access list that lets the owner alone in: no entry is
// inherited from the folder. `attributes` is for CreateFileW and
// CreateDirectoryW; its descriptor is null (and `ok()` false) when none
// could be made, and then nothing is to be made with it.
struct OwnerOnly {
    OwnerOnly();
    ~OwnerOnly();
    OwnerOnly(const OwnerOnly &) = delete;
    OwnerOnly &operator=(const OwnerOnly &) = delete;
    bool ok() const { return descriptor_ != nullptr; }

    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace fleet
