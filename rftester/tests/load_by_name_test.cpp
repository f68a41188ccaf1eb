// A station program binds to Heron by name at run time: the library loads, exports
// exactly its seven functions, and connects and disconnects through them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Heron.h"
#include "library_loader.h"
#include "platform.h"
#include "scripted_tester.h"
#include "sim_visa_control.h"

namespace {

const char* const kExports[] = {
    "MT8870A_fnConnet",       "MT8870A_fnDisConnet",      "MT8870A_BT_fnTxMeasurePower", "MT8870A_BT_fnMeasureOffset",
    "MT8870A_BT_fnRxMeasure", "MT8870A_WLAN_fnRxMeasure", "MT8870A_WLAN_fnTxMeasureAll",
};

using stationtest::FindExport;

struct LibraryCloser {
    void operator()(void* library) const { stationtest::CloseSharedLibrary(library); }
};

TEST(LoadByName, HeronExportsItsSevenFunctionsAndConnects)
{
    // The test runner names the folder of the build's libraries; a sanitizer's dlopen
    // does not search the program's own run path.
    const std::string folder = platform::GetEnv("STATION_BIN_DIR");
    const std::string file = stationtest::SharedLibraryFileName("Heron");
    const std::string path = folder.empty() ? file : folder + platform::kPathSeparator + file;
    std::unique_ptr<void, LibraryCloser> library(stationtest::OpenSharedLibrary(path));
    ASSERT_TRUE(library) << path << ": " << stationtest::LoadError();
    for (const char* name : kExports) EXPECT_NE(FindExport(library.get(), name), nullptr) << name;
    // nothing of the inside leaks out
    EXPECT_EQ(FindExport(library.get(), "_ZN9CVisaLink5WriteERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
              nullptr);
    EXPECT_EQ(FindExport(library.get(), "theApp"), nullptr);

    auto connect = reinterpret_cast<decltype(&MT8870A_fnConnet)>(FindExport(library.get(), "MT8870A_fnConnet"));
    auto disconnect =
        reinterpret_cast<decltype(&MT8870A_fnDisConnet)>(FindExport(library.get(), "MT8870A_fnDisConnet"));
    ASSERT_TRUE(connect && disconnect);

    auto tester = std::make_shared<ScriptedTester>();
    tester->Answer("INST:SEL SRW;*OPC?", "1");
    tester->Answer("*RST;*OPC?", "1");
    tester->Answer("SYST:ERR?", "0,\"No error\"");
    tester->Answer("BANDCAL_TEMP 2;*ESR?", "0");
    simvisainstruments::RegisterInstrument("GPIB0::14::0::INSTR", tester);

    MT8870A_HANDLE handle = nullptr;
    EXPECT_EQ(connect("14", 1, false, &handle), 0);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(disconnect(handle), 0);
    ASSERT_FALSE(tester->Commands().empty());
    EXPECT_EQ(tester->Commands().back(), "SYST:LANG SCPI");

    MT8870A_HANDLE failed = nullptr;
    EXPECT_EQ(connect("", 1, false, &failed), 1);
    EXPECT_EQ(disconnect(failed), 0);
    simvisainstruments::UnregisterAllInstruments();
}

}  // namespace
