// A station on a simulated headset: the dialog in memory, started in the headset's
// folder (which holds the configuration database), the journal on.
#pragma once

#include <gtest/gtest.h>

#include "dialog_model.h"
#include "marlin_dlg.h"
#include "sim_headset_fixture.h"

namespace station {

class StationFixture : public simheadset::SimHeadsetFixture {
protected:
    void SetUp() override
    {
        SimHeadsetFixture::SetUp();
        m_previousDir = platform::CurrentDirectory();
        ASSERT_TRUE(platform::ChangeDirectory(m_dir));
        m_dlg.OnInitDialog();
        simheadset::ClearJournal();
    }
    void TearDown() override
    {
        m_model.JoinWorkers();
        platform::ChangeDirectory(m_previousDir);
        SimHeadsetFixture::TearDown();
    }

    void SelectItem(int index) { m_model.SetComboSelection(kIdItemSelector, index); }
    void SelectTransport(int index) { m_model.SetComboSelection(kIdTransportSelector, index); }
    std::string View() { return m_model.GetControlText(kIdMessageView); }
    void SetItem(const std::string& key, const std::string& value)
    {
        simheadset::EditHeadset([&](simheadset::HeadsetState& s) { s.config[key] = value; });
    }
    // Opens a loaded configuration store for the identity operations.
    void OpenStore() { ASSERT_TRUE(m_dlg.OpenConfigStore()); }

    DialogModel m_model;
    CMarlinDlg m_dlg{m_model};
    std::string m_previousDir;
};

}  // namespace station
