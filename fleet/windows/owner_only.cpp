// fleet/windows/owner_only.cpp: the process's token asked who it is, and a
// security descriptor written in the system's own notation (SDDL).
#include "fleet/windows/owner_only.h"

#include <sddl.h>

#include <string>

namespace fleet {

namespace {

// One record of this process's token (TokenUser, TokenOwner), or null.
std::unique_ptr<char[]> token_record(TOKEN_INFORMATION_CLASS kind)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    // The first call only asks for the size: it fails and writes the size the record needs into
    // `size`.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    // At least one byte, so a failed size query still gets a buffer; `ok` below then stays false.
    auto buffer = std::make_unique<char[]>(size > 0 ? size : 1);
    bool ok = size > 0 && GetTokenInformation(token, kind, buffer.get(), size, &size);
    CloseHandle(token);
    return ok ? std::move(buffer) : nullptr;
}

}  // namespace

// Either record may be null on its own, and its accessor then returns null.
Owners::Owners() : user_(token_record(TokenUser)), owner_(token_record(TokenOwner)) {}

PSID Owners::user_sid() const
{
    return user_ ? reinterpret_cast<TOKEN_USER *>(user_.get())->User.Sid : nullptr;
}

PSID Owners::owner_sid() const
{
    return owner_ ? reinterpret_cast<TOKEN_OWNER *>(owner_.get())->Owner : nullptr;
}

bool Owners::own(PSID sid) const
{
    // A null `sid` is never owned; each comparison runs only when that record was read.
    return sid != nullptr && ((user_sid() != nullptr && EqualSid(sid, user_sid())) ||
                              (owner_sid() != nullptr && EqualSid(sid, owner_sid())));
}

OwnerOnly::OwnerOnly()
{
    Owners owners;
    wchar_t *sid = nullptr;
    // Without an owner SID or its string form, the descriptor stays null and `ok()` is false.
    if (owners.owner_sid() == nullptr || !ConvertSidToStringSidW(owners.owner_sid(), &sid))
        return;
    // D: starts the access list, P protects it from inheritance, and its one entry allows full
    // access (FA) to the owner SID.
    std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor_, nullptr))
        attributes.lpSecurityDescriptor = descriptor_;
}

OwnerOnly::~OwnerOnly()
{
    if (descriptor_ != nullptr)
        LocalFree(descriptor_);
}

}  // namespace fleet
