// A GoogleTest fixture with a simulated headset of its own: a fresh folder, a factory
// headset state file in it (found through SIM_HEADSET_STATE), the configuration
// database file, and the journal switched on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform.h"
#include "sim_headset_control.h"

namespace simheadset {

class SimHeadsetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process ids come round again (quickly on some systems), so a folder of that
        // name may be left from an earlier test program: start from an empty one.
        static int counter = 0;
        m_dir = platform::TempDirectory() + platform::kPathSeparator + "simheadset-" +
                std::to_string(platform::ProcessId()) + "-" + std::to_string(counter++);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        ASSERT_TRUE(platform::MakeDirectory(m_dir)) << m_dir;
        m_statePath = m_dir + platform::kPathSeparator + "headset.txt";
        m_database = m_dir + platform::kPathSeparator + "hydracore_config.sdb";
        std::ofstream(m_database) << "simulated configuration database\n";
        platform::SetEnv("SIM_HEADSET_STATE", m_statePath);
        ASSERT_TRUE(AttachHeadset(FactoryHeadset(m_identity)));
        ASSERT_TRUE(SetJournal(true));
    }

    void TearDown() override
    {
        DetachHeadset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // The database argument of teConfigCacheInit for this headset.
    std::string ConfigPath() const { return m_database + ":QCC514X_CONFIG"; }

    std::string Item(const std::string& key)
    {
        HeadsetState state;
        if (!ReadHeadset(state)) return "<no headset>";
        auto it = state.config.find(key);
        return it == state.config.end() ? "<missing>" : it->second;
    }

    Identity m_identity;
    std::string m_dir;
    std::string m_statePath;
    std::string m_database;
};

}  // namespace simheadset
