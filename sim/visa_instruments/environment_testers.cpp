#include "environment_testers.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "resource_name.h"
#include "sim_tester.h"
#include "sim_visa_control.h"

namespace simvisainstruments {
namespace {

// The MT8870A has one LAN instance per RF port.
constexpr unsigned kLanInstances = simtester::Mt8870aModel::kInstances;

std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace
}  // namespace simvisainstruments

using namespace simvisainstruments;

void AddVisaBackends()
{
    std::string list = Setting("SIM_VISA_TESTER");
    if (list.empty()) return;
    simtester::TesterSettings settings;
    // Faults that do not parse are left out entirely: a half-read setting would test
    // something else than was asked for.
    simtester::FaultSettings faults;
    std::string faultText = Setting("SIM_VISA_TESTER_FAULTS");
    if (simtester::ParseFaultSettings(faultText, faults)) settings.faults = faults;
    else
        std::fprintf(stderr, "simvisa_instruments: SIM_VISA_TESTER_FAULTS not understood, no faults set: %s\n",
                     faultText.c_str());

    // Ports cabled to simulated headsets; a list that does not parse cables none.
    std::map<int, std::string> cabled;
    std::string cabling = Setting("SIM_VISA_TESTER_PORT_HEADSET");
    if (simtester::ParsePortHeadsets(cabling, cabled)) settings.headsetPorts = cabled;
    else
        std::fprintf(stderr, "simvisa_instruments: SIM_VISA_TESTER_PORT_HEADSET not understood, no port cabled: %s\n",
                     cabling.c_str());

    std::map<std::string, std::shared_ptr<simtester::Mt8870aModel>> testers;  // by instrument key
    size_t start = 0;
    while (start <= list.size()) {
        size_t semicolon = list.find(';', start);
        std::string text = list.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
        start = semicolon == std::string::npos ? list.size() + 1 : semicolon + 1;
        visa::ResourceName name;
        if (!visa::ParseResourceName(text, name) || name.resourceClass != "INSTR") continue;
        auto& tester = testers[name.instrumentKey];
        if (!tester) tester = std::make_shared<simtester::Mt8870aModel>(settings);
        if (name.interfaceType != visa::InterfaceType::kTcpip) {
            RegisterInstrument(name.canonical, tester->Instance(0));
            continue;
        }
        for (unsigned n = 0; n < kLanInstances; ++n)
            RegisterInstrument(name.instrumentKey + "::inst" + std::to_string(n) + "::INSTR", tester->Instance(n));
    }
}
