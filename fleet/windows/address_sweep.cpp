// fleet/windows/address_sweep.cpp: discover's sweep on Windows: one TCP pass
// over every address, as many at once as --sweep-parallel allows.
//
// No neighbour pass: Windows gives a program no packet socket without a
// driver of its own, and SendARP, which asks one neighbour and waits for
// it, finds an empty address no sooner than a connect does (the system
// asks the neighbour for the connect the same way). An empty address is
// settled when its connect runs out of time (--sweep-limit).
#include "fleet/address_sweep.h"

#include "fleet/tcp_sweep.h"

namespace fleet {

bool check_sweep_size(const std::vector<std::uint32_t> &addresses, std::string &why)
{
    if (addresses.size() <= kMostPortAddresses)
        return true;
    why = std::to_string(addresses.size()) +
          " addresses: on Windows each is tried on port 80, and discover takes at most " +
          std::to_string(kMostPortAddresses) + " so";
    return false;
}

std::vector<bool> sweep_addresses(const std::vector<std::uint32_t> &addresses,
                                  const SweepLimits &limits,
                                  const std::function<void(const PassProgress &)> &report,
                                  bool &stopped)
{
    TcpSweep settings;
    settings.at_once = limits.at_once;
    settings.limit_ms = limits.limit_ms;
    auto progress = [&](std::size_t tried, std::size_t found) {
        if (report)
            report({"port 80", tried, addresses.size(), found});
    };
    return sweep_port(addresses, settings, progress, stopped);
}

}  // namespace fleet
