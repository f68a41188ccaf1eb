// The common ground of Heron's tests: a scripted tester served through the VISA
// stand-in, answering everything a healthy MT8870A answers on the main paths, and a
// recorded sleep in place of the real one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Heron.h"
#include "scripted_tester.h"
#include "sim_visa_control.h"
#include "heron_wait.h"

namespace herontest {

// Sleeps() holds one list for the whole process. RecordSleep appends to it in place of a real
// wait, and SetUp and Connect clear it. A test therefore sees only the delays its own call asked
// for, in milliseconds and in order.
inline std::vector<unsigned>& Sleeps()
{
    static std::vector<unsigned> sleeps;
    return sleeps;
}
// This is the hook handed to heron::SetSleepForTesting. It only records the requested delay, so a
// wait costs no time in a test.
inline void RecordSleep(unsigned milliseconds) { Sleeps().push_back(milliseconds); }

constexpr const char* kGpibAddress = "14";
constexpr const char* kGpibResource = "GPIB0::14::0::INSTR";
constexpr const char* kLanAddress = "192.168.0.5";
// Connect passes port - 1 here, so port 1 is served as instance 0.
inline std::string LanResource(int instance)
{
    return "TCPIP0::192.168.0.5::inst" + std::to_string(instance) + "::INSTR";
}

// A reply with `count` fields "f0", "f1", ... and `value` in field `index`.
inline std::string FieldsWith(int count, int index, const std::string& value)
{
    // Example: FieldsWith(4, 2, "x") gives "f0,f1,x,f3". An index outside 0..count-1 leaves only
    // placeholders, and a count of 0 gives an empty reply.
    std::string reply;
    for (int i = 0; i < count; ++i) {
        // A comma goes before every field but the first, so count fields are joined by count - 1
        // separators.
        if (i) reply += ',';
        reply += i == index ? value : "f" + std::to_string(i);
    }
    return reply;
}

// These are the replies of the main paths, keyed by the exact command text. A test that needs
// another reply calls Answer again for the same command after SetUp, as the receiver tests do.
inline void AnswerLikeHealthyTester(ScriptedTester& tester)
{
    tester.Answer("INST:SEL SRW;*OPC?", "1");
    tester.Answer("*RST;*OPC?", "1");
    tester.Answer("SYST:ERR?", "0,\"No error\"");
    tester.Answer("BANDCAL_TEMP 2;*ESR?", "0");
    // The five band locks each answer "1", which grants the lock. The receiver tests make a lock
    // fail by answering "0" instead.
    for (const char* lock : {"15", "5", "9", "6", "10"}) tester.Answer(std::string("SYST:USER:LOCK? ") + lock, "1");
    tester.Answer("SYST:ERR:ALL?", "0,\"No error\"");
    tester.Answer("*OPC?", "1");
    tester.Answer("STAT:SRW:MEAS?", "1");
    tester.Answer("CONF:SRW:POW?", "12");
    tester.Answer("FETC:SRW:PACK:IDEN? 1,1,0", "0,1,2,3,WLN,5");
    tester.Answer("FETC:SRW:SUMM:BT:POW? 1", "0,1,-3.25,2.5,4,5,6,-1.75");
    tester.Answer("FETC:SRW:SUMM:CW:FREQ? 1, 1", "0,1,-10.5,12.5");
    tester.Answer("FETC:SRW:SUMM:WLAN:POW? 1,1", FieldsWith(8, 6, "15.5"));
    tester.Answer("FETC:SRW:SUMM:WLAN:DSSS:EVM? 1,1", "0,1,2,3,4,5,6,-21.5,8,-22.5");
    tester.Answer("FETC:SRW:SUMM:WLAN:OFDM:EVM? 1,1", "0,1,2,3,4,5,6,-30.25,8,9,10,11,12,-31.5");
    tester.Answer("FETC:SRW:PACK:WLAN:SPEC:NUM? 1,1,7", FieldsWith(36, 33, "-42.75"));
    tester.Answer("SOUR:GPRF:GEN:ARB:FILE:LOAD? 'BT_DH5'", "0");
    tester.Answer("SOUR:GPRF:GEN:ARB:FILE:LOAD? 'ZERO_200000000Hz_100000p'", "0");
    tester.Answer("SOUR:GPRF:GEN:ARB:FILE:LOAD:STAT?", "0");
    tester.Answer("SOUR:GPRF:GEN:SEQ:STAT?", "0");
}

class HeronFixture : public ::testing::Test {
protected:
    // The order is: clear the recorded sleeps, install the recording hook, drop every instrument
    // an earlier test left registered, then build a fresh tester. No instrument is served until
    // Serve or Connect runs.
    void SetUp() override
    {
        Sleeps().clear();
        heron::SetSleepForTesting(&RecordSleep);
        simvisainstruments::UnregisterAllInstruments();
        m_tester = std::make_shared<ScriptedTester>();
        AnswerLikeHealthyTester(*m_tester);
    }
    // An open handle must disconnect with 0. Tests that disconnect by themselves set m_handle to
    // nullptr first, so the handle is not closed twice. Passing nullptr removes the sleep hook
    // again.
    void TearDown() override
    {
        if (m_handle) {
            EXPECT_EQ(MT8870A_fnDisConnet(m_handle), 0);
        }
        m_handle = nullptr;
        simvisainstruments::UnregisterAllInstruments();
        heron::SetSleepForTesting(nullptr);
    }

    // The same tester object answers under whatever resource name it is registered, so Connect can
    // serve it over GPIB or LAN.
    void Serve(const std::string& resource) { simvisainstruments::RegisterInstrument(resource, m_tester); }

    // Connects through GPIB (unshared) or LAN (shared), then forgets the connect's
    // commands and sleeps so that a test sees only its own export's.
    void Connect(bool shared, int port = 1)
    {
        Serve(shared ? LanResource(port - 1) : std::string(kGpibResource));
        // ASSERT_EQ inside a void helper returns only from Connect. The calling test goes on
        // running, with m_handle possibly still null.
        ASSERT_EQ(MT8870A_fnConnet(shared ? kLanAddress : kGpibAddress, port, shared, &m_handle), 0);
        // The log and the sleeps are cleared only after a successful connect. This keeps the
        // connect's own commands and waits out of every later check.
        m_tester->ClearLog();
        Sleeps().clear();
    }

    const std::vector<std::string>& Commands() const { return m_tester->Commands(); }
    // Counts only exact matches; each comparison adds 0 or 1.
    int CountOf(const std::string& command) const
    {
        int n = 0;
        for (const std::string& c : Commands()) n += c == command;
        return n;
    }
    bool Sent(const std::string& command) const { return CountOf(command) > 0; }
    // compare(0, n, prefix) compares the first prefix.size() characters of c, or all of c if c is
    // shorter. A command shorter than the prefix never matches.
    bool SentStartingWith(const std::string& prefix) const
    {
        for (const std::string& c : Commands())
            if (c.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }

    // The fixture shares this tester with the instrument registry. A test can therefore change
    // answers and read the log after Connect.
    std::shared_ptr<ScriptedTester> m_tester;
    MT8870A_HANDLE m_handle = nullptr;
};

}  // namespace herontest
