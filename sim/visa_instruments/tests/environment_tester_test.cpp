// The simulated tester served from SIM_VISA_TESTER (set for this program by its test
// registration): the named resources answer as a tester, the LAN instances of one host
// share one, and a station's connect sequence runs through VISA without an error. The
// program links the VISA library alone, as a station program does, so what answers
// here was loaded by the VISA library by name.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "visa.h"

namespace {

class ServedTester : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS); }
    void TearDown() override { viClose(m_rm); }

    ViSession Open(const char* resource)
    {
        ViSession vi = VI_NULL;
        EXPECT_EQ(viOpen(m_rm, resource, 0, 0, &vi), VI_SUCCESS) << resource;
        return vi;
    }

    static std::string Query(ViSession vi, const std::string& command)
    {
        std::string line = command + "\n";
        EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(line.data()), static_cast<ViUInt32>(line.size()), nullptr),
                  VI_SUCCESS);
        ViByte buffer[256];
        ViUInt32 count = 0;
        if (viRead(vi, buffer, sizeof buffer, &count) < VI_SUCCESS) return "<timeout>";
        return std::string(reinterpret_cast<char*>(buffer), count);
    }

    // What viFindRsrc lists for `expression`: how many match, and the first.
    std::pair<ViUInt32, std::string> Found(const char* expression)
    {
        ViFindList list = VI_NULL;
        ViUInt32 count = 0;
        ViChar first[VI_FIND_BUFLEN] = {};
        if (viFindRsrc(m_rm, expression, &list, &count, first) < VI_SUCCESS) return {0, ""};
        viClose(list);
        return {count, first};
    }

    static void Send(ViSession vi, const std::string& command)
    {
        std::string line = command + "\n";
        EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(line.data()), static_cast<ViUInt32>(line.size()), nullptr),
                  VI_SUCCESS);
    }

    ViSession m_rm = VI_NULL;
};

TEST_F(ServedTester, NamedResourcesAndAllInstancesOfTheHostAreServed)
{
    for (const char* wanted :
         {"GPIB0::14::0::INSTR", "TCPIP0::127.0.0.1::inst0::INSTR", "TCPIP0::127.0.0.1::inst1::INSTR",
          "TCPIP0::127.0.0.1::inst2::INSTR", "TCPIP0::127.0.0.1::inst3::INSTR"})
    {
        SCOPED_TRACE(wanted);
        EXPECT_EQ(Found(wanted), std::make_pair(1u, std::string(wanted)));
    }
    EXPECT_EQ(Found("?*INSTR").first, 5u);  // the bad name in the list is skipped
    EXPECT_EQ(Query(Open("GPIB0::14::0::INSTR"), "*IDN?"), "SIMULATED,MT8870A,000000000,1.00\n");
}

TEST_F(ServedTester, StationsOnOneHostShareTheLocks)
{
    ViSession station1 = Open("TCPIP0::127.0.0.1::inst0::INSTR");
    ViSession station3 = Open("TCPIP0::127.0.0.1::inst2::INSTR");
    ViSession gpib = Open("GPIB0::14::0::INSTR");
    EXPECT_EQ(Query(station1, "SYST:USER:LOCK? 15"), "1\n");
    EXPECT_EQ(Query(station3, "SYST:USER:LOCK? 6"), "0\n");
    EXPECT_EQ(Query(gpib, "SYST:USER:LOCK? 6"), "1\n");  // another tester
    Send(station1, "SYST:USER:UNL 15");
    EXPECT_EQ(Query(station3, "SYST:USER:LOCK? 6"), "1\n");
    Send(station3, "SYST:USER:UNL 6");
    Send(gpib, "SYST:USER:UNL 6");
}

TEST_F(ServedTester, ConnectSequenceOfAStationRunsWithoutError)
{
    ViSession vi = Open("TCPIP0::127.0.0.1::inst1::INSTR");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    Send(vi, "*RST");
    Send(vi, "*CLS");
    Send(vi, "SYST:LANG SCPI");
    EXPECT_EQ(Query(vi, "INST:SEL SRW;*OPC?"), "1\n");
    EXPECT_EQ(Query(vi, "*RST;*OPC?"), "1\n");
    EXPECT_EQ(Query(vi, "SYST:ERR?"), "0,\"No error\"\n");
    Send(vi, "SYSTem:RF:MODE RFSEMAPHORE");
    Send(vi, "SYSTem:RF:PORT  NONFIXED");
    EXPECT_EQ(Query(vi, "SYST:USER:LOCK? 15"), "1\n");
    Send(vi, "SYST:LANG NAT");
    Send(vi, "RFLOCK SASG");
    EXPECT_EQ(Query(vi, "BANDCAL_TEMP 2;*ESR?"), "0\n");
    Send(vi, "RFUNLOCK SASG");
    Send(vi, "SYST:LANG SCPI");
    Send(vi, "SYST:USER:UNL 15");
    EXPECT_EQ(Query(vi, "SYST:ERR:ALL?"), "0,\"No error\"\n");
}

}  // namespace
