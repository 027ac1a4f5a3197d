// tests/wine/release_info.cpp: the driver reads a program file's release
// resources through Windows itself: the version information as Explorer
// reads it (version.dll), the manifest as the loader takes it (an
// activation context made from resource 1 of type RT_MANIFEST).
#include "tests/wine/driver_io.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kVersionInfoCapacity = 16384;
constexpr SIZE_T kQueryCapacity = 8192;
constexpr int kValueSize = 512;

// The strings a version information may hold; an absent one is not printed,
// so the test sees exactly what the file carries among them.
constexpr const char *kStringNames[] = {
    "FileDescription",
    "FileVersion",
    "ProductName",
    "ProductVersion",
    "InternalName",
    "OriginalFilename",
    "CompanyName",
    "LegalCopyright",
    "Comments",
    "FirmwareVersion",
    "TransitionFirmwareVersion",
};

constexpr const char *kRunLevels[] = {"unspecified", "asInvoker", "highestAvailable",
                                      "requireAdministrator"};

void print_fixed(const VS_FIXEDFILEINFO &f)
{
    std::printf("fixed file=%u.%u.%u.%u product=%u.%u.%u.%u flags=0x%lx os=0x%lx type=%lu\n",
                HIWORD(f.dwFileVersionMS), LOWORD(f.dwFileVersionMS), HIWORD(f.dwFileVersionLS),
                LOWORD(f.dwFileVersionLS), HIWORD(f.dwProductVersionMS),
                LOWORD(f.dwProductVersionMS), HIWORD(f.dwProductVersionLS),
                LOWORD(f.dwProductVersionLS),
                static_cast<unsigned long>(f.dwFileFlags & f.dwFileFlagsMask),
                static_cast<unsigned long>(f.dwFileOS), static_cast<unsigned long>(f.dwFileType));
}

// Prints the fixed part, the first translation and each string of it that
// is there; false when the information has no fixed part or no translation.
bool print_version_info(const void *info)
{
    void *value = nullptr;
    UINT length = 0;
    char root[] = "\\";
    if (!VerQueryValueA(info, root, &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    const VS_FIXEDFILEINFO &fixed = *static_cast<const VS_FIXEDFILEINFO *>(value);
    if (fixed.dwSignature != VS_FFI_SIGNATURE)
        return false;
    print_fixed(fixed);

    char translation[] = "\\VarFileInfo\\Translation";
    if (!VerQueryValueA(info, translation, &value, &length) || length < 2 * sizeof(WORD))
        return false;
    const WORD *pair = static_cast<const WORD *>(value);
    std::printf("translation %04X %04X\n", pair[0], pair[1]);
    for (const char *name : kStringNames) {
        char path[128];
        std::snprintf(path, sizeof path, "\\StringFileInfo\\%04X%04X\\%s", pair[0], pair[1], name);
        if (!VerQueryValueA(info, path, &value, &length) || length == 0)
            continue;
        char text[kValueSize];
        std::snprintf(text, sizeof text, "%.*s", static_cast<int>(length),
                      static_cast<const char *>(value));
        std::printf("string %s ", name);
        print_quoted(text);
        std::fputc('\n', stdout);
    }
    return true;
}

// An activation context, released when it goes out of scope.
struct ActivationContext {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~ActivationContext()
    {
        if (handle != INVALID_HANDLE_VALUE)
            ReleaseActCtx(handle);
    }
};

bool query(HANDLE context, void *sub, ULONG what, void *buffer, SIZE_T size, SIZE_T &got)
{
    got = 0;
    return QueryActCtxW(0, context, sub, what, buffer, size, &got) != 0;
}

bool print_run_level(HANDLE context)
{
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION info{};
    SIZE_T got = 0;
    if (!query(context, nullptr, RunlevelInformationInActivationContext, &info, sizeof info, got))
        return false;
    unsigned level = static_cast<unsigned>(info.RunLevel);
    std::printf("run-level %s ui-access=%lu\n",
                level < sizeof kRunLevels / sizeof kRunLevels[0] ? kRunLevels[level] : "other",
                static_cast<unsigned long>(info.UiAccess));
    return true;
}

void print_guid(const char *label, const GUID &g)
{
    std::printf("%s {%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\n", label,
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// An element as Windows 10 1903 and later (and Wine 8) write it: the
// older layout, which the headers here describe, lacks MaxVersionTested.
struct CompatibilityElementWithVersion {
    GUID Id;
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE Type;
    ULONGLONG MaxVersionTested;
};
struct CompatibilityWithVersion {
    DWORD ElementCount;
    CompatibilityElementWithVersion Elements[1];
};

void print_element(const GUID &id, ACTCTX_COMPATIBILITY_ELEMENT_TYPE type)
{
    print_guid(type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS ? "supported-os" : "mitigation", id);
}

// One line per supported system the manifest names. The size of the answer
// tells which of the two element layouts it has.
bool print_supported_systems(HANDLE context)
{
    alignas(8) unsigned char buffer[kQueryCapacity];
    SIZE_T got = 0;
    if (!query(context, nullptr, CompatibilityInformationInActivationContext, buffer, sizeof buffer,
               got))
        return false;
    if (got < sizeof(DWORD) || got > sizeof buffer)
        return false;
    DWORD count = 0;
    std::memcpy(&count, buffer, sizeof count);
    size_t with_version = offsetof(CompatibilityWithVersion, Elements) +
                          count * sizeof(CompatibilityElementWithVersion);
    size_t without = offsetof(ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION, Elements) +
                     count * sizeof(COMPATIBILITY_CONTEXT_ELEMENT);
    if (got == with_version) {
        const auto *info = reinterpret_cast<const CompatibilityWithVersion *>(buffer);
        for (DWORD i = 0; i < count; ++i)
            print_element(info->Elements[i].Id, info->Elements[i].Type);
        return true;
    }
    if (got == without) {
        const auto *info =
            reinterpret_cast<const ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION *>(buffer);
        for (DWORD i = 0; i < count; ++i)
            print_element(info->Elements[i].Id, info->Elements[i].Type);
        return true;
    }
    return false;
}

// The encoded identity of every assembly the context holds: the program's
// own, then those it depends on as Windows resolved them.
bool print_assemblies(HANDLE context)
{
    alignas(8) unsigned char buffer[kQueryCapacity];
    SIZE_T got = 0;
    if (!query(context, nullptr, ActivationContextDetailedInformation, buffer, sizeof buffer, got))
        return false;
    DWORD count =
        reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION *>(buffer)->ulAssemblyCount;
    for (DWORD i = 1; i <= count; ++i) {
        DWORD index = i;
        if (!query(context, &index, AssemblyDetailedInformationInActivationContext, buffer,
                   sizeof buffer, got))
            return false;
        const auto *assembly =
            reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION *>(buffer);
        char text[kValueSize] = "";
        if (assembly->lpAssemblyEncodedAssemblyIdentity != nullptr)
            WideCharToMultiByte(CP_ACP, 0, assembly->lpAssemblyEncodedAssemblyIdentity, -1, text,
                                sizeof text, nullptr, nullptr);
        text[sizeof text - 1] = '\0';
        std::fputs("assembly ", stdout);
        print_quoted(text);
        std::fputc('\n', stdout);
    }
    return true;
}

void print_setting(HANDLE context, const wchar_t *space, const wchar_t *name, const char *label)
{
    WCHAR value[64];
    SIZE_T got = 0;
    if (!QueryActCtxSettingsW(0, context, space, name, value, sizeof value / sizeof value[0],
                              &got)) {
        std::printf("setting %s none\n", label);
        return;
    }
    value[sizeof value / sizeof value[0] - 1] = L'\0';
    char text[64];
    WideCharToMultiByte(CP_ACP, 0, value, -1, text, sizeof text, nullptr, nullptr);
    text[sizeof text - 1] = '\0';
    std::printf("setting %s ", label);
    print_quoted(text);
    std::fputc('\n', stdout);
}

}  // namespace

// version-info "PATH": `fixed ...`, `translation LANG CODEPAGE` and one
// `string NAME "value"` line per string there.
void do_version_info(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: version-info \"PATH\"");
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(c.words[1], &ignored);
    if (size == 0)
        return reply_error("no version information in ", c.words[1]);
    if (size > kVersionInfoCapacity)
        return reply_error("version information too large in ", c.words[1]);
    alignas(8) static unsigned char info[kVersionInfoCapacity];
    if (!GetFileVersionInfoA(c.words[1], 0, size, info))
        return reply_error("version information unreadable in ", c.words[1]);
    if (!print_version_info(info))
        return reply_error("no fixed part or no translation in ", c.words[1]);
    reply_ok();
}

// manifest "PATH": `run-level`, `supported-os {GUID}` lines, `assembly
// "identity"` lines and `setting dpiAware ...`, as Windows parsed them.
void do_manifest(const Command &c)
{
    if (c.count != 2)
        return reply_error("usage: manifest \"PATH\"");
    ACTCTXA request;
    std::memset(&request, 0, sizeof request);
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = c.words[1];
    request.lpResourceName = MAKEINTRESOURCEA(1);
    ActivationContext context;
    context.handle = CreateActCtxA(&request);
    if (context.handle == INVALID_HANDLE_VALUE) {
        char code[32];
        std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(GetLastError()));
        return reply_error("no manifest that Windows takes; error ", code);
    }
    if (!print_run_level(context.handle) || !print_supported_systems(context.handle) ||
        !print_assemblies(context.handle))
        return reply_error("the activation context did not answer a query");
    print_setting(context.handle, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                  L"dpiAware", "dpiAware");
    print_setting(context.handle, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                  L"dpiAwareness", "dpiAwareness");
    reply_ok();
}
