// Windows has no ONC RPC library: the core channel is our own XDR client over Winsock.
#include "vxi11_client.h"

namespace visa {
namespace vxi11 {

std::unique_ptr<CoreChannel> ConnectCoreChannel(const std::string& host, uint32_t timeoutMs, std::string& why)
{
    return ConnectCoreChannelOwnXdr(host, timeoutMs, why);
}

}  // namespace vxi11
}  // namespace visa
