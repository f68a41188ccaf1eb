// What the console front prints of an update: the dialog's lines, each once, and so the
// licence key only where the dialog itself shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "console_dialog.h"
#include "dialog_template.h"
#include "marlin_dlg.h"
#include "sim_flash_tool.h"
#include "station_fixture.h"

namespace station {
namespace {

const char kKey[] = "3F2A-91C4-77B0-E5D8";

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

void NoWait(unsigned) {}

class ConsoleStation : public StationFixture {
protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        m_image = m_dir + platform::kPathSeparator + "firmware.xuv";
        std::ofstream image(m_image, std::ios::binary);
        for (int i = 0; i < 64; ++i) image << "@" << i << " 0000\n";
    }

    // One station process on the console: `presses` updates, one after the other.
    // Returns what it printed and what its message view held.
    std::string RunConsoleStation(int presses, std::string& history)
    {
        std::FILE* out = std::tmpfile();
        EXPECT_NE(out, nullptr);
        {
            ConsoleOutput output(out, OutputFormat::kText);
            ConsoleDialog console(output, false);
            CMarlinDlg dlg(console);
            dlg.SetSleepForTest(NoWait);
            console.AddCommand([&](CMarlinDlg& d) {
                console.SetNextChosenFile(true, m_image);
                d.OnLoadFile();
            });
            for (int i = 0; i < presses; ++i) console.AddCommand([](CMarlinDlg& d) { d.OnUpdate(); });
            console.RunModal(dlg);
            history = dlg.m_messageHistory;
        }
        std::string printed;
        std::rewind(out);
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) printed.append(buffer, got);
        std::fclose(out);
        return printed;
    }

    std::string m_image;
};

TEST_F(ConsoleStation, LicenceKeyIsPrintedOnlyWhereTheDialogShowsIt)
{
    // A run that fails after the burn, update pressed again, then a new station started.
    simheadset::InjectFault("teConfigCacheWrite", 1, 0);
    std::string history;
    std::string printed = RunConsoleStation(2, history);
    EXPECT_EQ(Occurrences(history, kKey), 2u) << "each run shows the key once";
    EXPECT_EQ(Occurrences(printed, kKey), 2u) << printed;
    EXPECT_NE(printed.find("[status] PASS"), std::string::npos);

    simheadset::InjectFault("nvscmd.burn", 1, simnvscmd::kFaultFail);
    RunConsoleStation(1, history);  // leaves the identity on disk
    printed = RunConsoleStation(1, history);
    EXPECT_NE(printed.find("remembered identity loaded: A4E3171234AB"), std::string::npos) << printed;
    EXPECT_EQ(Occurrences(printed, kKey), 1u) << "the start-up line names the address, not the key:\n" << printed;
}

}  // namespace
}  // namespace station
