// app/startup.cpp: init_program, the mapping of the embedded images and the identification of their
// family.
#include "app/startup.h"

#include <cstddef>
#include <cstring>

#include "app/image_family.h"
#include "core/failure.h"
#include "core/random.h"
#include "core/trace.h"
#include "core/upgrade_context.h"
#include "platform/win32.h"

namespace {

constexpr int local_address_slots =
    sizeof upgrade.local_addresses / sizeof upgrade.local_addresses[0];
static_assert(sizeof(default_model_name) <= sizeof(UpgradeContext::model_name));

void start_sockets()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        fail_and_end("Upgrade Failed: Winsock init error");
}

// A failed lookup is not an error here: the list stays empty and the
// address screen offers nothing to choose.
void list_local_addresses()
{
    gethostname(upgrade.host_name, static_cast<int>(sizeof upgrade.host_name) - 1);
    hostent *host = gethostbyname(upgrade.host_name);
    for (uint32_t &address : upgrade.local_addresses)
        address = 0;
    if (host == nullptr || host->h_addr_list == nullptr)
        return;
    for (int i = 0; i < local_address_slots; ++i) {
        const char *entry = host->h_addr_list[i];
        if (entry == nullptr)
            return;
        // The entry's bytes need not be aligned for a 32-bit read.
        uint32_t network_order;
        std::memcpy(&network_order, entry, sizeof network_order);
        upgrade.local_addresses[i] = ntohl(network_order);
        trace("Client IP = %x\n", static_cast<unsigned>(network_order));
    }
}

void register_common_controls()
{
    INITCOMMONCONTROLSEX controls;
    static_assert(sizeof controls == 8, "the structure Windows expects");
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_INTERNET_CLASSES | ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);
}

}  // namespace

void map_firmware(int id, FirmwareImage *image)
{
    if (const char *why = read_firmware_image(id, image))
        fail_and_end(why);
}

void identify_model(const FirmwareHeader &header)
{
    const char *name = model_display_name(header);
    size_t length = std::strlen(name);
    if (length >= sizeof upgrade.model_name)
        length = sizeof upgrade.model_name - 1;
    std::memcpy(upgrade.model_name, name, length);
    upgrade.model_name[length] = '\0';
    const ModelEntry *entry = find_model(header);
    upgrade.is_phone = entry != nullptr ? entry->is_phone : 0;
}

void init_program()
{
    start_sockets();
    list_local_addresses();
    std::memset(&upgrade.digest, 0, sizeof upgrade.digest);
    upgrade.local_address = upgrade.local_addresses[0];
    seed_random(timeGetTime());
    register_common_controls();
    map_firmware(target_firmware_id, &upgrade.target_image);
    if (upgrade.target_mode.load() == 0)
        map_firmware(transition_firmware_id, &upgrade.transition_image);
    identify_model(upgrade.target_image.header);
}
