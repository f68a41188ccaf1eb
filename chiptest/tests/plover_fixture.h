// A simulated headset for the library's tests: the library's engine object starts
// closed, the journal is on and empty, and helpers read and set the chip's keys and
// props. Journal lines name the open handle "H".
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plover.h"
#include "sim_headset_fixture.h"
#include "TestEngine.h"

namespace plovertest {

using simheadset::HeadsetState;

class PloverFixture : public simheadset::SimHeadsetFixture {
protected:
    void SetUp() override
    {
        simheadset::SimHeadsetFixture::SetUp();
        EX_CSR_CloseDevice();
        ASSERT_TRUE(simheadset::ClearJournal());
    }

    void TearDown() override
    {
        EX_CSR_CloseDevice();
        simheadset::ClearFaults();
        simheadset::SimHeadsetFixture::TearDown();
    }

    // Opens the library's engine object on the headset's USB debug transport and
    // empties the journal.
    void Open()
    {
        char device[] = "1";
        ASSERT_EQ(EX_CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
        m_handle = std::to_string(LastOpenedHandle());
        ASSERT_TRUE(simheadset::ClearJournal());
    }

    // The journal since the last Open or ClearJournal, with the handle shown as "H".
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls = simheadset::Journal();
        for (std::string& call : calls) {
            if (m_handle.empty()) continue;
            for (const std::string& after : {std::string(","), std::string(")")}) {
                std::string from = "(" + m_handle + after;
                size_t at = call.find(from);
                if (at != std::string::npos) call.replace(at, from.size(), "(H" + after);
            }
        }
        return calls;
    }

    std::vector<std::string> CallNames() const { return simheadset::JournalFunctions(); }

    void SetKey(uint16_t store, uint32_t key, const std::vector<uint16_t>& words)
    {
        ASSERT_TRUE(simheadset::EditHeadset([&](HeadsetState& s) { s.ps[{store, key}] = words; }));
    }
    void SetKey(uint32_t key, const std::vector<uint16_t>& words) { SetKey(kPsStorePersistent, key, words); }

    // The key's words, or {0xDEAD} when the key is not set.
    std::vector<uint16_t> Key(uint32_t key, uint16_t store = kPsStorePersistent) const
    {
        HeadsetState state;
        if (!simheadset::ReadHeadset(state)) return {};
        auto it = state.ps.find({store, key});
        return it == state.ps.end() ? std::vector<uint16_t>{0xDEAD} : it->second;
    }
    bool HasKey(uint32_t key, uint16_t store = kPsStorePersistent) const
    {
        HeadsetState state;
        return simheadset::ReadHeadset(state) && state.ps.count({store, key}) > 0;
    }

    void SetProp(const std::string& name, const std::string& value)
    {
        ASSERT_TRUE(simheadset::EditHeadset([&](HeadsetState& s) { s.SetProp(name, value); }));
    }
    std::string Prop(const std::string& name) const
    {
        HeadsetState state;
        return simheadset::ReadHeadset(state) ? state.Prop(name, "<unset>") : "<no headset>";
    }

    void Fail(const std::string& function, long long status, int nth = 1)
    {
        ASSERT_TRUE(simheadset::InjectFault(function, nth, status));
    }

    std::string m_handle;

private:
    static long long LastOpenedHandle()
    {
        std::vector<std::string> calls = simheadset::Journal();
        if (calls.empty()) return 0;
        const std::string& last = calls.back();
        return std::stoll(last.substr(last.rfind('=') + 1));
    }
};

}  // namespace plovertest
