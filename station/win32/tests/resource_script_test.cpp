// Marlin.rc and the station's dialog table describe the same window: the Windows
// program is built from the one, the station's start state and the console front from
// the other. These tests read the script and hold it to the table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dialog_template.h"
#include "marlin_dlg.h"
#include "resource_script.h"

namespace station {
namespace {

// Reads the whole file as raw bytes, so GBK texts and line ends stay as they are. A file that
// cannot be opened gives an empty string, not an error; SetUp and the icon test catch that through
// their size checks.
std::string ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ends every line with a newline, so a failure message prints one difference per line. No lines
// give an empty string.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class MarlinScript : public ::testing::Test {
protected:
    // Reads both files before asserting. An ASSERT in SetUp ends the test before its body runs, so
    // no test compares an empty script or an empty symbol table.
    void SetUp() override
    {
        m_scriptText = ReadFile(MARLIN_RC_PATH);
        m_symbols = rc::ReadDefines(ReadFile(MARLIN_RESOURCE_H_PATH));
        ASSERT_FALSE(m_scriptText.empty()) << MARLIN_RC_PATH;
        ASSERT_FALSE(m_symbols.empty()) << MARLIN_RESOURCE_H_PATH;
    }

    // EXPECT rather than ASSERT: a refused script still returns whatever was read. The caller goes
    // on to compare it, so the failure shows the reader's reason as well as the differences.
    rc::Script Parse(const std::string& text)
    {
        rc::Script script;
        std::string error;
        EXPECT_TRUE(rc::ParseScript(text, m_symbols, script, error)) << error;
        return script;
    }

    std::string m_scriptText;
    rc::Symbols m_symbols;
};

TEST_F(MarlinScript, DialogAndEveryControlMatchTheTable)
{
    rc::Script script = Parse(m_scriptText);
    // Compares twice: once for the check, and again only to print the differences, one per line,
    // when the check fails.
    EXPECT_EQ(rc::CompareWithTemplate(script, MainDialogTemplate()), std::vector<std::string>{})
        << Joined(rc::CompareWithTemplate(script, MainDialogTemplate()));
    // The drift case that deletes the test button's line counts on this number. It expects "script
    // has 19, table has 20".
    ASSERT_EQ(script.controls.size(), 20u);
}

TEST_F(MarlinScript, LabelsAreReadAsGbkInAChineseTemplate)
{
    rc::Script script = Parse(m_scriptText);
    EXPECT_EQ(script.codePage, 936);
    EXPECT_EQ(script.languageId, 0x0804);
    // Asserted before controls[2] is indexed, so a short control list stops the test instead of
    // reading past the vector.
    ASSERT_EQ(script.controls.size(), MainDialogTemplate().controls.size());
    EXPECT_EQ(script.controls[2].text, "\xC9\xE8\xB1\xB8\xC3\xFB");
}

TEST_F(MarlinScript, IconIsResource128FromAFileBesideTheScript)
{
    rc::Script script = Parse(m_scriptText);
    EXPECT_EQ(script.iconId, kIconResource);
    std::string dir = MARLIN_RC_PATH;
    // Keeps the directory with its slash: "a/b/Marlin.rc" becomes "a/b/". With no '/', npos + 1 is
    // 0 and the whole name is erased, so the icon is read relative to the working directory.
    dir.erase(dir.find_last_of('/') + 1);
    std::string icon = ReadFile((dir + script.iconFile).c_str());
    // An icon directory: reserved 0, type 1, at least one image.
    ASSERT_GE(icon.size(), 6u) << script.iconFile;
    EXPECT_EQ(icon.substr(0, 4), std::string("\0\0\1\0", 4));
    // Only the low byte of the count is checked.
    EXPECT_GE(static_cast<unsigned char>(icon[4]), 1);
}

struct Drift {
    const char* from;
    const char* to;
    const char* reported;  // part of the difference that must be reported
};

// Inherits the fixture's SetUp, so each case starts from the real script and symbols.
class ScriptDrift : public MarlinScript, public ::testing::WithParamInterface<Drift> {};

TEST_P(ScriptDrift, IsReported)
{
    const Drift& drift = GetParam();
    std::string text = m_scriptText;
    // Only the first occurrence is replaced. The assert makes an edit of the script that removes
    // `from` fail loudly, instead of leaving a case that changes nothing.
    size_t at = text.find(drift.from);
    ASSERT_NE(at, std::string::npos) << drift.from;
    text.replace(at, std::string(drift.from).size(), drift.to);
    std::vector<std::string> differences = rc::CompareWithTemplate(Parse(text), MainDialogTemplate());
    // Checks only that `reported` appears somewhere in the joined differences, not that it is the
    // only difference.
    ASSERT_FALSE(differences.empty());
    EXPECT_NE(Joined(differences).find(drift.reported), std::string::npos) << Joined(differences);
}

// Each case makes one textual edit and names a fragment of the report it must cause. For example,
// "325, 7, 27, 22" becoming "325, 8, 27, 22" must report "y: script has 8, table has 7" for table
// id 128.
INSTANTIATE_TEST_SUITE_P(
    Changes, ScriptDrift,
    ::testing::Values(
        Drift{"325, 7, 27, 22", "325, 8, 27, 22", "(table id 128) y: script has 8, table has 7"},
        Drift{"378, 170, 56, 14", "378, 170, 57, 14", "(table id 1015) width"},
        Drift{"221, 196, 138, 39", "221, 196, 138, 40", "(table id 1020) height"},
        Drift{"\"update\", IDC_UPDATE_BUTTON, \"Button\", WS_CHILD | WS_VISIBLE | WS_TABSTOP,",
              "\"update\", IDC_UPDATE_BUTTON, \"Button\", WS_CHILD | WS_VISIBLE,", "(table id 1016) style"},
        Drift{"ES_READONLY | ES_CENTER", "ES_CENTER", "(table id 1020) style"},
        Drift{"\\xB5\\xD8\\xD6\\xB7\\xC2\\xEB", "\\xB5\\xD8\\xD6\\xB7", "(table id 1007) text"},
        Drift{"\"Load file\"", "\"Load File\"", "(table id 1015) text"},
        Drift{"\"\", IDC_STATUS_BOX", "\"\", IDC_IMAGE_PATH", "(table id 1020) id"},
        Drift{"\"\", IDC_ITEM_SELECTOR, \"ComboBox\"", "\"\", IDC_ITEM_SELECTOR, \"Edit\"", "(table id 1003) class"},
        Drift{"Kestrel_Update_Tools_V1.3_0330", "Kestrel_Update_Tools_V1.4_0330", "caption"},
        Drift{"0, 0, 470, 250", "0, 0, 470, 260", "dialog height"},
        Drift{"WS_EX_APPWINDOW", "0", "dialog extended style"}, Drift{"| WS_SYSMENU\n", "\n", "dialog style"},
        Drift{"FONT 8, \"MS Shell Dlg\"", "FONT 9, \"MS Shell Dlg\"", "font points"},
        Drift{"LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED", "LANG_ENGLISH, SUBLANG_ENGLISH_US", "language"},
        Drift{"    CONTROL \"Test\", IDC_TEST_BUTTON, \"Button\", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 67, 94, 50, 14\n",
              "", "number of controls: script has 19, table has 20"}),
    // Named by their place in the table: the default name would print the record's
    // pointers, which differ from build to build.
    [](const ::testing::TestParamInfo<Drift>& info) { return "Drift" + std::to_string(info.index); });

// `caption` is compared only when `reads` is true; refusing snippets leave it empty.
struct Snippet {
    const char* name;
    const char* text;
    bool reads;
    const char* caption;  // when it reads
};

class ScriptReader : public ::testing::TestWithParam<Snippet> {};

TEST_P(ScriptReader, ReadsOrRefuses)
{
    const Snippet& snippet = GetParam();
    // IDD_X is 7 and IDC_A is written in hex, so hex defines must be read. IDC_B is left undefined
    // for the UnknownId case.
    rc::Symbols symbols = rc::ReadDefines("#define IDD_X 7\n#define IDC_A 0x10\n");
    rc::Script script;
    std::string error;
    bool reads = rc::ParseScript(snippet.text, symbols, script, error);
    // The reader's error is streamed with the assert, so an unexpected refusal prints its reason.
    ASSERT_EQ(reads, snippet.reads) << error;
    if (reads) {
        EXPECT_EQ(script.dialogId, 7);
        EXPECT_EQ(script.caption, snippet.caption);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

// Joined to each snippet's text by literal concatenation. It gives every snippet dialog id 7 and a
// known style name.
#define DIALOG_HEAD "IDD_X DIALOGEX 0, 0, 10, 10\nSTYLE WS_POPUP\n"
// Tests are named from `name`, which must stay unique and alphanumeric for the suite to register.
INSTANTIATE_TEST_SUITE_P(
    Snippets, ScriptReader,
    ::testing::Values(
        Snippet{"HexEscapes", DIALOG_HEAD "CAPTION \"\\xC9\\xE8!\"\nBEGIN\nEND\n", true, "\xC9\xE8!"},
        Snippet{"OctalEscapes", DIALOG_HEAD "CAPTION \"\\311\\350!\"\nBEGIN\nEND\n", true, "\xC9\xE8!"},
        Snippet{"DoubledQuote", DIALOG_HEAD "CAPTION \"say \"\"hi\"\"\"\nBEGIN\nEND\n", true, "say \"hi\""},
        Snippet{"Comments", "/* a\nb */ // c\n" DIALOG_HEAD "CAPTION \"x\" // d\nBEGIN\nEND\n", true, "x"},
        Snippet{"UnknownStyle", DIALOG_HEAD "BEGIN\nCONTROL \"\", IDC_A, \"Edit\", WS_BOGUS, 1, 2, 3, 4\nEND\n", false,
                ""},
        Snippet{"UnknownId", DIALOG_HEAD "BEGIN\nCONTROL \"\", IDC_B, \"Edit\", WS_CHILD, 1, 2, 3, 4\nEND\n", false,
                ""},
        Snippet{"MissingSize", DIALOG_HEAD "BEGIN\nCONTROL \"\", IDC_A, \"Edit\", WS_CHILD, 1, 2, 3\nEND\n", false, ""},
        Snippet{"ImpliedStyleStatement", DIALOG_HEAD "BEGIN\nEDITTEXT IDC_A, 1, 2, 3, 4\nEND\n", false, ""},
        Snippet{"UnterminatedString", DIALOG_HEAD "CAPTION \"x\nBEGIN\nEND\n", false, ""},
        Snippet{"NoEnd", DIALOG_HEAD "BEGIN\n", false, ""}),
    [](const ::testing::TestParamInfo<Snippet>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace station
