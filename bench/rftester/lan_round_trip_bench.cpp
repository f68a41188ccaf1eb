// Round trip of a short query (*IDN?) to mt8870a-sim over VXI-11: through Heron's link
// (CVisaLink over our VISA library), and as a bare device_write + device_read pair of
// rpcgen's stubs on one libtirpc client (what no VISA layer can beat). Runs against a
// server already listening on 127.0.0.1; lan_round_trip.sh makes the private network,
// starts the server and times pyvisa-py beside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "visa_link.h"
#include "vxi11_core.h"

namespace {

const char* const kHost = "127.0.0.1";
const char kQuery[] = "*IDN?\n";

void HeronLinkQuery(benchmark::State& state)
{
    CVisaLink link(kHost);
    if (link.Open(1, false) != 0) {
        state.SkipWithError("no tester on 127.0.0.1");
        return;
    }
    for (auto _ : state) {
        if (link.Query("*IDN?", 0) != 0) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(link.GetReply());
    }
    link.Close();
}
BENCHMARK(HeronLinkQuery)->Unit(benchmark::kMicrosecond);

void BareRpcQuery(benchmark::State& state)
{
    CLIENT* client = clnt_create(kHost, DEVICE_CORE, DEVICE_CORE_VERSION, "tcp");
    if (client == nullptr) {
        state.SkipWithError("no core channel on 127.0.0.1");
        return;
    }
    Create_LinkParms linkParms{0, FALSE, 0, const_cast<char*>("inst0")};
    Create_LinkResp link{};
    if (create_link_1(&linkParms, &link, client) != RPC_SUCCESS || link.error != 0) {
        state.SkipWithError("create_link failed");
        clnt_destroy(client);
        return;
    }
    for (auto _ : state) {
        Device_WriteParms write{link.lid, 10000, 0, DEVICE_FLAG_END, {sizeof kQuery - 1, const_cast<char*>(kQuery)}};
        Device_WriteResp written{};
        Device_ReadParms read{link.lid, 200000, 10000, 0, 0, '\n'};
        Device_ReadResp reply{};
        if (device_write_1(&write, &written, client) != RPC_SUCCESS ||
            device_read_1(&read, &reply, client) != RPC_SUCCESS || reply.error != 0)
        {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data.data_len);
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&reply));
    }
    Device_Error destroyed{};
    destroy_link_1(&link.lid, &destroyed, client);
    clnt_destroy(client);
}
BENCHMARK(BareRpcQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
